// Clang's thread-safety annotations: they state which lock guards a member and which
// lock a function needs, and `-Wthread-safety` checks every use (the thread_safety
// tests build the annotated components with clang). Under other compilers they expand
// to nothing. Annotated code takes its locks through core::Mutex (core/mutex.h), since
// the standard library's mutexes carry no annotations.
#pragma once

#if defined(__clang__)
#define BRK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define BRK_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) BRK_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY BRK_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) BRK_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) BRK_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) BRK_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) BRK_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) BRK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) BRK_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) BRK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) BRK_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) BRK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) BRK_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) BRK_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) BRK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) BRK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) BRK_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) BRK_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS BRK_THREAD_ANNOTATION(no_thread_safety_analysis)

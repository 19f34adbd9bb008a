// The crash record: when the program dies of an unexpected failure, one line
// "PANIC at <local time>: <what>" goes to standard error and, as the whole content, to
// ~/.brishka/crash.log, so the user can send it to us.
#pragma once

#include <functional>
#include <string>

namespace brishka::app {

// Writes the record for a failure that reached the entry point. Errors while writing
// are ignored.
void WriteCrashRecord(const std::string& what);

// Runs the program's body and answers its exit code. A failure that escapes it leaves
// the record and answers 1: a run that crashed never ends as a success.
int RunRecordingCrashes(const std::function<int()>& body);

// Installs handlers so that an uncaught exception on another path (std::terminate)
// and fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) also leave a record.
// The signal path uses only async-signal-safe calls with a line prepared in advance.
void ArmCrashRecord();

}  // namespace brishka::app

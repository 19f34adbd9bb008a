// The crash record: when the program dies of an unexpected failure, one line
// "PANIC at <local time>: <what>" goes to standard error and, as the whole content, to
// ~/.brishka/crash.log, so the user can send it to us.
#pragma once

#include <string>

namespace brishka::app {

// Writes the record for a failure that reached the entry point. Errors while writing
// are ignored.
void WriteCrashRecord(const std::string& what);

// Installs handlers so that an uncaught exception on another path (std::terminate)
// and fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) also leave a record.
// The signal path uses only async-signal-safe calls with a line prepared in advance.
void ArmCrashRecord();

}  // namespace brishka::app

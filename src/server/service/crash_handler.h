// Crash signals of the service instance: SIGABRT and SIGSEGV write "SH Suppressor" to standard output
// and end the process with a non-zero exit code, so a crash is never taken for a clean exit.
#pragma once

namespace kv {

constexpr int kCrashExitCode = 70;

void InstallCrashHandlers();

}  // namespace kv

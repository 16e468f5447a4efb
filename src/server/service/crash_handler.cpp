/*
 * SIGABRT and SIGSEGV both reach one handler, which writes a fixed line and calls _exit with
 * kCrashExitCode.
 */
#include "server/service/crash_handler.h"

#include <signal.h>
#include <unistd.h>

namespace kv {
namespace {

extern "C" void OnCrashSignal(int) {
    // Only async-signal-safe calls here.
    static const char kLine[] = "SH Suppressor\n";
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, kLine, sizeof kLine - 1);
    ::_exit(kCrashExitCode);
}

}  // namespace

void InstallCrashHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnCrashSignal;
    sigemptyset(&sa.sa_mask);
    // Resets to the default action on entry, so a fault inside the handler cannot re-enter it.
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGABRT, &sa, nullptr);
    sigaction(SIGSEGV, &sa, nullptr);
}

}  // namespace kv

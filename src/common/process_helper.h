// Child processes and running copies: run a command-line tool and capture its output, start a process,
// find or end running copies of an executable, make a file executable, open a file or web address with
// the desktop's opener.
//
// Children are started with posix_spawn, never through a shell. A child sees standard input, output and
// error (unless captured) and only the descriptors named in `keepFds`; every other descriptor is closed
// in the child and signal dispositions and mask are reset. No state is kept; every function may be used
// from any thread and blocks only where it says so. Nothing throws.
#pragma once

#include <sys/types.h>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Splits a parameter text into arguments. Blank is the only delimiter and the double quote groups: a
// quoted part may hold blanks and loses its quotes, a doubled quote inside it stands for one quote. Every
// blank ends a part, so two blanks in a row, a leading or a trailing blank give an empty argument. An
// empty text gives no arguments.
std::vector<std::string> ParamsToArgs(std::string_view params);

// Time a captured run may take before the child is killed (SIGKILL) and reaped.
inline constexpr int kDefaultRunTimeoutMs = 10000;

class TRuvoProcessHelper {
  public:
    TRuvoProcessHelper() = delete;

    // Runs `path` with ParamsToArgs(params) and returns its standard output (UTF-8 bytes as received).
    // Empty when `path` is not an existing regular file (links followed) or the child cannot start. Blocks
    // until the child has exited; a child still running after `timeoutMs` is killed with the processes it
    // started (it runs in a process group of its own), reaped, and what it wrote so far is returned.
    static std::string RunConsoleProcessAndGetOutput(const std::string& path, const std::string& params,
                                                     int timeoutMs = kDefaultRunTimeoutMs);

    // As above; `retCode` becomes the child's exit status (128 + signal number when a signal ended it),
    // or -1 when it did not start. With `useStdErr` the child's standard error is captured and its
    // standard output stays the caller's. A non-empty `currDirectory` is the child's working directory.
    static std::string RunConsoleProcessAndGetOutputEx(const std::string& path, const std::string& params,
                                                       int& retCode, bool useStdErr,
                                                       const std::string& currDirectory,
                                                       int timeoutMs = kDefaultRunTimeoutMs);

    // Starts `path` with ParamsToArgs(params) without waiting. Returns the child's pid, or -1 when `path`
    // is not an existing regular file or the start failed. The child is the caller's: reap it (waitpid).
    static pid_t RunNewProcess(const std::string& path, const std::string& params);

    // Starts `path` with exactly `args` (argv[1..]; argv[0] is `path`) without waiting; the descriptors in
    // `keepFds` stay open in the child under the same numbers even when marked close-on-exec. The child
    // inherits our environment with each "NAME=value" of `extraEnv` set on top; ours is never changed (no
    // setenv in a process whose other threads may read it). Returns the pid or -1. The child is the
    // caller's: reap it (waitpid).
    static pid_t SpawnProcess(const std::string& path, const std::vector<std::string>& args,
                              const std::vector<int>& keepFds = {},
                              const std::vector<std::string>& extraEnv = {});

    // Starts `path` with exactly `args` as SpawnProcess does, but as a process that is not the caller's
    // child: a middle process starts it and exits at once, so init (or the nearest subreaper) reaps it and
    // nothing of ours waits for it. Blocks only while the start is done. True when `path` was started.
    static bool StartUnownedProcess(const std::string& path, const std::vector<std::string>& args);

    // Pids of the running processes of the caller's user whose executable is exactly `exePath` (after
    // resolving links; a copy whose file was replaced since it started counts too). Never the caller.
    static std::vector<pid_t> ListRunningCopies(const std::string& exePath);

    // True when ListRunningCopies(procName) found any; with `doKill` each of them gets SIGKILL (through a
    // pidfd where the kernel has them, so a reused pid is never hit). A failed kill is not reported.
    static bool FindRunningProcess(const std::string& procName, bool doKill);

    // Approximate virtual size of a process in bytes (ps's VSZ in KiB times 1000), or -1.
    static long long GetWMSizeByPID(pid_t pid);

    // Adds execute permission as "chmod +x" does (for whom the umask allows). Errors are ignored.
    static void MakeFileExecutable(const std::string& file);

    // Opens a web address (http, https, mailto) or a local file or folder with the desktop's opener,
    // handed over as its one argument; anything else is refused. True when the opener was started (as an
    // unowned process, so it is never the caller's to reap).
    static bool ShellFolderOrFileOrURLNew(const std::string& file);
    static bool ShellFolderOrFileOrURL(const std::string& file) { return ShellFolderOrFileOrURLNew(file); }
};

// Ends every copy ListRunningCopies(exePath) finds with SIGKILL (as FindRunningProcess does) and returns
// once each has exited as a whole, or `timeoutMs` has passed; true when there was one. /proc stops naming
// a dying copy's executable as soon as its main thread is done, while its other threads may still hold
// its descriptors, such as a listening port a successor is about to bind.
bool EndRunningCopiesAndWait(const std::string& exePath, int timeoutMs);

// What ShellFolderOrFileOrURLNew hands its checked target to: by default it starts xdg-open with the
// target as its one argument, as a process that is not ours (StartUnownedProcess). Tests put a stand-in here
// that records the target. Returns the opener it replaces; an empty function restores the default. Any
// thread.
using DesktopOpener = std::function<bool(const std::string& target)>;
DesktopOpener SetDesktopOpener(DesktopOpener opener);

// What ShellFolderOrFileOrURLNew hands to the opener for `text`: an http, https or mailto address
// unchanged (scheme in any case; no blanks or control characters), an existing file or folder as an
// absolute path; nothing for anything else.
std::optional<std::string> OpenTargetFor(std::string_view text);

// The exit status as a shell reports it: the exit code, or 128 + the signal that ended the process.
int ExitStatusOf(int waitStatus);

}  // namespace kv

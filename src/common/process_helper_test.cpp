/*
 * Checks the process helpers against real tools and real processes: /bin/echo, /bin/sh and
 * /bin/ps, pipes and fifos that children write to, copies of /bin/sleep started and ended, and a
 * copy of this test binary that turns into a busy many-threaded process when an environment
 * variable is set. Child state is read from /proc (state letter, parent pid, exe link, task list)
 * and bounded polling waits for it to change. Fixtures kill and reap whatever they started, so a
 * failing test leaves no child running.
 */
#include "common/process_helper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "support/poll_until.h"
#include "support/require_tool.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using Helper = TRuvoProcessHelper;

// One input text and the exact argument list ParamsToArgs must produce for it.
struct SplitCase {
    const char* text;
    std::vector<std::string> args;
};

// Edge cases traced: " " gives two empty arguments, one on each side of the blank; `"ab"cd` splits
// after the closing quote; `ab"cd ef"` keeps both quotes, since neither starts a part.
TEST(ParamsToArgs, SplitsAtEveryBlankWithQuotesGrouping) {
    const SplitCase cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one \"two three\"", {"one", "two three"}},
        {"one  two", {"one", "", "two"}},
        {" one", {"", "one"}},
        {"one ", {"one", ""}},
        {" ", {"", ""}},
        {"\"\"", {""}},
        {"a \"\"", {"a", ""}},
        {"\"say \"\"hi\"\"\" x", {"say \"hi\"", "x"}},
        {"\"ab\"cd", {"ab", "cd"}},
        {"ab\"cd ef\"", {"ab\"cd", "ef\""}},
        {"\"open end", {"open end"}},
        {"tab\there", {"tab\there"}},
        {"port service maxcli12", {"port", "service", "maxcli12"}},
    };
    // The text is printed in brackets so leading and trailing blanks show in a failure.
    for (const SplitCase& c : cases) EXPECT_EQ(ParamsToArgs(c.text), c.args) << "text: [" << c.text << "]";
}

TEST(RunConsoleProcess, CapturesStandardOutputWithQuotedArguments) {
    // echo joins its arguments with one blank, so "b  c" keeps two blanks only if it arrived as a
    // single argument.
    EXPECT_EQ(Helper::RunConsoleProcessAndGetOutput("/bin/echo", "a \"b  c\" d"), "a b  c d\n");
}

TEST(RunConsoleProcess, MissingOrNonRegularExecutableGivesNothing) {
    // An empty path, a missing one and a directory all fail the regular-file check.
    for (const char* path : {"", "/nonexistent/tool", "/tmp"}) {
        // Preset to a value the call must overwrite with -1.
        int ret = 7;
        EXPECT_EQ(Helper::RunConsoleProcessAndGetOutput(path, "x"), "") << path;
        EXPECT_EQ(Helper::RunConsoleProcessAndGetOutputEx(path, "x", ret, false, ""), "") << path;
        EXPECT_EQ(ret, -1) << path;
        EXPECT_EQ(Helper::RunNewProcess(path, "x"), -1) << path;
    }
}

TEST(RunConsoleProcess, ExReportsStatusStderrAndDirectory) {
    int ret = -5;
    // The quoted script reaches sh as the single argument after -c.
    EXPECT_EQ(Helper::RunConsoleProcessAndGetOutputEx("/bin/sh", "-c \"echo out; exit 3\"", ret, false, ""),
              "out\n");
    EXPECT_EQ(ret, 3);

    EXPECT_EQ(Helper::RunConsoleProcessAndGetOutputEx("/bin/sh", "-c \"echo err >&2\"", ret, true, ""),
              "err\n");
    EXPECT_EQ(ret, 0);

    // pwd prints the working directory given as currDirectory.
    EXPECT_EQ(Helper::RunConsoleProcessAndGetOutputEx("/bin/sh", "-c pwd", ret, false, "/"), "/\n");
}

TEST(RunConsoleProcess, ChildOutlivingItsTimeLimitIsKilledAndReaped) {
    const auto start = std::chrono::steady_clock::now();
    int ret = 0;
    const std::string out = Helper::RunConsoleProcessAndGetOutputEx(
        "/bin/sh", "-c \"echo started; exec sleep 30\"", ret, false, "", 300);
    EXPECT_EQ(out, "started\n");
    EXPECT_EQ(ret, 128 + SIGKILL);
    // A loose bound: far below the 30 s the sleep would take, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // No child of ours is left, running or as a zombie.
    errno = 0;
    // ECHILD means the test process has no child left at all, zombies included.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Gone, or a zombie nobody has reaped yet: either way no longer running.
bool Ended(pid_t pid) {
    // The name in parentheses may itself hold ')', so the last one is searched; the state letter
    // follows it after one blank. No file means the process is gone.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return true;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(RunConsoleProcess, TimeLimitAlsoEndsWhatTheChildStarted) {
    int ret = 0;
    // The child closes its output early and waits on a grandchild that would hold on for 30 s. The limit
    // leaves a loaded machine time to start both and print the grandchild's number first.
    const std::string out = Helper::RunConsoleProcessAndGetOutputEx(
        "/bin/sh", "-c \"sleep 30 & echo $!; exec >&-; wait\"", ret, false, "", 3000);
    EXPECT_EQ(ret, 128 + SIGKILL);
    // atoi reads the number from the first line and stops at the newline.
    const pid_t grandchild = std::atoi(out.c_str());
    ASSERT_GT(grandchild, 0) << out;
    // The grandchild is not our child, so its end is watched in /proc instead of with waitpid.
    EXPECT_TRUE(
        test::PollUntil([&] { return Ended(grandchild); }, std::chrono::seconds(10), "the grandchild ended"));
}

// Reaps pid, retrying on EINTR, and returns its status in shell form.
int WaitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ExitStatusOf(status);
}

TEST(SpawnProcess, ChildSeesOnlyTheDescriptorsItIsGiven) {
    int keep[2];
    // Both ends are close-on-exec; only keep[1], listed in keepFds, must reach the child.
    ASSERT_EQ(::pipe2(keep, O_CLOEXEC), 0);
    const int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
    ASSERT_GE(leaked, 0);
    // The shell exits 9 if the descriptor left open without close-on-exec is visible in the child.
    const std::string script = "echo hi >&" + std::to_string(keep[1]) + "; test -e /proc/self/fd/" +
                               std::to_string(leaked) + " && exit 9; exit 0";
    const pid_t pid = Helper::SpawnProcess("/bin/sh", {"-c", script}, {keep[1]});
    ASSERT_GT(pid, 0);
    ::close(keep[1]);
    EXPECT_EQ(WaitExit(pid), 0) << "an unlisted descriptor reached the child";
    // Zeroed so the bytes read form a terminated string for STREQ.
    char buf[8] = {};
    EXPECT_EQ(::read(keep[0], buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "hi\n");
    ::close(keep[0]);
    ::close(leaked);
}

TEST(SpawnProcess, ArgumentsPassUnsplit) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = Helper::SpawnProcess(
        "/bin/sh", {"-c", "printf '%s|' \"$@\" >&" + std::to_string(out[1]), "sh", "a b", "", "\"q\""},
        {out[1]});
    ASSERT_GT(pid, 0);
    ::close(out[1]);
    EXPECT_EQ(WaitExit(pid), 0);
    char buf[64] = {};
    ASSERT_GT(::read(out[0], buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "a b||\"q\"|");
    ::close(out[0]);
}

// Defaults stay when the stat file is missing or unreadable.
struct ProcState {
    char state = 0;
    pid_t parent = -1;
};

// The state letter and parent pid in /proc/PID/stat (the fields after the parenthesised name).
ProcState StateOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ProcState out;
    const size_t close = stat.rfind(')');
    // The first two fields after the name are the state letter and the parent pid.
    if (close != std::string::npos) std::istringstream(stat.substr(close + 1)) >> out.state >> out.parent;
    return out;
}

// Scans /proc for zombies whose parent is the test process; entries that vanish mid-scan read as
// defaults and are skipped.
std::vector<pid_t> OurZombies() {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        const ProcState st = StateOf(pid);
        if (st.parent == ::getpid() && st.state == 'Z') out.push_back(pid);
    }
    return out;
}

TEST(StartUnownedProcess, TheStartedProcessIsNeverOursToReapAndIsNotWaitedFor) {
    test::TempDir dir;
    const std::string report = dir.file("report"), release = dir.file("release");
    ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
    // Read-write opens never block on a fifo; holding `release` keeps the stand-in waiting until closed.
    UniqueFd reportEnd(::open(report.c_str(), O_RDWR | O_CLOEXEC));
    UniqueFd releaseEnd(::open(release.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(reportEnd && releaseEnd);
    // The shell reports its own pid through one fifo, then blocks reading the other until the test
    // closes it.
    ASSERT_TRUE(Helper::StartUnownedProcess(
        "/bin/sh", {"-c", "echo $$ > \"$1\"; read x < \"$2\"", "sh", report, release}));
    // The call came back while the started process still waits for us.
    pollfd ready{reportEnd.get(), POLLIN, 0};
    // Waits up to 30 s for the pid to be written.
    ASSERT_EQ(::poll(&ready, 1, 30000), 1) << "the started process never reported";
    char buf[32] = {};
    ASSERT_GT(::read(reportEnd.get(), buf, sizeof buf - 1), 0);
    const pid_t started = static_cast<pid_t>(std::atoi(buf));
    ASSERT_GT(started, 0);
    // The started process was reparented away from us.
    EXPECT_NE(StateOf(started).parent, ::getpid());
    EXPECT_TRUE(OurZombies().empty()) << "the process in between was left unreaped";
    errno = 0;
    // waitpid on it fails with ECHILD because it is not our child.
    EXPECT_EQ(::waitpid(started, nullptr, WNOHANG), -1) << "it is our child, to be reaped by us";
    EXPECT_EQ(errno, ECHILD);
    releaseEnd.reset();  // its read ends, and so does it
}

TEST(StartUnownedProcess, AProgramThatCannotStartIsReported) {
    test::TempDir dir;
    const std::string plain = dir.file("not-executable");
    std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
    ::chmod(plain.c_str(), 0644);
    // A missing path, a directory and a file without execute bits must each be reported as false.
    for (const std::string& path : {std::string("/nonexistent/tool"), std::string("/tmp"), plain})
        EXPECT_FALSE(Helper::StartUnownedProcess(path, {})) << path;
}

TEST(SpawnProcess, ExtraEnvironmentReachesOnlyTheChild) {
    // OURS must pass unchanged, REPLACED is overridden by extraEnv, and NEW exists only in the
    // child.
    ASSERT_EQ(::setenv("KV_SPAWN_OURS", "kept", 1), 0);
    ASSERT_EQ(::setenv("KV_SPAWN_REPLACED", "old", 1), 0);
    ::unsetenv("KV_SPAWN_NEW");
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const std::string script =
        "printf '%s|%s|%s' \"$KV_SPAWN_OURS\" \"$KV_SPAWN_REPLACED\" \"$KV_SPAWN_NEW\" >&" +
        std::to_string(out[1]);
    const pid_t pid = Helper::SpawnProcess("/bin/sh", {"-c", script}, {out[1]},
                                           {"KV_SPAWN_REPLACED=new", "KV_SPAWN_NEW=a=b"});
    ASSERT_GT(pid, 0);
    ::close(out[1]);
    EXPECT_EQ(WaitExit(pid), 0);
    char buf[64] = {};
    ASSERT_GT(::read(out[0], buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "kept|new|a=b");
    ::close(out[0]);
    // The caller's own environment is left as it was.
    EXPECT_STREQ(std::getenv("KV_SPAWN_REPLACED"), "old");
    EXPECT_EQ(std::getenv("KV_SPAWN_NEW"), nullptr);
    ::unsetenv("KV_SPAWN_OURS");
    ::unsetenv("KV_SPAWN_REPLACED");
}

// Run with this variable set, the test program stands in for a busy service instance: many threads and
// thousands of sockets, so a kill takes a while to finish. It ends by itself after 60 s and never reaches
// the tests.
constexpr const char* kThreadedCopyEnv = "KV_TEST_THREADED_COPY";
// Threads the copy starts besides its main thread.
constexpr int kCopyThreads = 64;
// A static initializer runs before main, so with the variable set the copy never reaches gtest;
// _Exit ends it without running destructors or atexit handlers.
[[maybe_unused]] const bool kRunsAsThreadedCopy = [] {
    if (std::getenv(kThreadedCopyEnv) == nullptr) return false;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        // 8,000 socket pairs need 16,000 descriptors, so the soft limit is raised as far as the
        // hard one allows, to at most 20,000.
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 20'000);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    for (int i = 0; i < 8'000; ++i) {
        int pair[2];
        // Stops at the first failure; fewer sockets only make the exit quicker.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) break;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCopyThreads; ++i)
        threads.emplace_back([until] {
            // Each thread sleeps in 50 ms steps until the 60 s bound, so a copy nobody kills still
            // ends.
            while (std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
    for (auto& t : threads) t.join();
    std::_Exit(0);
}();

// Two copies of /bin/sleep under different names have the same content but different paths, so
// only the path can tell them apart.
class RunningCopies : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = tmp_.path();
        for (const char* name : {"helper", "helper-old"}) fs::copy_file("/bin/sleep", dir_ / name);
    }
    void TearDown() override {
        // Kills and reaps every child still listed, including after a failed assertion.
        for (pid_t pid : started_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t Start(const char* name) {
        // Each copy sleeps 30 s, long enough to outlast the test.
        const pid_t pid = Helper::SpawnProcess((dir_ / name).string(), {"30"});
        if (pid > 0) started_.push_back(pid);
        return pid;
    }
    // Waits (bounded) until the kernel shows the new image, so a copy is not missed mid-exec.
    static ::testing::AssertionResult AwaitExec(pid_t pid, const fs::path& exe) {
        // Until exec has finished, the exe link still shows the test binary.
        const auto image = [&] {
            std::error_code ec;
            return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == exe;
        };
        return test::PollUntil(image, std::chrono::seconds(5), "the new image of " + exe.filename().string(),
                               std::chrono::milliseconds(2));
    }
    // 0 from WNOHANG means still running; a finished child would be reaped by this call.
    static bool Alive(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

    test::TempDir tmp_{"kv_copies"};
    fs::path dir_;
    std::vector<pid_t> started_;
};

TEST_F(RunningCopies, OnlyTheExactExecutableIsEnded) {
    const pid_t exact = Start("helper");
    const pid_t other = Start("helper-old");
    ASSERT_GT(exact, 0);
    ASSERT_GT(other, 0);
    ASSERT_TRUE(AwaitExec(exact, dir_ / "helper"));
    ASSERT_TRUE(AwaitExec(other, dir_ / "helper-old"));

    EXPECT_EQ(Helper::ListRunningCopies((dir_ / "helper").string()), std::vector<pid_t>{exact});
    // The same file reached through a link and a "." still names it.
    fs::create_symlink(dir_ / "helper", dir_ / "link");
    // A symlink and a "." part both canonicalize to the same file.
    EXPECT_EQ(Helper::ListRunningCopies((dir_ / "link").string()), std::vector<pid_t>{exact});
    EXPECT_EQ(Helper::ListRunningCopies((dir_ / "." / "helper").string()), std::vector<pid_t>{exact});

    EXPECT_TRUE(Helper::FindRunningProcess((dir_ / "helper").string(), true));
    int status = 0;
    ASSERT_EQ(::waitpid(exact, &status, 0), exact);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // exact was started first, so it is the first entry; it is already reaped and must not be
    // killed again in TearDown.
    started_.erase(started_.begin());
    EXPECT_TRUE(Alive(other));

    // The killed copy is reaped, so no copy of "helper" is left; "help", a prefix of the name,
    // matches nothing.
    EXPECT_FALSE(Helper::FindRunningProcess((dir_ / "helper").string(), true));
    EXPECT_FALSE(Helper::FindRunningProcess((dir_ / "help").string(), false));
}

TEST_F(RunningCopies, ACopyWhoseFileWasReplacedStillCounts) {
    const pid_t pid = Start("helper");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(AwaitExec(pid, dir_ / "helper"));
    // Replacing the file makes the running copy's exe link read "helper (deleted)".
    fs::remove(dir_ / "helper");
    fs::copy_file("/bin/sleep", dir_ / "helper");
    EXPECT_EQ(Helper::ListRunningCopies((dir_ / "helper").string()), std::vector<pid_t>{pid});
}

TEST_F(RunningCopies, EndingCopiesWaitsUntilEveryThreadHasExited) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    // A copy of this binary, started with the variable set, becomes the threaded process.
    fs::copy_file(self, dir_ / "threaded");
    const pid_t pid =
        Helper::SpawnProcess((dir_ / "threaded").string(), {}, {}, {std::string(kThreadedCopyEnv) + "=1"});
    ASSERT_GT(pid, 0);
    started_.push_back(pid);
    const auto threadCount = [pid] {
        std::error_code e;
        const fs::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", e);
        return e ? 0 : std::distance(tasks, fs::directory_iterator());
    };
    // More tasks than kCopyThreads means the main thread and all 64 others are running.
    ASSERT_TRUE(test::PollUntil([&] { return threadCount() > kCopyThreads; }, std::chrono::seconds(10),
                                "the copy's threads started"));

    EXPECT_TRUE(EndRunningCopiesAndWait((dir_ / "threaded").string(), 10'000));
    // A child can be reaped only once its last thread has exited and closed the descriptors.
    int status = 0;
    // WNOHANG must reap at once, proving the wait lasted until the last thread had exited.
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), pid);
    started_.pop_back();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Nothing is left to end, so the second call reports false.
    EXPECT_FALSE(EndRunningCopiesAndWait((dir_ / "threaded").string(), 10'000));
}

TEST(RunningCopiesSelf, NeverListsTheCaller) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    for (pid_t pid : Helper::ListRunningCopies(self.string())) EXPECT_NE(pid, ::getpid());
    // An empty path lists nothing.
    EXPECT_TRUE(Helper::ListRunningCopies("").empty());
}

TEST(OpenTarget, AcceptsWebAddressesAndExistingFilesOnly) {
    const test::TempDir tmp("kv_open");
    const fs::path& dir = tmp.path();
    // The blank in the name checks that paths with blanks pass whole.
    const fs::path file = dir / "report file.html";
    { std::ofstream(file.string()) << "x"; }

    struct Case {
        std::string text;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {"https://example.com/a?b=c", "https://example.com/a?b=c"},
        {"HTTPS://EXAMPLE.COM", "HTTPS://EXAMPLE.COM"},
        {"http://x", "http://x"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"MailTo:a@b", "MailTo:a@b"},
        {"https://a b", std::nullopt},
        {"https://a\nb", std::nullopt},
        {"httpx://example.com", std::nullopt},
        {"www.example.com", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"--help", std::nullopt},
        {"", std::nullopt},
        {(dir / "missing").string(), std::nullopt},
        {file.string(), file.string()},
        {(dir / "." / "report file.html").string(), file.string()},
        {dir.string(), dir.string()},
    };
    for (const Case& c : cases) EXPECT_EQ(OpenTargetFor(c.text), c.target) << c.text;

    // A relative path becomes absolute, so it can never read as an option.
    const fs::path before = fs::current_path();
    // The working directory is process-wide and is restored after the check.
    fs::current_path(dir);
    EXPECT_EQ(OpenTargetFor("report file.html"), file.string());
    fs::current_path(before);
}

TEST(OpenTarget, OpenerGetsOnlyCheckedTargets) {
    std::vector<std::string> opened;
    // The recorder collects every target the opener receives.
    DesktopOpener previous = SetDesktopOpener([&](const std::string& target) {
        opened.push_back(target);
        return true;
    });
    EXPECT_TRUE(Helper::ShellFolderOrFileOrURLNew("/"));
    // A missing file and "--help" must be refused before the opener is reached.
    EXPECT_FALSE(Helper::ShellFolderOrFileOrURLNew("/no/such/korvelant.pdf"));  // nothing opened, no message
    EXPECT_FALSE(Helper::ShellFolderOrFileOrURLNew("--help"));
    // previous is empty here, which restores the default opener.
    SetDesktopOpener(previous);
    EXPECT_EQ(opened, std::vector<std::string>{"/"});
}

TEST(MakeFileExecutable, AddsExecuteBits) {
    char tmpl[] = "/tmp/kv_exec_XXXXXX";
    const int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::chmod(tmpl, 0600), 0);
    // With umask 022 every execute bit is allowed, so 0600 must become 0711.
    const mode_t old = ::umask(022);
    Helper::MakeFileExecutable(tmpl);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(tmpl, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0711u);
    ::unlink(tmpl);
}

TEST(GetWMSizeByPID, OwnProcessHasASizeAndAMissingOneNone) {
    KV_SKIP_WITHOUT(::access("/bin/ps", X_OK) == 0, "no /bin/ps");
    EXPECT_GT(Helper::GetWMSizeByPID(::getpid()), 100 * 1000);
    // A pid taken as missing, for which ps prints only its header.
    EXPECT_EQ(Helper::GetWMSizeByPID(0x7ffffff0), -1);
}

}  // namespace
}  // namespace kv

// The visible server instance as a user runs it: its window (offscreen), the service instance it
// launches and supervises, and what happens when either of them stops. Every test runs its own copy of
// the executable, so ending "running copies" never reaches another test's processes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/server_peer.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// The built programs: KV_BIN_DIR, else the bin folder beside this test's own folder.
std::string ProgramDir() {
    if (const char* dir = std::getenv("KV_BIN_DIR"); dir != nullptr && *dir != '\0') return dir;
    std::error_code ec;
    return (fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin").string();
}

// Gone as a whole: every thread has exited, so its descriptors (the port) are closed. /proc shows a
// process whose main thread is done as a zombie while its other threads may still be exiting.
bool ProcessGone(pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return errno == ESRCH;
    pollfd p{pidfd, POLLIN, 0};
    const bool exited = ::poll(&p, 1, 0) > 0;
    ::close(pidfd);
    return exited;
}

::testing::AssertionResult WaitGone(pid_t pid, std::chrono::milliseconds timeout) {
    return PollUntil([&] { return ProcessGone(pid); }, timeout, "process " + std::to_string(pid) + " gone",
                     20ms);
}

::testing::AssertionResult WaitPortFree(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto free = [&] {
        return PortBindable(AF_INET, SOCK_STREAM, port) && PortBindable(AF_INET6, SOCK_STREAM, port);
    };
    return PollUntil(free, timeout, "port " + std::to_string(port) + " free on both families", 20ms);
}

std::string CommandLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto& c : text)
        if (c == '\0') c = ' ';
    return text;
}

class VisibleServer : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_.path() / "bin");
        exe_ = (dir_.path() / "bin" / "KorvelantServer").string();
        fs::copy_file(ProgramDir() + "/KorvelantServer", exe_);
        fs::permissions(exe_, fs::perms::owner_all);
        do port_ = FreePort();
        while (port_ > 65500);
        ASSERT_NE(port_, 0);
        const fs::path folder = dir_.path() / "home" / "data" / "Korvelant";
        fs::create_directories(folder);
        std::ofstream(folder / "server_opt.txt", std::ios::binary)
            << "\xEF\xBB\xBF{\"port\":" << port_ << ",\"noSleep\":false,\"maxClients\":5}";
        settings_ = (folder / "server_opt.txt").string();
    }
    void TearDown() override {
        // A service instance whose launcher was killed ends itself; make sure of it all the same.
        for (const pid_t pid : servicePids_)
            if (!ProcessGone(pid) && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec_) == exe_)
                ::kill(pid, SIGKILL);
    }

    std::map<std::string, std::string> Env() const {
        return {{"HOME", (dir_.path() / "home").string()},
                {"XDG_DATA_HOME", (dir_.path() / "home" / "data").string()},
                {"QT_QPA_PLATFORM", "offscreen"},
                {"KV_SERVER_GUI_TRACE", "1"},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
    }
    std::unique_ptr<ChildProcess> StartVisible(const std::vector<std::string>& args = {}) {
        return std::make_unique<ChildProcess>(exe_, args, Env());
    }
    // The pid of the next service launch traced at or after line `from`; 0 when none comes in time.
    // Log lines may name the service too ("Launching the service instance again: ..."): the pid line is
    // the one that starts with the word.
    pid_t WaitForService(ChildProcess& visible, std::chrono::milliseconds timeout, std::size_t from = 0) {
        const auto until = Clock::now() + timeout;
        for (std::size_t next = from;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (!visible.WaitForLine("service ", std::max(left, std::chrono::milliseconds(0)), next))
                return 0;
            const auto lines = visible.Lines();
            while (next < lines.size() && lines[next].find("service ") == std::string::npos) ++next;
            if (next == lines.size()) return 0;
            if (lines[next].starts_with("service ")) {
                const pid_t pid = static_cast<pid_t>(std::stol(lines[next].substr(8)));
                if (pid > 0) servicePids_.push_back(pid);
                return pid > 0 ? pid : 0;
            }
            ++next;
        }
    }
    // Starts the visible instance and waits for its service instance to listen.
    std::unique_ptr<ChildProcess> StartListening(pid_t& service, const std::vector<std::string>& args = {}) {
        auto visible = StartVisible(args);
        service = WaitForService(*visible, 30s);
        EXPECT_GT(service, 0);
        EXPECT_TRUE(visible->WaitForLine("log Listening on port " + std::to_string(port_), 30s));
        return visible;
    }

    TempDir dir_{"kvservergui"};
    std::string exe_;
    std::string settings_;
    std::uint16_t port_ = 0;
    std::vector<pid_t> servicePids_;
    std::error_code ec_;
};

TEST_F(VisibleServer, ServesACycleAndShowsTheClientWhileConnected) {
    pid_t service = 0;
    auto visible = StartListening(service, {"debug"});
    ASSERT_GT(service, 0);
    EXPECT_EQ(CommandLine(service), exe_ + " " + std::to_string(port_) + " service debug maxcli5 ");
    {
        TestClient client("127.0.0.1", port_, 0x5151);
        ASSERT_TRUE(client.Handshake());
        const auto added = visible->WaitForLine("row+ ", 10s);
        ASSERT_TRUE(added);
        EXPECT_NE(added->find("127.0.0.1"), std::string::npos) << *added;
        ASSERT_TRUE(client.Upload(2'000'000));
        ASSERT_TRUE(client.RequestDownload(2'000'000));
        EXPECT_EQ(client.data.Drain(2'000'000, 20s), 2'000'000u);
        const auto pong = client.Ping();
        ASSERT_TRUE(pong);
        const std::string number = added->substr(5, added->find(' ', 5) - 5);
        client.control.Close();
        client.data.Close();
        EXPECT_TRUE(visible->WaitForLine("row- " + number, 20s));
    }
    EXPECT_GT(visible->CountLines("debug ["), 0u);  // debug lines reach a visible instance run with debug
}

TEST_F(VisibleServer, StoppedServiceIsReplacedAndTheListCleared) {
    pid_t service = 0;
    auto visible = StartListening(service);
    ASSERT_GT(service, 0);
    TestClient client("127.0.0.1", port_, 0x5252);
    ASSERT_TRUE(client.Handshake());
    ASSERT_TRUE(visible->WaitForLine("row+ ", 10s));
    // Supervised only once a heartbeat has come; before that a silent instance gets a longer wait.
    ASSERT_TRUE(visible->WaitForLine("heartbeat " + std::to_string(service), 10s));
    const std::size_t mark = visible->LineCount();

    ASSERT_EQ(::kill(service, SIGSTOP), 0);
    const auto stopped = Clock::now();
    const pid_t replacement = WaitForService(*visible, 20s, mark);
    ASSERT_GT(replacement, 0);
    EXPECT_NE(replacement, service);
    // Heartbeats come every 500 ms; the gap must exceed 3 whole seconds before the watch acts.
    EXPECT_GE(Clock::now() - stopped, 3s);
    EXPECT_TRUE(visible->WaitForLine("rows cleared", 1s, mark));
    EXPECT_TRUE(
        visible->WaitForLine("log Launching the service instance again: no heartbeat for ", 1s, mark));
    EXPECT_TRUE(WaitGone(service, 5s));
    EXPECT_TRUE(WaitForListening("127.0.0.1", port_, 10s));
    TestClient again("127.0.0.1", port_, 0x5253);
    EXPECT_TRUE(again.Handshake());
}

TEST_F(VisibleServer, ClosingEndsTheServiceFreesThePortAndKeepsTheSettings) {
    pid_t service = 0;
    auto visible = StartListening(service);
    ASSERT_GT(service, 0);
    fs::remove(settings_);
    visible->Signal(SIGTERM);
    EXPECT_EQ(visible->Wait(10s), 0);
    EXPECT_TRUE(WaitGone(service, 3s));
    EXPECT_TRUE(WaitPortFree(port_, 3s));
    std::ifstream in(settings_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text,
              "\xEF\xBB\xBF{\"port\":" + std::to_string(port_) + ",\"noSleep\":false,\"maxClients\":5}");
}

// SIGTERM is the case above; the other close signals take the same way out, the service with it.
TEST_F(VisibleServer, InterruptAndHangUpCloseTheWindowAsTerminationDoes) {
    for (const int sig : {SIGINT, SIGHUP}) {
        pid_t service = 0;
        auto visible = StartListening(service);
        ASSERT_GT(service, 0) << sig;
        visible->Signal(sig);
        EXPECT_EQ(visible->Wait(10s), 0) << sig;
        EXPECT_TRUE(WaitGone(service, 3s)) << sig;
        EXPECT_TRUE(WaitPortFree(port_, 3s)) << sig;
    }
}

TEST_F(VisibleServer, KillingTheVisibleInstanceEndsTheService) {
    pid_t service = 0;
    auto visible = StartListening(service);
    ASSERT_GT(service, 0);
    visible->Signal(SIGKILL);
    EXPECT_TRUE(visible->Wait(5s));
    EXPECT_TRUE(WaitGone(service, 3s));
    EXPECT_TRUE(WaitPortFree(port_, 3s));
}

TEST_F(VisibleServer, SecondVisibleInstanceEndsTheFirstAndTakesThePort) {
    pid_t first = 0;
    auto older = StartListening(first);
    ASSERT_GT(first, 0);
    pid_t second = 0;
    auto newer = StartListening(second);
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(older->Wait(5s), 128 + SIGKILL);
    EXPECT_TRUE(WaitGone(first, 3s));
    TestClient client("127.0.0.1", port_, 0x5454);
    EXPECT_TRUE(client.Handshake());
    EXPECT_TRUE(newer->WaitForLine("row+ ", 10s));
}

TEST_F(VisibleServer, CopyWithALongerNameIsLeftRunning) {
    const std::string suffixed = exe_ + "-old";
    fs::copy_file(exe_, suffixed);
    std::uint16_t otherPort;
    do otherPort = FreePort();
    while (otherPort == port_ || otherPort == 0);
    ChildProcess other(suffixed, {std::to_string(otherPort), "service", "maxcli2"},
                       {{"HOME", (dir_.path() / "home").string()}});
    ASSERT_TRUE(other.WaitForLine("Listening on port", 10s));

    pid_t service = 0;
    auto visible = StartListening(service);
    ASSERT_GT(service, 0);
    // Running copies are ended, and waited for, before the service instance starts: by now a copy it
    // had ended would be gone.
    EXPECT_FALSE(other.Wait(0ms));
    EXPECT_FALSE(ProcessGone(other.pid()));
    EXPECT_TRUE(WaitForListening("127.0.0.1", otherPort, 2s));
}

}  // namespace
}  // namespace kv::test

// KorvelantClient in console mode against the real server on loopback: output under a pipe and under a
// pseudo-terminal, the stored cycles, and how the program ends (cycles done, errors, signals, no window).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/client_home.h"
#include "support/server_peer.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// The programs lie in bin/ beside this test's folder when the environment does not name them.
const bool kBinDirKnown = [] {
    if (std::getenv("KV_BIN_DIR") == nullptr) {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (!ec) ::setenv("KV_BIN_DIR", (exe.parent_path().parent_path() / "bin").c_str(), 1);
    }
    return true;
}();

constexpr auto kCycleRun = 90s;  // generous: a cycle takes about 5 s, machines are shared

std::vector<std::string> ConsoleArgs(std::uint16_t port, int cycles) {
    return {"-c", "127.0.0.1", "-p", std::to_string(port), "-w", "-x", std::to_string(cycles)};
}

bool IsStampLine(const std::string& line) {
    return std::regex_match(line, std::regex(R"(\[[^\] ]+( [AP]M)?\])"));
}

// Runs the client with its standard output and error on a pseudo-terminal; returns what it printed
// (CR LF turned into LF) and its exit code.
struct PtyRun {
    std::string output;
    std::optional<int> exitCode;
};

PtyRun RunOnTerminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                     std::chrono::seconds limit) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 1);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, slave);
    std::vector<std::string> argStore{ClientProgram()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (!env.count(entry.substr(0, entry.find('=')))) envStore.push_back(entry);
    }
    for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    PtyRun run;
    if (rc != 0) {
        ::close(master);
        return run;
    }
    const auto until = Clock::now() + limit;
    char buf[4096];
    bool closed = false;
    while (!closed && Clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            closed = n <= 0;  // EIO once the child has closed the terminal
            if (!closed) run.output.append(buf, static_cast<std::size_t>(n));
        }
    }
    // A child that closed its terminal is exiting: wait for that (bounded); one still holding it is hung.
    int status = 0;
    pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (closed && ended == 0)  // the caller's checks of the output say why; a hung child is ended below
        static_cast<void>(PollUntil([&] { return (ended = ::waitpid(pid, &status, WNOHANG)) != 0; }, 10s,
                                    "the child's exit"));
    if (ended != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ::close(master);
        return run;
    }
    ::close(master);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::string clean;
    for (char c : run.output)
        if (c != '\r') clean += c;
    run.output = clean;
    return run;
}

class ConsoleAgainstServer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ServerOptions options;
        options.clientLimit = 10;
        options.debug = false;
        server_ = new ServerProcess(options);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static ServerProcess* server_;
};
ServerProcess* ConsoleAgainstServer::server_ = nullptr;

TEST_F(ConsoleAgainstServer, PipedRunPrintsPlainLinesAndStoresEveryCycle) {
    ASSERT_TRUE(server_->listening());
    ClientHome home;
    ChildProcess client(ClientProgram(), ConsoleArgs(server_->port(), 2), home.env());
    ASSERT_EQ(client.Wait(kCycleRun), 0) << Joined(client.Lines());
    const auto lines = client.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Performed 2 test cycles.");
    EXPECT_EQ(client.CountLines("\x1b"), 0u);
    EXPECT_EQ(client.CountLines("Disconnected"), 0u);
    EXPECT_EQ(client.CountLines("Connected over IPv4. Running tests. Press Ctrl+C to finish."), 1u);
    std::size_t stamps = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!IsStampLine(lines[i])) continue;
        ++stamps;
        ASSERT_LT(i + 5, lines.size());
        EXPECT_EQ(lines[i + 1].rfind("TCP \xE2\x86\x91: ", 0), 0u) << lines[i + 1];
        EXPECT_EQ(lines[i + 5].rfind("Round-trip time: ", 0), 0u) << lines[i + 5];
    }
    EXPECT_EQ(stamps, 2u) << Joined(lines);
    // Both cycles, the last included, reached the database before the program ended.
    EXPECT_EQ(fs::file_size(home.data() / "db.bin"), 2u * 108u);
    // Console mode never writes the settings file.
    EXPECT_FALSE(fs::exists(home.data() / "client_opt.txt"));
}

TEST_F(ConsoleAgainstServer, TerminalRunIsColouredAndDisconnectsBeforeTheSummary) {
    ASSERT_TRUE(server_->listening());
    ClientHome home;
    const PtyRun run = RunOnTerminal(ConsoleArgs(server_->port(), 2), home.env(), kCycleRun);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\x1b'), 2 * 4 + 2) << run.output;
    const std::regex tail(
        R"(\] Disconnected\n\x1b\[38;5;74m\[[^\]]+\] Performed 2 test cycles\.\x1b\[0m\n$)");
    EXPECT_TRUE(std::regex_search(run.output, tail)) << run.output;
    EXPECT_NE(run.output.find("\x1b[38;5;119mTCP \xE2\x86\x91: "), std::string::npos);
    EXPECT_EQ(fs::file_size(home.data() / "db.bin"), 2u * 108u);
}

TEST_F(ConsoleAgainstServer, CtrlCInTheMiddleOfACycleEndsAtOnce) {
    ServerProcess server(WithLimit(2));  // with debug lines, which name each request of the client
    ASSERT_TRUE(server.listening());
    ClientHome home;
    ChildProcess client(ClientProgram(), ConsoleArgs(server.port(), 5), home.env());
    // The download is requested once the upload is over: the first cycle's transfers are under way.
    ASSERT_TRUE(server.process().WaitForLine("Request to send TCP", 30s)) << Joined(client.Lines());
    const std::size_t before = client.LineCount();
    client.Signal(SIGINT);
    ASSERT_EQ(client.Wait(5s), 130) << Joined(client.Lines());
    EXPECT_EQ(client.LineCount(), before) << Joined(client.Lines());
}

TEST_F(ConsoleAgainstServer, BusyServerWithoutReconnectionEndsWithAnError) {
    ServerOptions options;
    options.clientLimit = 1;
    options.debug = false;
    ServerProcess busy(options);
    ASSERT_TRUE(busy.listening());
    TestClient holder("127.0.0.1", busy.port(), 0x4242);
    ASSERT_TRUE(holder.Handshake());
    ClientHome home;
    home.WriteSettings(R"({"reconn":false})");
    ChildProcess client(ClientProgram(), ConsoleArgs(busy.port(), 2), home.env());
    const auto code = client.Wait(20s);
    ASSERT_TRUE(code.has_value()) << Joined(client.Lines());
    EXPECT_NE(*code, 0);
    EXPECT_EQ(client.CountLines("Server busy: too many clients."), 1u) << Joined(client.Lines());
}

TEST(ConsoleWithoutServer, AbsentServerWithoutReconnectionEndsWithAnError) {
    ClientHome home;
    home.WriteSettings("\xEF\xBB\xBF{\"reconn\":false}");
    const std::uint16_t port = FreePort();
    ChildProcess client(ClientProgram(), ConsoleArgs(port, 2), home.env());
    const auto code = client.Wait(15s);
    ASSERT_TRUE(code.has_value()) << Joined(client.Lines());
    EXPECT_EQ(*code, 1);
    // Nothing was connected, so nothing was lost: the line says what failed and why.
    EXPECT_EQ(client.CountLines("Connection to server lost."), 0u) << Joined(client.Lines());
    EXPECT_EQ(
        client.CountLines("Could not connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused"),
        1u)
        << Joined(client.Lines());
}

// A closed terminal (SIGHUP) is a request to end, as SIGTERM is: the tidy end, not the default death.
TEST(ConsoleWithoutServer, ReconnectingClientEndsPromptlyOnSignals) {
    const std::pair<int, int> cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 143}};
    for (const auto& [sig, exitCode] : cases) {
        SCOPED_TRACE(sig);
        ClientHome home;  // defaults: reconnect automatically, so it keeps trying
        ChildProcess client(ClientProgram(), ConsoleArgs(FreePort(), 2), home.env());
        ASSERT_TRUE(client.WaitForLine("Connecting to 127.0.0.1:", 10s)) << Joined(client.Lines());
        client.Signal(sig);
        const auto code = client.Wait(5s);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, exitCode);
    }
}

TEST(ConsoleWithoutServer, ClosedOutputPipeEndsTheProgram) {
    ClientHome home;
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ::close(p[0]);  // nobody will ever read
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p[1], 1);
    std::vector<std::string> args{ClientProgram()};
    for (auto& a : ConsoleArgs(FreePort(), 2)) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string homeVar = "HOME=" + home.dir.str();
    const std::string dataVar = "XDG_DATA_HOME=" + (home.dir.path() / ".local/share").string();
    std::vector<char*> envp{const_cast<char*>(homeVar.c_str()), const_cast<char*>(dataVar.c_str()),
                            const_cast<char*>("QT_QPA_PLATFORM=offscreen"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(p[1]);
    int status = 0;
    const auto exited = PollUntil([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, 5s, "the exit");
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "still running with its output gone: " << exited.message();
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

// Without console mode the window opens (offscreen here); SIGTERM, and SIGHUP from a closed terminal,
// close it as the user would, and the program ends with 0 after saving its settings and its place.
TEST(ConsoleWithoutServer, NoConsoleModeOpensTheWindow) {
    const struct {
        std::vector<std::string> args;
        int sig;
    } cases[] = {
        {{}, SIGTERM},
        {{}, SIGHUP},
        {{"-c", "127.0.0.1", "-p", std::to_string(FreePort())}, SIGTERM},
        {{"-c", "127.0.0.1", "-w", "debug"}, SIGTERM},  // the debug word applies no switch
        {{"-c", "-x", "1"}, SIGTERM},                   // -c followed by a switch has no value
    };  // -w without a host is an error, not a window (client_console_exit_test)
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.args) + " signal " + std::to_string(c.sig));
        ClientHome home;
        auto env = home.env();
        env["QT_QPA_PLATFORM"] = "offscreen";
        env["KV_CLIENT_WINDOW_TRACE"] = "1";
        ChildProcess client(ClientProgram(), c.args, env);
        ASSERT_TRUE(client.WaitForLine("shown Korvelant Client", 30s)) << Joined(client.Lines());
        client.Signal(c.sig);
        EXPECT_EQ(client.Wait(30s), 0) << Joined(client.Lines());
        EXPECT_TRUE(fs::exists(home.data() / "client_opt.txt"));
        EXPECT_TRUE(fs::exists(home.data() / "client_window.ini"));
    }
}

}  // namespace
}  // namespace kv::test

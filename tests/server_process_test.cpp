// The service instance as a process: a port already taken, peers that reset or never read, the channel
// to the launching instance, the parent watch and the crash handler.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/bytes.h"
#include "support/client_home.h"
#include "support/poll_until.h"
#include "support/server_peer.h"

namespace kv::test {
namespace {

// Holds a port of one transport on the IPv4 wildcard address.
struct PortHolder {
    PortHolder(int type, std::uint16_t port) {
        fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_storage ss;
        const socklen_t len = LoopbackAddress("0.0.0.0", port, ss);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0 &&
                (type != SOCK_STREAM || ::listen(fd, 4) == 0);
    }
    ~PortHolder() { ::close(fd); }
    int fd;
    bool bound;
};

void ExpectServesAWholeExchange(const std::string& host, std::uint16_t port, std::uint32_t id) {
    TestClient client(host, port, id);
    ASSERT_TRUE(client.Handshake());
    EXPECT_TRUE(client.Ping());
    ASSERT_TRUE(client.RequestDownload(2'000'000));
    EXPECT_EQ(client.data.Drain(2'000'000, 10s), 2'000'000u);
    EXPECT_TRUE(client.Upload(1'000'000));
}

// A port another process holds: said, nothing listens, and the bind is tried again until the port is free
// (it went on beating without ever serving, which looks healthy to its supervisor).
TEST(ServerProcess, PortInUseIsReportedAndTriedAgainUntilItIsFree) {
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        SCOPED_TRACE(type == SOCK_STREAM ? "TCP" : "UDP");
        const std::uint16_t port = FreePort();
        auto holder = std::make_unique<PortHolder>(type, port);
        ASSERT_TRUE(holder->bound);
        ServerOptions options;
        options.port = port;
        options.waitListening = false;
        ServerProcess server(options);
        const std::string expected = "Cannot start listening on port " + std::to_string(port) +
                                     ". This port might be in use by another process.";
        EXPECT_TRUE(server.process().WaitForLine(expected, 5s));
        EXPECT_TRUE(server.process().WaitForLine(type == SOCK_STREAM ? "TCP Socket" : "UDP Socket", 1s));
        ASSERT_TRUE(server.process().WaitForLine(
            "The service tries to listen on port " + std::to_string(port) + " again every 3 s.", 5s));
        if (type == SOCK_DGRAM) {
            TcpPeer probe;
            EXPECT_FALSE(probe.Connect("127.0.0.1", port)) << "TCP must not listen when UDP cannot";
        }
        holder.reset();
        ASSERT_TRUE(server.process().WaitForLine("Listening on port " + std::to_string(port), 20s));
        EXPECT_EQ(server.process().CountLines(expected), 1u);  // said once, not at every try
        ExpectServesAWholeExchange("127.0.0.1", port, 0x3001 + static_cast<std::uint32_t>(type));
    }
}

TEST(ServerProcess, BadPortArgumentIsRefused) {
    for (const char* port : {"0", "65536", "abc", "-5"}) {
        ChildProcess p(BinDir() + "/KorvelantServer", {port, "service", "maxcli2"});
        EXPECT_EQ(p.Wait(30s), 2) << port;
        EXPECT_TRUE(p.WaitForLine("port number from 1 to 65535", 1s)) << port;
    }
}

TEST(ServerProcess, PeersThatResetOrNeverReadDoNotStopTheServer) {
    ServerProcess server(WithLimit(8));
    ASSERT_TRUE(server.listening());
    // One client never reads its download: its thread blocks in send, no one else's does.
    TestClient stuck("127.0.0.1", server.port(), 0x3001);
    ASSERT_TRUE(stuck.Handshake());
    ASSERT_TRUE(stuck.RequestDownload(4'000'000'000ULL));
    // Another resets its connections in the middle of a download.
    {
        TestClient resetting("::1", server.port(), 0x3002);
        ASSERT_TRUE(resetting.Handshake());
        ASSERT_TRUE(resetting.RequestDownload(500'000'000));
        EXPECT_EQ(resetting.data.Drain(1'000'000, 5s), 1'000'000u);
        resetting.data.Reset();
        resetting.control.Reset();
    }
    ExpectServesAWholeExchange("127.0.0.1", server.port(), 0x3003);
    ExpectServesAWholeExchange("::1", server.port(), 0x3004);
    EXPECT_TRUE(stuck.Ping());  // its control connection is still answered
    EXPECT_FALSE(server.process().Wait(0ms));
}

// One channel message, read at its offsets (the layout the window side decodes).
struct ChannelMsg {
    std::int32_t kind = 0;
    std::int64_t number = 0;
    double dateTime = 0;
    std::string text;  // ASCII here
};
constexpr std::size_t kMsgSize = 8224;

std::optional<ChannelMsg> ReceiveMsg(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    std::vector<std::uint8_t> buf(kMsgSize + 64);
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n != static_cast<ssize_t>(kMsgSize)) return std::nullopt;
    ChannelMsg msg;
    msg.kind = GetLE<std::int32_t>(buf, 0);
    msg.number = GetLE<std::int64_t>(buf, 8);
    msg.dateTime = GetLE<double>(buf, 24);
    for (std::size_t i = 0; i < 2048; ++i) {
        const auto unit = GetLE<std::uint16_t>(buf, 32 + 2 * i);
        if (unit == 0) break;
        msg.text.push_back(static_cast<char>(unit));
    }
    return msg;
}

double LocalDaysNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<double>(now + local.tm_gmtoff) / 86400.0 + 25569.0;
}

std::optional<ChannelMsg> ReceiveKind(int fd, std::int32_t kind, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
        auto msg =
            ReceiveMsg(fd, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
        if (!msg) return std::nullopt;
        if (msg->kind == kind) return msg;
    }
    return std::nullopt;
}

// The service instance with a channel of the test's own where the window's would be.
struct ChannelServer {
    explicit ChannelServer(bool debug) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        ServerOptions options = WithLimit(4, debug);
        options.env["KV_CHANNEL_FD"] = std::to_string(fds[1]);
        options.inherit = {fds[1]};
        options.waitListening = false;
        server = std::make_unique<ServerProcess>(options);
        ::close(fds[1]);
        window = fds[0];
    }
    ~ChannelServer() {
        if (window >= 0) ::close(window);
    }
    std::unique_ptr<ServerProcess> server;
    int window = -1;  // the end the window reads
};

TEST(ServerProcess, ReportsOverTheInheritedChannel) {
    ChannelServer channel(false);
    ASSERT_TRUE(channel.server);
    ServerProcess& server = *channel.server;
    const int window = channel.window;

    const auto listening = ReceiveKind(window, 3, 5s);
    ASSERT_TRUE(listening);
    EXPECT_EQ(listening->text.rfind("Listening on port " + std::to_string(server.port()) +
                                        " at the following addresses:\r\nIPv4: ",
                                    0),
              0u)
        << listening->text;
    const auto beat = ReceiveKind(window, 5, 3s);
    ASSERT_TRUE(beat);
    EXPECT_NEAR(beat->dateTime, LocalDaysNow(), 10.0 / 86400);

    std::int64_t row = 0;
    {
        TestClient client("127.0.0.1", server.port(), 0x3101);
        ASSERT_TRUE(client.Handshake());
        const auto added = ReceiveKind(window, 1, 3s);
        ASSERT_TRUE(added);
        EXPECT_EQ(added->text, "127.0.0.1");
        EXPECT_GT(added->number, 0);
        row = added->number;
        const auto line = ReceiveKind(window, 3, 3s);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->text, "Client connected from 127.0.0.1.");
    }
    const auto gone = ReceiveKind(window, 2, 3s);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->number, row);
    EXPECT_EQ(server.process().CountLines("Listening on port"), 0u) << "nothing goes to standard output";
}

// A window that stops reading its channel: the service's connection threads never wait for it (a ping
// is answered at once although its debug line finds the queue full), and once the window reads again it
// is told how many lines it lost and still gets every client row.
TEST(ServerProcess, AChannelThatIsNotReadCostsTheClientsNothing) {
    ChannelServer channel(true);
    ASSERT_TRUE(channel.server);
    ServerProcess& server = *channel.server;
    const int window = channel.window;
    ASSERT_TRUE(ReceiveKind(window, 3, 5s));  // listening; from here on nobody reads

    constexpr int kPings = 50;
    int held = 0;
    {
        TestClient client("127.0.0.1", server.port(), 0x3111);
        ASSERT_TRUE(client.Handshake());
        for (int i = 0; i < kPings; ++i) {
            const auto sent = Clock::now();
            ASSERT_TRUE(client.Ping()) << i;
            if (Clock::now() - sent >= 150ms) ++held;
        }
    }
    // A connection thread that waited for room would hold every pong past the queue's first few lines.
    EXPECT_LT(held, kPings / 5) << held << " of " << kPings << " pongs were held 150 ms or more";

    // The window reads again: what the queue held, then, with the next message that finds room, the
    // count of what it could not take; the client's rows are all there.
    std::vector<ChannelMsg> got;
    std::optional<ChannelMsg> notice;
    for (int i = 0; i < 1000 && !notice; ++i) {
        auto msg = ReceiveMsg(window, 3s);
        if (!msg) break;
        if (msg->kind == 3 && msg->text.find(" log lines were lost") != std::string::npos) notice = msg;
        got.push_back(*msg);
    }
    ASSERT_TRUE(notice) << "no count of the lost lines in " << got.size() << " messages";
    EXPECT_GT(std::stoi(notice->text), 0) << notice->text;
    EXPECT_EQ(notice->text, std::to_string(std::stoi(notice->text)) + " log lines were lost");
    for (int i = 0; i < 100; ++i) {
        if (std::count_if(got.begin(), got.end(), [](const ChannelMsg& m) { return m.kind == 2; }) > 0) break;
        auto msg = ReceiveMsg(window, 3s);
        if (!msg) break;
        got.push_back(*msg);
    }
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const ChannelMsg& m) { return m.kind == 1; }), 1);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const ChannelMsg& m) { return m.kind == 2; }), 1);
}

TEST(ServerProcess, EndsWhenItsLauncherEnds) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphaned instance comes back to us to be reaped
    const std::uint16_t port = FreePort();
    ChildProcess launcher("/bin/sh",
                          {"-c", "KV_PARENT_PID=$$ \"$0\" \"$@\" & echo \"child $!\"; wait",
                           BinDir() + "/KorvelantServer", std::to_string(port), "service", "maxcli1"});
    const auto childLine = launcher.WaitForLine("child ", 5s);
    ASSERT_TRUE(childLine);
    const pid_t child = static_cast<pid_t>(std::stol(childLine->substr(6)));
    ASSERT_TRUE(launcher.WaitForLine("Listening on port", 10s));
    launcher.Signal(SIGKILL);
    EXPECT_EQ(launcher.Wait(5s), 128 + SIGKILL);
    int status = 0;
    pid_t r = 0;
    ASSERT_TRUE(PollUntil([&] { return (r = ::waitpid(child, &status, WNOHANG)) != 0; }, 5s,
                          "the service instance's exit"));
    ASSERT_EQ(r, child) << "the service instance outlived its launcher";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The size of the stack of every thread of the process that is waiting in a system call: the mapping that
// holds the thread's stack pointer (which /proc shows only while the thread is blocked).
std::vector<std::uint64_t> BlockedThreadStackSizes(pid_t pid) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> maps;
    std::ifstream mapsFile("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(mapsFile, line);) {
        if (line.find("[stack]") != std::string::npos) continue;  // the main thread's own
        std::uint64_t from = 0, to = 0;
        char dash = 0;
        std::istringstream(line) >> std::hex >> from >> dash >> to;
        maps.emplace_back(from, to);
    }
    std::vector<std::uint64_t> sizes;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream syscallFile(task.path() / "syscall");
        std::vector<std::string> fields;
        for (std::string f; syscallFile >> f;) fields.push_back(f);
        if (fields.size() != 9) continue;  // running, or the main thread's stack is skipped below
        const std::uint64_t sp = std::stoull(fields[7], nullptr, 16);
        for (const auto& [from, to] : maps)
            if (sp >= from && sp < to) sizes.push_back(to - from);
    }
    return sizes;
}

// A crowd of clients starts and ends a thread for every connection and burst. With stacks of the usual
// 8 MB the C library keeps only a few freed ones for reuse, so nearly every start and end maps or unmaps
// one under locks that every other thread start waits for, and a loaded server answers new clients late.
TEST(ServerProcess, ItsThreadsRunOnSmallStacks) {
    ServerProcess server(WithLimit(2, false));
    ASSERT_TRUE(server.listening());
    TestClient client("127.0.0.1", server.port(), 0x3201);
    ASSERT_TRUE(client.Handshake());  // now its two connections have threads of their own, waiting
    ASSERT_TRUE(client.Ping());
    const auto sizes = BlockedThreadStackSizes(server.process().pid());
    ASSERT_GE(sizes.size(), 4u) << "the listeners and the client's connections wait in the kernel";
    for (const std::uint64_t size : sizes) EXPECT_LE(size, 1024u * 1024u);
}

// Every data connection allocated a 4 MiB buffer to name the upload bytes the kernel drops, beside its
// 512 KiB stack: about 10 MiB of address space a client, so a memory limit cost clients. One buffer
// serves them all: a client costs its two stacks and little more.
TEST(ServerProcess, AnUploadingClientCostsLittleAddressSpace) {
    ServerProcess server(WithLimit(40, false));
    ASSERT_TRUE(server.listening());
    const auto addressSpaceKiB = [&] {
        std::ifstream in("/proc/" + std::to_string(server.process().pid()) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
        return 0L;
    };
    std::vector<std::unique_ptr<TestClient>> clients;
    const auto addUploading = [&](int n) {
        for (int i = 0; i < n; ++i) {
            clients.push_back(std::make_unique<TestClient>(
                "127.0.0.1", server.port(), 0x3400 + static_cast<std::uint32_t>(clients.size())));
            ASSERT_TRUE(clients.back()->Handshake());
            ASSERT_TRUE(clients.back()->Upload(3'000'000));  // past the header: dropped in the kernel
        }
    };
    // The first ones make what the process makes once (the allocator's arenas, a shared buffer).
    addUploading(6);
    const long before = addressSpaceKiB();
    constexpr int kMore = 12;
    addUploading(kMore);
    const long perClient = (addressSpaceKiB() - before) / kMore;
    std::cout << "address space a client: " << perClient << " KiB\n";
    EXPECT_LT(perClient, 3 * 1024);
}

// A service that could not make a thread it needs ended at once (and was relaunched again and again) with
// nothing in the log but, at most, its listening line: it says why before it ends. Threads are limited
// for a user of the test's own, so only the service's own count.
TEST(ServerProcess, AServiceThatCannotGoOnSaysWhyBeforeItEnds) {
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv") ||
        !std::filesystem::exists("/usr/bin/prlimit"))
        GTEST_SKIP() << "needs root, setpriv and prlimit";
    const std::vector<std::string> asUser{"/usr/bin/setpriv", "--reuid=64999", "--regid=64999",
                                          "--clear-groups"};
    // How many threads the service runs once it listens.
    int threads = 0;
    {
        ServerOptions options = WithLimit(2, false);
        options.launcher = asUser;
        ServerProcess server(options);
        ASSERT_TRUE(server.listening());
        const auto count = [&] {
            std::ifstream in("/proc/" + std::to_string(server.process().pid()) + "/status");
            for (std::string line; std::getline(in, line);)
                if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
            return 0;
        };
        // The last of them starts just after the listening line: two looks in a row agree once it has.
        ASSERT_TRUE(PollUntil(
            [&] {
                const int before = count();
                std::this_thread::sleep_for(100ms);
                threads = count();
                return threads > 1 && threads == before;
            },
            10s, "the thread count settled"));
    }
    const struct {
        const char* name;
        int limit;
        bool listens;
    } cases[] = {
        {"no thread at all", 1, false},
        {"all but the last", threads - 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions options = WithLimit(2, false);
        options.waitListening = false;
        options.launcher = {"/usr/bin/prlimit",
                            "--nproc=" + std::to_string(c.limit) + ":" + std::to_string(c.limit)};
        options.launcher.insert(options.launcher.end(), asUser.begin(), asUser.end());
        ServerProcess server(options);
        const auto code = server.process().Wait(30s);
        ASSERT_TRUE(code) << "still running under a limit of " << c.limit << " threads of " << threads;
        EXPECT_NE(*code, 0);
        const auto lines = server.process().Lines();
        const auto said = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("The service instance cannot go on and ends: ") != std::string::npos;
        });
        ASSERT_NE(said, lines.end()) << Joined(lines);
        const auto listened = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("Listening on port") != std::string::npos;
        });
        EXPECT_EQ(listened != lines.end(), c.listens) << Joined(lines);
    }
}

TEST(ServerProcess, CrashSignalIsReportedAndEndsWithFailure) {
    ServerProcess server(WithLimit(1, false));
    ASSERT_TRUE(server.listening());
    server.process().Signal(SIGSEGV);
    const auto code = server.process().Wait(5s);
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0);
    EXPECT_TRUE(server.process().WaitForLine("SH Suppressor", 2s));
}

}  // namespace
}  // namespace kv::test

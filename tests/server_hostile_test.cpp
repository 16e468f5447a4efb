// The service instance under peers that do not play by the rules: idle and dripping connections, half-open
// clients, download requests towards closed ports, forged burst numbers, a full descriptor table. Each
// test drives the real KorvelantServer with a scripted peer and checks against what it can see itself.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <set>
#include <thread>

#include "common/error_text.h"
#include "support/netns.h"
#include "support/poll_until.h"
#include "support/process_cpu.h"
#include "support/server_peer.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// The soft descriptor limit raised to the hard one: the tests below hold hundreds of connections.
void RaiseOwnDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// One TCP connection opened from a chosen source address or inside a network namespace.
class Peer {
  public:
    Peer() = default;
    explicit Peer(int fd) : fd_(fd) {}
    Peer(Peer&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Peer& operator=(Peer&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Peer() {
        if (fd_ >= 0) ::close(fd_);
    }

    static Peer From(const std::string& source, const std::string& host, std::uint16_t port) {
        sockaddr_storage src, dst;
        const socklen_t srcLen = LoopbackAddress(source, 0, src);
        const socklen_t dstLen = LoopbackAddress(host, port, dst);
        Peer p(::socket(dst.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (p.fd_ < 0 || ::bind(p.fd_, reinterpret_cast<sockaddr*>(&src), srcLen) != 0 ||
            ::connect(p.fd_, reinterpret_cast<sockaddr*>(&dst), dstLen) != 0)
            return Peer();
        return p;
    }
    static Peer In(const std::string& ns, const std::string& host, std::uint16_t port) {
        sockaddr_storage dst;
        const socklen_t dstLen = LoopbackAddress(host, port, dst);
        Peer p(SocketIn(ns, dst.ss_family, SOCK_STREAM));
        if (p.fd_ < 0 || ::connect(p.fd_, reinterpret_cast<sockaddr*>(&dst), dstLen) != 0) return Peer();
        return p;
    }

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool Send(std::span<const std::uint8_t> bytes) {
        return ok() &&
               ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool SendFrame(const Frame& frame) { return Send(frame); }

    // The next frame with this command within the time-out; other frames are skipped.
    std::optional<Frame> ReceiveFrameOf(std::uint8_t command, std::chrono::milliseconds timeout) {
        const auto until = Clock::now() + timeout;
        Frame f{};
        std::size_t have = 0;
        while (Readable(until)) {
            const ssize_t n = ::recv(fd_, f.data() + have, f.size() - have, 0);
            if (n <= 0) return std::nullopt;
            have += static_cast<std::size_t>(n);
            if (have < f.size()) continue;
            if (f[0] == command) return f;
            have = 0;
        }
        return std::nullopt;
    }
    // Reads and drops up to n bytes; returns how many arrived within the time-out.
    std::size_t Drain(std::size_t n, std::chrono::milliseconds timeout) {
        const auto until = Clock::now() + timeout;
        std::vector<std::uint8_t> buf(1 << 16);
        std::size_t have = 0;
        while (have < n && Readable(until)) {
            const ssize_t r = ::recv(fd_, buf.data(), std::min(buf.size(), n - have), 0);
            if (r <= 0) break;
            have += static_cast<std::size_t>(r);
        }
        return have;
    }
    // True once the server has closed the connection (end of stream or reset) within the time-out.
    bool WaitClosed(std::chrono::milliseconds timeout) {
        const auto until = Clock::now() + timeout;
        std::uint8_t sink[256];
        while (Readable(until)) {
            const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
            if (n <= 0) return true;
        }
        return false;
    }

  private:
    bool Readable(Clock::time_point until) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r > 0) return true;
            if (r == 0) return false;
            if (errno != EINTR) return false;
        }
    }
    int fd_ = -1;
};

Frame Hello(std::uint8_t command, std::uint32_t id, std::int32_t qos = 0) {
    TClientHello hello;
    hello.aCommand = command;
    hello.aGUID = id;
    hello.aQoSType = qos;
    return MakeFrame(hello);
}

// Control and data hello over peers made by `open`; the data hello is sent again on a new connection
// while the control hello may not have been handled yet (a bounded number of times).
template <typename Open>
bool Bind(Peer& control, Peer& data, std::uint32_t id, Open open, std::int32_t qos = 0) {
    control = open();
    if (!control.SendFrame(Hello(cmdControlHello, id, qos))) return false;
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::this_thread::sleep_for(100ms);
        data = open();
        if (!data.SendFrame(Hello(cmdDataHello, id))) return false;
        if (control.ReceiveFrameOf(cmdServerHello, 1500ms)) return true;
    }
    return false;
}

std::vector<pid_t> ThreadsOf(pid_t pid) {
    std::vector<pid_t> tids;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        tids.push_back(static_cast<pid_t>(std::stol(e.path().filename().string())));
    return tids;
}

// ---- 1. idle and dripping connections from one address do not lock out another -------------------

TEST(HostilePeers, IdleAndDrippingConnectionsOfOneAddressNeverLockOutAClient) {
    RaiseOwnDescriptorLimit();
    ServerProcess server(WithLimit(5, false));
    ASSERT_TRUE(server.listening());
    constexpr int kFlood = 500;
    std::atomic<bool> done{false};
    std::atomic<int> opened{0};
    // The flooder keeps 500 connections from 127.0.0.2 open, reopening what the server closes; every
    // other one drips a byte a second (never a whole hello). Bounded by the client run below.
    std::thread flooder([&] {
        std::vector<Peer> peers(kFlood);
        const auto until = Clock::now() + 150s;
        const std::uint8_t byte = 0x5A;
        for (int round = 0; !done && Clock::now() < until && round < 600; ++round) {
            for (int i = 0; i < kFlood && !done; ++i) {
                Peer& p = peers[static_cast<std::size_t>(i)];
                if (p.ok()) {
                    pollfd pfd{p.fd(), POLLIN, 0};
                    if (::poll(&pfd, 1, 0) > 0) p = Peer();  // closed by the server
                }
                if (!p.ok()) {
                    p = Peer::From("127.0.0.2", "127.0.0.1", server.port());
                    if (p.ok()) ++opened;
                }
                if (i % 2 == 1 && p.ok() && round % 4 == 0) p.Send(std::span(&byte, 1));
            }
            std::this_thread::sleep_for(250ms);
        }
    });
    // The flood is in place before the client starts.
    EXPECT_TRUE(PollUntil([&] { return opened >= kFlood; }, 10s, "the flood in place", 50ms));

    TempDir home("kvclient");
    ChildProcess client(BinDir() + "/KorvelantClient",
                        {"-c", "127.0.0.1", "-p", std::to_string(server.port()), "-w", "-x", "5"},
                        {{"HOME", home.str()}, {"XDG_DATA_HOME", (home.path() / ".local/share").string()}});
    const auto code = client.Wait(120s);
    done = true;
    flooder.join();
    std::string lines;
    for (const auto& l : client.Lines()) lines += l + "\n";
    EXPECT_GE(opened.load(), kFlood);
    ASSERT_EQ(code, 0) << lines;
    EXPECT_EQ(client.CountLines("Performed 5 test cycles."), 1u) << lines;
    EXPECT_EQ(fs::file_size(home.path() / ".local/share/Korvelant/db.bin"), 5u * 108u);
}

// The hello deadline that runs from accept whatever bytes arrive, and the 8 s a control hello waits for
// its data hello, are tested on a held clock beside the service (ServerOnAHeldClock): the real lengths,
// without waiting them out.

// ---- 2. half-open hellos that reopen at once take no slot -----------------------------------------

TEST(HostilePeers, HalfOpenHelloLoopsFromOneAddressDoNotKeepAnotherClientOut) {
    ServerProcess server(WithLimit(5, true));
    ASSERT_TRUE(server.listening());
    constexpr int kLoops = 5;
    std::atomic<bool> done{false};
    std::atomic<int> hellos{0};
    // Each loop sends a control hello from 127.0.0.2 and reopens as soon as the server closes it: with a
    // slot taken per control hello, five of them kept a server at five clients full for good.
    std::vector<std::thread> loops;
    for (int i = 0; i < kLoops; ++i) {
        loops.emplace_back([&, i] {
            const auto until = Clock::now() + 90s;
            for (std::uint32_t n = 0; !done && Clock::now() < until && n < 200; ++n) {
                Peer p = Peer::From("127.0.0.2", "127.0.0.1", server.port());
                if (!p.SendFrame(
                        Hello(cmdControlHello, 0x3500'0000u + static_cast<std::uint32_t>(i) * 1000 + n)))
                    continue;
                ++hellos;
                while (!done && !p.WaitClosed(200ms) && Clock::now() < until) {
                }
            }
        });
    }
    // Every loop has gone round once (each close is the 8 s rule's), so all five reopen at once from now.
    const auto roundDone = [&] {
        return server.process().CountLines("No data connection in time") >= static_cast<std::size_t>(kLoops);
    };
    EXPECT_TRUE(PollUntil(roundDone, 30s, "every loop closed once by the 8 s rule", 50ms));
    int served = 0;
    constexpr int kClients = 6;
    for (std::uint32_t i = 0; i < kClients; ++i) {
        TestClient client("127.0.0.1", server.port(), 0x3600 + i);
        if (client.Handshake() && client.Ping()) ++served;
    }
    done = true;
    for (auto& t : loops) t.join();
    std::cout << "control hellos of the loops: " << hellos.load() << ", clients served: " << served << " of "
              << kClients << "\n";
    EXPECT_EQ(served, kClients);
    EXPECT_EQ(server.process().CountLines("Refused: no free client slot"), 0u);
}

// ---- 3. a full room of connections without a hello drops its oldest, never the newcomer -----------

TEST(HostilePeers, AFullRoomDropsItsOldestNotTheNewcomerAboutToSayItsHello) {
    RaiseOwnDescriptorLimit();
    // The room is what the server can hold beside its bound clients under an open-file limit of 196: the
    // reserve and the UDP readers, which grow with the cores, take their part, so the test finds it.
    ServerOptions options = WithLimit(1, false);
    options.launcher = {"/usr/bin/prlimit", "--nofile=196:196"};
    ServerProcess server(options);
    ASSERT_TRUE(server.listening());
    const pid_t pid = server.process().pid();
    const auto descriptors = [pid] {
        std::size_t n = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
             !ec && it != fs::directory_iterator(); it.increment(ec))
            ++n;
        return n;
    };
    // Start-up may still hold a descriptor it is about to close: wait until two looks agree.
    std::size_t idle = descriptors();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(50ms);
        const std::size_t again = descriptors();
        if (again == idle) break;
        idle = again;
    }
    // Connections from addresses of their own, none of them saying anything: every address holds as many
    // as the others, so only age tells them apart.
    std::vector<Peer> flood;
    int next = 2;
    const auto open = [&] {
        flood.push_back(Peer::From("127.0.0." + std::to_string(next++), "127.0.0.1", server.port()));
        return flood.back().ok();
    };
    const auto closedFlood = [&] {
        int n = 0;
        for (auto& p : flood) {
            pollfd pfd{p.fd(), POLLIN, 0};
            if (::poll(&pfd, 1, 0) > 0) ++n;
        }
        return n;
    };
    // Fill the room one connection at a time, each held (its socket and its wake-up descriptor) before
    // the next; the first that makes an older one go shows the room full. A loaded machine runs the
    // accepting thread late: the bound is generous.
    while (closedFlood() == 0 && next < 200) {
        ASSERT_TRUE(open());
        const std::size_t held = flood.size();
        ASSERT_TRUE(PollUntil([&] { return descriptors() >= idle + 2 * held || closedFlood() > 0; }, 30s,
                              "the connection held"));
    }
    // A descriptor the server holds for a moment can make one look early, and a dropped connection still
    // on its way out counts against the room, so more than one may have gone.
    const int gone = closedFlood();
    ASSERT_GE(gone, 1) << "the room never filled";
    const int room = static_cast<int>(flood.size()) - gone;
    std::cout << "room for " << room << " connections\n";
    EXPECT_GE(room, 16);
    // The newcomer from 127.0.0.1, the address that sorts first as text, makes one flood connection go;
    // ten more flood connections after it each make another go.
    Peer newcomer = Peer::From("127.0.0.1", "127.0.0.1", server.port());
    ASSERT_TRUE(newcomer.ok());
    constexpr int kMore = 10;
    for (int i = 0; i < kMore; ++i) ASSERT_TRUE(open());
    static_cast<void>(
        PollUntil([&] { return closedFlood() >= gone + kMore + 1; }, 10s, "the flood connections closed"));
    std::cout << "flood connections closed: " << closedFlood() << "\n";
    EXPECT_GE(closedFlood(), gone + kMore);
    pollfd oldest{flood.front().fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&oldest, 1, 0), 1) << "the oldest connection stayed";
    pollfd pfd{newcomer.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 0), 0) << "the newcomer was dropped";
    // And it is served: its hello binds, and its data connection, let in over the full room as the partner
    // of a waiting control connection, takes the one slot.
    ASSERT_TRUE(newcomer.SendFrame(Hello(cmdControlHello, 0x3701)));
    Peer data = Peer::From("127.0.0.1", "127.0.0.1", server.port());
    ASSERT_TRUE(data.SendFrame(Hello(cmdDataHello, 0x3701)));
    EXPECT_TRUE(newcomer.ReceiveFrameOf(cmdServerHello, 10s).has_value()) << [&] {
        std::string said;
        for (const auto& l : server.process().Lines()) said += l + "\n";
        return said;
    }();
}

// ---- 4. no amplification: a burst to a closed port ends, and one burst per window ----------------

TEST(HostilePeers, DownloadBurstToAClosedPortEndsAtOnce) {
    KV_SKIP_WITHOUT_NETNS();
    NetnsLink link;
    TempDir home("kvserver");
    const std::uint16_t port = 32500;
    auto server = link.Start(
        link.b(), BinDir() + "/KorvelantServer", {std::to_string(port), "service", "debug", "maxcli2"},
        {{"HOME", home.str()}, {"XDG_DATA_HOME", (home.path() / ".local/share").string()}});
    ASSERT_TRUE(server->WaitForLine("Listening on port", 10s));
    constexpr int kClosedPort = 40999;  // nothing listens on it in A
    link.CountPort(link.a(), "udp", kClosedPort, "towardsClosed");
    Peer control, data;
    ASSERT_TRUE(Bind(control, data, 0x3101, [&] { return Peer::In(link.a(), link.addressB(), port); }));
    TClientSendUDP req;
    req.aPort = kClosedPort;
    req.aSize = 1300;
    req.aLimitRateBitSec = 0;  // unpaced: as much as the link takes for 1.35 s
    ASSERT_TRUE(control.SendFrame(MakeFrame(req)));
    ASSERT_TRUE(server->WaitForLine("UDPSender Ex: ", 10s));
    // Within the window a second request is not served at all.
    ASSERT_TRUE(control.SendFrame(MakeFrame(req)));
    ASSERT_TRUE(server->WaitForLine("previous burst's window", 10s));
    const NftCounter c = link.Counter(link.a(), "towardsClosed");
    std::cout << "datagrams towards the closed port: " << c.packets << " (" << c.bytes << " bytes)\n";
    EXPECT_GT(c.packets, 0u);
    EXPECT_LE(c.packets, 10u);
}

// ---- 5. a full descriptor table makes accept pause, not spin -------------------------------------

TEST(HostilePeers, AcceptBacksOffOnAFullDescriptorTable) {
    RaiseOwnDescriptorLimit();
    ServerProcess server(WithLimit(2, true));
    ASSERT_TRUE(server.listening());
    const pid_t pid = server.process().pid();
    // Descriptor numbers in use: the kernel hands out the lowest free one and the limit caps the number.
    const auto descriptorsOf = [pid] {
        std::set<int> numbers;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
            numbers.insert(std::stoi(e.path().filename().string()));
        return numbers;
    };
    // Start-up may still hold a descriptor it is about to close: wait until two looks agree.
    std::set<int> idle = descriptorsOf();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(50ms);
        const std::set<int> again = descriptorsOf();
        if (again == idle) break;
        idle = again;
    }
    ASSERT_FALSE(idle.empty());
    // Room for exactly one more whole connection (its socket and its wake-up descriptor): the limit sits
    // just above the two lowest free numbers, set on the running server, so accept itself then runs into
    // EMFILE while connections wait in the queue. Descriptors above the limit stay open.
    std::vector<int> room;
    for (int n = 0; room.size() < 2; ++n)
        if (idle.count(n) == 0) room.push_back(n);
    const rlimit cap{static_cast<rlim_t>(room[1]) + 1, static_cast<rlim_t>(room[1]) + 1};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &cap, nullptr), 0) << ErrorText(errno);
    const auto tableFull = [&] {
        const std::set<int> now = descriptorsOf();
        return now.count(room[0]) == 1 && now.count(room[1]) == 1;
    };
    std::vector<Peer> queued;
    for (int i = 0; i < 20; ++i) queued.push_back(Peer::From("127.0.0.1", "127.0.0.1", server.port()));
    // The first connection takes the last descriptors; from then on accept meets a full table.
    ASSERT_TRUE(PollUntil(tableFull, 10s, "the descriptor table full"));
    ASSERT_TRUE(server.process().WaitForLine("Accept paused", 10s));
    // A window to measure over, not a wait for an event: a spinning accept shows as CPU time in it.
    const double before = CpuSecondsOf(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(3s);
    const double used = CpuSecondsOf(pid) - before;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::cout << "server CPU while accept has no descriptor: " << used << " s in " << wall << " s\n";
    EXPECT_LT(used / wall, 0.3);  // a spinning accept thread takes a whole core
    EXPECT_TRUE(tableFull());     // the connection it holds was never given up
    EXPECT_FALSE(server.process().Wait(0ms).has_value());
}

// ---- 6. work a peer drives runs at normal priority ------------------------------------------------

TEST(HostilePeers, DownloadsAndBurstsRunAtNormalPriority) {
    ServerProcess server(WithLimit(2, false));
    ASSERT_TRUE(server.listening());
    TestClient client("127.0.0.1", server.port(), 0x3201);
    ASSERT_TRUE(client.Handshake());
    const auto allNormal = [&] {
        for (pid_t tid : ThreadsOf(server.process().pid())) {
            const int policy = ::sched_getscheduler(tid);
            if (policy != -1 && policy != SCHED_OTHER) return false;
        }
        return true;
    };
    ASSERT_TRUE(client.RequestDownload(50'000'000, 200));  // about 2 s at 200 Mbit/s
    ASSERT_GT(client.data.Drain(1'000'000, 10s), 0u);
    EXPECT_TRUE(allNormal()) << "during a download";
    client.data.Drain(49'000'000, 30s);
    UdpPeer udp("127.0.0.1");
    ASSERT_TRUE(client.RequestUDP(udp.port(), 1000, 50));
    ASSERT_TRUE(udp.Receive(5s).has_value());
    EXPECT_TRUE(allNormal()) << "during a UDP download burst";
}

// ---- 7. a forged burst number does not stop later uploads being measured --------------------------

TEST(HostilePeers, ForgedFarBurstNumberLeavesLaterUploadsMeasured) {
    ServerProcess server(WithLimit(2, false));
    ASSERT_TRUE(server.listening());
    TestClient client("127.0.0.1", server.port(), 0x3301);
    ASSERT_TRUE(client.Handshake());
    UdpPeer udp("127.0.0.1");
    std::vector<std::uint8_t> datagram(1000, 0);
    const auto send = [&](std::int32_t batch, std::int32_t seq) {
        TUDPPayloadHeader h;
        h.aGUID = client.id();
        h.aBatch = batch;
        h.aSeqInBatch = seq;
        h.aPurpose = PurposeThroughput;
        h.encode(ByteSpan(datagram.data(), TUDPPayloadHeader::kSize));
        udp.SendTo("127.0.0.1", server.port(), datagram);
    };
    send(INT32_MAX, 60);  // one datagram with the client's identifier and address, from anyone
    // Two real bursts after it, each measured and reported (a ping between them, as in a real cycle).
    for (std::int32_t batch = 1; batch <= 2; ++batch) {
        SCOPED_TRACE(batch);
        ASSERT_TRUE(client.Ping().has_value());
        for (int seq = 50; seq < 250; ++seq) send(batch, seq);
        const auto report = client.control.ReceiveFrameOf(cmdUDPReport, 10s);
        ASSERT_TRUE(report.has_value()) << "a real burst went unmeasured";
        EXPECT_GT(TUDPReport::decode(*report).LastUDPSpeed, 0.0);
    }
}

// ---- 8. every accepted socket of a client carries its traffic class ------------------------------

TEST(HostilePeers, DataConnectionCarriesTheClientsTrafficClass) {
    KV_SKIP_WITHOUT_NETNS();
    NetnsLink link;
    TempDir home("kvserver");
    const std::uint16_t port = 32500;
    auto server =
        link.Start(link.b(), BinDir() + "/KorvelantServer", {std::to_string(port), "service", "maxcli2"},
                   {{"HOME", home.str()}, {"XDG_DATA_HOME", (home.path() / ".local/share").string()}});
    ASSERT_TRUE(server->WaitForLine("Listening on port", 10s));
    // Segments with payload from the server (a bare ACK is 52 bytes with time stamps): all of them, and
    // those marked with DSCP 46 (Voice, class code 4).
    const std::string fromServer =
        "ip saddr " + link.addressB() + " tcp sport " + std::to_string(port) + " ip length > 64";
    link.AddRule(link.a(), "input", fromServer, "payload", "");
    link.AddRule(link.a(), "input", fromServer + " ip dscp ef", "marked", "");
    Peer control, data;
    ASSERT_TRUE(Bind(
        control, data, 0x3401, [&] { return Peer::In(link.a(), link.addressB(), port); }, 4));
    TClientSendTCP req;
    req.aChunckSize = 4'000'000;
    ASSERT_TRUE(control.SendFrame(MakeFrame(req)));
    ASSERT_EQ(data.Drain(4'000'000, 20s), 4'000'000u);
    const NftCounter all = link.Counter(link.a(), "payload");
    const NftCounter marked = link.Counter(link.a(), "marked");
    std::cout << "server segments with payload: " << all.packets << ", marked: " << marked.packets << "\n";
    EXPECT_GT(all.packets, 10u);
    EXPECT_EQ(marked.packets, all.packets);
}

}  // namespace
}  // namespace kv::test

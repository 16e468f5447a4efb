// Crowds of real console clients arriving together at the service instance, from one address and from
// many, with hello storms beside them: every client is served or told that the server is busy (and then
// served when it retries), never shut out in silence. Many addresses and IPv6 /64s live in a network
// namespace of the test's own, with the server and the clients inside.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "support/client_home.h"
#include "support/netns.h"
#include "support/poll_until.h"
#include "support/server_peer.h"

namespace kv::test {
namespace {

constexpr const char* kServed = "Performed 1 test cycles.";
constexpr const char* kBusy = "Server busy: too many clients.";
const std::vector<std::string> kShutOut = {"Connection to server lost.", "closed by timeout"};

// Holds every program started through it until Release: each waits for a shared lock on a file the test
// holds exclusively and then becomes the program (the same process), so a crowd starts within
// milliseconds of the release rather than over the seconds it takes to spawn it.
class StartGate {
  public:
    StartGate() {
        fd_ = ::open(path().c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        struct stat st {};
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0 || ::fstat(fd_, &st) != 0)
            throw std::runtime_error("cannot hold the start gate");
        inode_ = ":" + std::to_string(st.st_ino) + " ";
    }
    ~StartGate() { ::close(fd_); }

    // The shell that waits at the gate, then runs `program` with `args`.
    std::vector<std::string> Wrap(const std::string& program, const std::vector<std::string>& args) const {
        std::vector<std::string> all{"-c", "exec 9<\"$0\" && flock -s 9 && exec \"$@\"", path(), program};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    ::testing::AssertionResult Waiting(std::size_t n) const {
        return PollUntil([&] { return Waiters() >= n; }, 120s, std::to_string(n) + " clients at the gate",
                         50ms);
    }
    void Release() { ::flock(fd_, LOCK_UN); }

  private:
    std::string path() const { return (dir_.path() / "go").string(); }
    std::size_t Waiters() const {
        std::ifstream locks("/proc/locks");
        std::size_t n = 0;
        for (std::string line; std::getline(locks, line);)
            n += line.find("->") != std::string::npos && line.find(inode_) != std::string::npos;
        return n;
    }

    TempDir dir_{"kvgate"};
    int fd_ = -1;
    std::string inode_;
};

// Where the server and its clients run: this machine's loopback, or a namespace with addresses of its own.
class Site {
  public:
    Site() = default;
    explicit Site(std::unique_ptr<NetnsLink> link) : link_(std::move(link)) {}

    bool inNamespace() const { return link_ != nullptr; }
    const std::string& ns() const { return link_->b(); }
    void AddAddress(const std::string& address) {
        const bool v6 = address.find(':') != std::string::npos;
        MustRun({"ip", "netns", "exec", ns(), "ip", v6 ? "-6" : "-4", "addr", "add",
                 address + (v6 ? "/128" : "/32"), "dev", "lo"});
    }
    std::unique_ptr<ChildProcess> Start(const std::string& program, const std::vector<std::string>& args,
                                        const std::map<std::string, std::string>& env,
                                        const std::vector<std::string>& launcher = {}) const {
        std::vector<std::string> all = launcher;
        all.push_back(program);
        all.insert(all.end(), args.begin(), args.end());
        const std::string first = all.front();
        all.erase(all.begin());
        if (link_) return link_->Start(ns(), first, all, env);
        return std::make_unique<ChildProcess>(first, all, env);
    }
    NetnsLink& link() { return *link_; }

  private:
    std::unique_ptr<NetnsLink> link_;
};

// The service instance at a site, on `port`, with debug lines.
struct Service {
    Service(Site& site, std::uint16_t port, int limit, const std::vector<std::string>& launcher = {}) {
        const std::map<std::string, std::string> env{{"HOME", home.str()},
                                                     {"XDG_DATA_HOME", (home.path() / "share").string()}};
        process = site.Start(BinDir() + "/KorvelantServer",
                             {std::to_string(port), "service", "debug", "maxcli" + std::to_string(limit)},
                             env, launcher);
        listening = process->WaitForAnyLine({"Listening on port", "Cannot start listening"}, 30s)
                        .value_or("")
                        .find("Listening on port") != std::string::npos;
    }
    TempDir home{"kvserver"};
    std::unique_ptr<ChildProcess> process;
    bool listening = false;
};

// What the server's debug lines say of refusals and closes, for a failure's message.
std::string ServerSays(const ChildProcess& server) {
    std::string said;
    for (const auto& line : server.Lines())
        if (line.find("Refused") != std::string::npos ||
            line.find("No data connection") != std::string::npos ||
            line.find("Accept paused") != std::string::npos || line.find("No related") != std::string::npos ||
            line.find("connected from") != std::string::npos ||
            line.find("disconnected") != std::string::npos)
            said += line + "\n";
    return "the server said:\n" + said;
}

// How a crowd's clients ended, each counted once: served (its cycle performed, perhaps after being told
// busy), told busy and gone, or shut out (lost, timed out, neither served nor told).
struct CrowdOutcome {
    int served = 0;
    int toldBusy = 0;  // said "Server busy" at least once, served later or not
    int shutOut = 0;
    std::string firstShutOut;  // that client's output
    double seconds = 0;
};

// `hosts[i]` is the address client i connects to (its source address too, in a namespace). One TCP
// cycle each; with reconnection off a client told busy ends.
CrowdOutcome RunCrowd(Site& site, std::uint16_t port, const std::vector<std::string>& hosts, bool reconnect,
                      std::chrono::seconds bound) {
    StartGate gate;
    std::vector<std::unique_ptr<ClientHome>> homes;
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (const auto& host : hosts) {
        homes.push_back(std::make_unique<ClientHome>());
        homes.back()->WriteSettings(reconnect ? R"({"reconn":true})" : R"({"reconn":false})");
        const std::vector<std::string> args{"-c", host, "-p", std::to_string(port), "-w", "-x",
                                            "1",  "-r", "t"};
        clients.push_back(site.Start("/bin/sh", gate.Wrap(ClientProgram(), args), homes.back()->env()));
    }
    CrowdOutcome outcome;
    if (!gate.Waiting(hosts.size())) {
        outcome.shutOut = static_cast<int>(hosts.size());
        outcome.firstShutOut = "the crowd never gathered";
        return outcome;
    }
    const auto start = Clock::now();
    gate.Release();
    for (auto& c : clients)
        c->Wait(std::chrono::duration_cast<std::chrono::milliseconds>(start + bound - Clock::now()));
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& c : clients) {
        const bool served = c->CountLines(kServed) == 1;
        const bool busy = c->CountLines(kBusy) > 0;
        bool lost = !served && !busy;
        for (const auto& text : kShutOut) lost = lost || c->CountLines(text) > 0;
        outcome.served += served;
        outcome.toldBusy += busy;
        if (lost && outcome.shutOut++ == 0) outcome.firstShutOut = Joined(c->Lines());
    }
    return outcome;
}

std::string Address4(int n) {
    return "10.88." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
}

// ---- a crowd arriving together ------------------------------------------------------------------------

// With a share's room at max(32, twice the limit) and the room at twice the limit + 64, a crowd's waiting
// control connections filled it and the data connections were closed at accept: 100 clients of one
// address at limit 5 gave 5 served, 12 told busy and 83 "Connection to server lost.".
TEST(ServerCrowd, AClientOfACrowdIsServedOrToldTheServerIsBusy) {
    struct Case {
        const char* name;
        int clients;
        int limit;
        bool manyAddresses;
    } cases[] = {
        {"40 of one address at limit 1", 40, 1, false},
        {"100 of one address at limit 5", 100, 5, false},
        {"100 of 100 addresses at limit 5", 100, 5, true},
        {"40 of 40 addresses at limit 250", 40, 250, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.manyAddresses && !NetnsUnavailableReason().empty()) {
            std::cout << c.name << ": skipped, " << NetnsUnavailableReason() << "\n";
            continue;
        }
        Site site = c.manyAddresses ? Site(std::make_unique<NetnsLink>()) : Site();
        std::vector<std::string> hosts;
        for (int i = 0; i < c.clients; ++i) {
            hosts.push_back(c.manyAddresses ? Address4(i) : "127.0.0.1");
            if (c.manyAddresses) site.AddAddress(hosts.back());
        }
        const std::uint16_t port = site.inNamespace() ? 32500 : FreePort();
        Service server(site, port, c.limit);
        ASSERT_TRUE(server.listening);
        const CrowdOutcome o = RunCrowd(site, port, hosts, false, 120s);
        std::cout << c.name << ": " << o.served << " served, " << o.toldBusy << " told busy, " << o.shutOut
                  << " shut out of " << c.clients << " in " << o.seconds << " s\n";
        EXPECT_EQ(o.shutOut, 0) << o.firstShutOut;
        EXPECT_EQ(o.served + o.toldBusy, c.clients);
        EXPECT_GE(o.served, std::min(c.limit, c.clients));
    }
}

// Told busy, a client with reconnection on tries again every 3 s until it is served.
TEST(ServerCrowd, ClientsToldBusyAreServedWhenTheyTryAgain) {
    Site site;
    const std::uint16_t port = FreePort();
    Service server(site, port, 4);
    ASSERT_TRUE(server.listening);
    const CrowdOutcome o = RunCrowd(site, port, std::vector<std::string>(8, "127.0.0.1"), true, 120s);
    std::cout << o.served << " served, " << o.toldBusy << " told busy first, " << o.shutOut
              << " shut out of 8 in " << o.seconds << " s\n";
    EXPECT_EQ(o.served, 8) << o.firstShutOut;
    EXPECT_GE(o.toldBusy, 1);
}

// ---- hello storms beside real clients ----------------------------------------------------------------

// Control hellos from a few addresses, reopened as the server closes them, never followed by a data
// hello: each waited in the room until its data deadline, and they filled it (0 of 3 real clients clean
// at limit 5, from three addresses or three IPv6 /64s).
TEST(ServerCrowd, AHelloStormFromAFewSharesLeavesRealClientsServed) {
    KV_SKIP_WITHOUT_NETNS();
    struct Case {
        const char* name;
        std::vector<std::string> storm;  // one source address per share
        std::string clientAddress;
    } cases[] = {
        {"three IPv4 addresses", {"10.89.0.1", "10.89.0.2", "10.89.0.3"}, "10.88.0.1"},
        {"three IPv6 /64s", {"fd89:0:0:1::1", "fd89:0:0:2::1", "fd89:0:0:3::1"}, "fd88::1"},
    };
    constexpr int kPerShare = 40;
    constexpr int kClients = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Site site(std::make_unique<NetnsLink>());
        for (const auto& a : c.storm) site.AddAddress(a);
        site.AddAddress(c.clientAddress);
        const std::uint16_t port = 32500;
        Service server(site, port, 5);
        ASSERT_TRUE(server.listening);
        std::atomic<bool> done{false};
        std::atomic<int> hellos{0};
        std::vector<std::thread> storms;
        for (std::size_t s = 0; s < c.storm.size(); ++s) {
            storms.emplace_back([&, s] {
                const std::string& source = c.storm[s];
                std::vector<int> fds(kPerShare, -1);
                std::uint32_t id = 0x5100'0000u + static_cast<std::uint32_t>(s) * 0x10'0000u;
                const auto open = [&](int& fd) {
                    sockaddr_storage src, dst;
                    const socklen_t srcLen = LoopbackAddress(source, 0, src);
                    const socklen_t dstLen = LoopbackAddress(source, port, dst);
                    fd = SocketIn(site.ns(), dst.ss_family, SOCK_STREAM);
                    const Frame hello = HelloFrame(cmdControlHello, ++id);
                    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&src), srcLen) != 0 ||
                        ::connect(fd, reinterpret_cast<sockaddr*>(&dst), dstLen) != 0 ||
                        ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) !=
                            static_cast<ssize_t>(hello.size())) {
                        if (fd >= 0) ::close(fd);
                        fd = -1;
                        return;
                    }
                    ++hellos;
                };
                const auto until = Clock::now() + 150s;
                for (int round = 0; !done && Clock::now() < until && round < 3000; ++round) {
                    for (int& fd : fds) {
                        pollfd p{fd, POLLIN, 0};
                        if (fd >= 0 && ::poll(&p, 1, 0) > 0) {  // closed by the server (or refused)
                            ::close(fd);
                            fd = -1;
                        }
                        if (fd < 0) open(fd);
                    }
                    std::this_thread::sleep_for(50ms);
                }
                for (int fd : fds)
                    if (fd >= 0) ::close(fd);
            });
        }
        const bool stormUp = PollUntil([&] { return hellos >= kPerShare * static_cast<int>(c.storm.size()); },
                                       30s, "the storm's connections open", 20ms);
        const CrowdOutcome o =
            stormUp ? RunCrowd(site, port, std::vector<std::string>(kClients, c.clientAddress), false, 120s)
                    : CrowdOutcome{};
        done = true;
        for (auto& t : storms) t.join();
        std::cout << c.name << ": storm control hellos " << hellos.load() << ", real clients " << o.served
                  << " served of " << kClients << "\n";
        ASSERT_TRUE(stormUp);
        EXPECT_EQ(o.served, kClients) << o.firstShutOut;
    }
}

// ---- a data connection that needs three SYN retransmissions ---------------------------------------------

// The first three SYNs of the data connection dropped (it opens 200 ms after the control connection, and
// Linux resends a SYN after 1 s each for the first few where tcp_syn_linear_timeouts is set, else after 1,
// 2 and 4 s): its hello comes 3.2 s (or 7.2 s) after the control hello, past the 3 s the server waited,
// and the client lost its session.
TEST(ServerCrowd, ADataConnectionWhoseFirstSynsAreLostStillJoinsItsClient) {
    KV_SKIP_WITHOUT_NETNS();
    Site site(std::make_unique<NetnsLink>());
    const std::uint16_t port = 32500;
    const std::string syn = "tcp dport " + std::to_string(port) + " tcp flags & (syn | ack) == syn";
    // A SYN is 60 bytes: the first (the control connection's) passes, the next three are dropped.
    site.link().AddRule(site.ns(), "input", syn + " quota until 90 bytes", "controlSyn", "accept");
    site.link().AddRule(site.ns(), "input", syn + " quota until 210 bytes", "droppedSyn", "drop");
    Service server(site, port, 2);
    ASSERT_TRUE(server.listening);
    ClientHome home;
    home.WriteSettings(R"({"reconn":false})");
    auto client =
        site.Start(ClientProgram(),
                   {"-c", "127.0.0.1", "-p", std::to_string(port), "-w", "-x", "1", "-r", "t"}, home.env());
    const auto code = client->Wait(60s);
    std::cout << "SYNs dropped: " << site.link().Counter(site.ns(), "droppedSyn").packets << "\n";
    EXPECT_EQ(site.link().Counter(site.ns(), "droppedSyn").packets, 3u);
    ASSERT_EQ(code, 0) << Joined(client->Lines());
    EXPECT_EQ(client->CountLines(kServed), 1u);
}

// ---- a client limit the descriptors cannot hold ------------------------------------------------------

// Under an open-file limit of 164 the server holds a few dozen connections; a limit of 250 let more clients
// in than it could hold, and they were closed at accept in silence. The limit is lowered at start, and a
// crowd is served or told busy.
TEST(ServerCrowd, AClientLimitAboveWhatTheDescriptorsHoldIsLoweredAndSaid) {
    Site site;
    const std::uint16_t port = FreePort();
    Service server(site, port, 250, {"/usr/bin/prlimit", "--nofile=164:164"});
    ASSERT_TRUE(server.listening);
    // The limit left depends on the cores, whose UDP readers take descriptors of their own.
    const auto lowered = server.process->WaitForLine("Client limit 250 lowered to ", 1s);
    ASSERT_TRUE(lowered) << ServerSays(*server.process);
    EXPECT_NE(lowered->find(": the open-file limit leaves room for "), std::string::npos) << *lowered;
    EXPECT_NE(lowered->find(" connections, two a client"), std::string::npos) << *lowered;
    const CrowdOutcome o = RunCrowd(site, port, std::vector<std::string>(40, "127.0.0.1"), false, 120s);
    std::cout << o.served << " served, " << o.toldBusy << " told busy, " << o.shutOut << " shut out of 40 in "
              << o.seconds << " s\n";
    EXPECT_EQ(o.shutOut, 0) << o.firstShutOut << ServerSays(*server.process);
    EXPECT_EQ(o.served + o.toldBusy, 40);
    EXPECT_GE(o.served, 1);
}

}  // namespace
}  // namespace kv::test

// Network namespaces for tests: two namespaces joined by a veth link, optionally shaped to a rate and
// delayed by kv_delay_relay, with nftables counters and drops, and programs started inside. Needs root,
// iproute2 and nftables; KV_SKIP_WITHOUT_NETNS() skips a test with the reason where they are missing.
// Header-only.
//
//   TEST(Path, Upload) {
//       KV_SKIP_WITHOUT_NETNS();
//       kv::test::NetnsLinkOptions o;
//       o.rateMbit = 300;
//       o.delayUs = 10'000;                                                  // 20 ms round trip
//       kv::test::NetnsLink link(o);
//       auto server = link.Start(link.b(), BinDir() + "/KorvelantServer", {"32500", "service"});
//       link.CountPort(link.b(), "udp", 32500, "udpIn");                     // counts arrivals in B
//       link.DropPort(link.b(), "udp", 32500, "lost", DropRule::EveryNth(10)); // drops every tenth
//       ... traffic from link.a() to link.addressB() ...
//       EXPECT_EQ(link.Counter(link.b(), "udpIn").packets, 100u);
//   }
//
// Topology. Without delay or jitter: namespace A (interface "kva", 10.77.0.1/24, fd77::1/64) and B ("kvb",
// 10.77.0.2/24, fd77::2/64) on one veth pair, each side shaped on its way out. With a delay or jitter (or
// `relay`): A <veth> R <veth> B, where kv_delay_relay bridges R's two ends and holds every frame for
// delayUs plus a uniform 0..jitterUs in each direction; the shaping then sits on R's two exits, as at a
// router. Names carry the test's pid and a sequence number, so parallel tests never meet; namespaces a dead
// test left behind are removed by the next one. The destructor stops the relay and deletes the
// namespaces: destroy programs running inside first (declare the link before them).
//
// With `relayLog` set, the relay writes one line per UDP frame of `relayLogPort` (0: of any port; see
// delay_relay.cpp):
// its direction ("ab" from A to B), arrival stamp, time held and the first 32 payload bytes in hex.
// RelayLog() parses the file.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace kv::test {

struct CommandResult {
    int code = -1;
    std::string output;
};

inline std::string FindTool(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = std::string(dir) + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// Runs a command to its end (at most 30 s) and returns its exit code and combined output.
inline CommandResult RunCommand(const std::vector<std::string>& argv) {
    CommandResult r;
    if (argv.empty()) return r;
    const std::string program = argv[0].find('/') == std::string::npos ? FindTool(argv[0]) : argv[0];
    if (program.empty()) {
        r.output = argv[0] + ": not found";
        return r;
    }
    ChildProcess child(program, std::vector<std::string>(argv.begin() + 1, argv.end()));
    r.code = child.Wait(std::chrono::seconds(30)).value_or(-1);
    child.WaitForLine("\x01", std::chrono::seconds(2));  // until the output is closed
    for (const auto& line : child.Lines()) r.output += line + "\n";
    return r;
}

// Runs a command and throws with its output when it fails.
inline std::string MustRun(const std::vector<std::string>& argv) {
    const CommandResult r = RunCommand(argv);
    if (r.code != 0) {
        std::string line;
        for (const auto& a : argv) line += a + " ";
        throw std::runtime_error(line + "failed (" + std::to_string(r.code) + "): " + r.output);
    }
    return r.output;
}

// Where kv_delay_relay is: KV_RELAY, else beside this executable, else in the build's tests folder.
inline std::string RelayPath() {
    if (const char* p = std::getenv("KV_RELAY"); p != nullptr && *p != '\0') return p;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    for (const auto& candidate : {self / "kv_delay_relay", self.parent_path() / "tests" / "kv_delay_relay"})
        if (std::filesystem::exists(candidate, ec)) return candidate.string();
    return {};
}

// Removes namespaces that tests of processes no longer running left behind.
inline void RemoveStaleNamespaces() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("kvt", 0) != 0) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + 3));
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) RunCommand({"ip", "netns", "del", name});
    }
}

// Why namespace tests cannot run on this machine; empty when they can.
inline std::string NetnsUnavailableReason() {
    static const std::string reason = []() -> std::string {
        if (::geteuid() != 0) return "network namespace tests need root";
        for (const char* tool : {"ip", "tc", "nft"})
            if (FindTool(tool).empty()) return std::string("network namespace tests need ") + tool;
        if (RelayPath().empty()) return "kv_delay_relay is not built";
        const std::string probe = "kvt" + std::to_string(::getpid()) + "probe";
        const CommandResult add = RunCommand({"ip", "netns", "add", probe});
        if (add.code != 0) return "cannot create a network namespace: " + add.output;
        // Entering one needs a mount namespace of our own with "/" a mount point (not so in a bare chroot).
        const CommandResult enter = RunCommand({"ip", "netns", "exec", probe, "true"});
        RunCommand({"ip", "netns", "del", probe});
        if (enter.code != 0) return "cannot enter a network namespace: " + enter.output;
        RemoveStaleNamespaces();
        return {};
    }();
    return reason;
}

// A socket of the namespace `ns`, opened by a short-lived thread that enters it: the socket stays in that
// namespace whichever thread uses it, so a test can talk from inside without a helper program. -1 on error.
inline int SocketIn(const std::string& ns, int domain, int type, int protocol = 0) {
    int fd = -1;
    std::thread([&] {
        const int nsFd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0) return;
        if (::setns(nsFd, CLONE_NEWNET) == 0) fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
        ::close(nsFd);
    }).join();
    return fd;
}

#define KV_SKIP_WITHOUT_NETNS()                                                                             \
    do {                                                                                                    \
        if (const std::string kvNetnsReason = ::kv::test::NetnsUnavailableReason(); !kvNetnsReason.empty()) \
            GTEST_SKIP() << kvNetnsReason;                                                                  \
    } while (false)

struct NetnsLinkOptions {
    double rateMbit = 0;         // 0: not shaped
    int delayUs = 0;             // each direction, through the relay
    int jitterUs = 0;            // uniform 0..jitterUs added per frame, each direction
    bool relay = false;          // the relay namespace even with no delay
    std::size_t queueBytes = 0;  // the shaper's queue; 0: a bandwidth-delay product, at least 150 kB
    std::uint64_t seed = 1;      // the relay's jitter
    std::string relayLog;        // file for the relay's UDP frame lines
    int relayLogPort = -1;
};

struct NftCounter {
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
};

struct DropRule {
    std::string hook = "input";  // "input" or "output" of the namespace
    int everyNth = 0;            // drop one packet in n, counted in order (1: all)
    int randomPercent = 0;       // else drop this share at random

    static DropRule EveryNth(int n, std::string hook = "input") { return {std::move(hook), n, 0}; }
    static DropRule Random(int percent, std::string hook = "input") { return {std::move(hook), 0, percent}; }
};

struct RelayFrame {
    std::string direction;  // "ab" or "ba"
    std::int64_t arrivalNs = 0;
    std::int64_t heldNs = 0;
    std::uint16_t sport = 0, dport = 0;
    std::size_t length = 0;
    std::vector<std::uint8_t> head;  // first payload bytes
};

class NetnsLink {
  public:
    explicit NetnsLink(NetnsLinkOptions options = {}) : options_(std::move(options)) {
        static std::atomic<int> sequence{0};
        const std::string base = "kvt" + std::to_string(::getpid()) + "n" + std::to_string(sequence++);
        a_ = base + "a";
        b_ = base + "b";
        if (options_.relay || options_.delayUs > 0 || options_.jitterUs > 0) r_ = base + "r";
        try {
            Build();
        } catch (...) {
            Teardown();
            throw;
        }
    }
    ~NetnsLink() { Teardown(); }
    NetnsLink(const NetnsLink&) = delete;
    NetnsLink& operator=(const NetnsLink&) = delete;

    const std::string& a() const { return a_; }
    const std::string& b() const { return b_; }
    const std::string& relayNamespace() const { return r_; }
    std::string addressA() const { return "10.77.0.1"; }
    std::string addressB() const { return "10.77.0.2"; }
    std::string address6A() const { return "fd77::1"; }
    std::string address6B() const { return "fd77::2"; }
    std::string interfaceOf(const std::string& ns) const { return ns == a_ ? "kva" : "kvb"; }

    // A program started inside a namespace; its output is gathered as ChildProcess does.
    std::unique_ptr<ChildProcess> Start(const std::string& ns, const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::map<std::string, std::string>& env = {},
                                        const std::vector<int>& inherit = {}) const {
        std::vector<std::string> all{"netns", "exec", ns, program};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(FindTool("ip"), all, env, inherit);
    }
    CommandResult Run(const std::string& ns, const std::vector<std::string>& argv) const {
        std::vector<std::string> all{"ip", "netns", "exec", ns};
        all.insert(all.end(), argv.begin(), argv.end());
        return RunCommand(all);
    }

    // A named counter of the packets of `proto` ("udp", "tcp") with destination `port` on a hook.
    void CountPort(const std::string& ns, const std::string& proto, int port, const std::string& counter,
                   const std::string& hook = "input") {
        AddRule(ns, hook, proto + " dport " + std::to_string(port), counter, "");
    }
    // Drops packets of `proto` to `port` by rule and counts the ones dropped under `counter`.
    void DropPort(const std::string& ns, const std::string& proto, int port, const std::string& counter,
                  const DropRule& rule) {
        std::string match = proto + " dport " + std::to_string(port);
        if (rule.everyNth > 1) match += " numgen inc mod " + std::to_string(rule.everyNth) + " 0";
        if (rule.randomPercent > 0) match += " numgen random mod 100 < " + std::to_string(rule.randomPercent);
        AddRule(ns, rule.hook, match, counter, "drop");
    }
    // Any nftables match on a hook of the namespace's table, with a named counter and an optional verdict.
    void AddRule(const std::string& ns, const std::string& hook, const std::string& match,
                 const std::string& counter, const std::string& verdict) {
        EnsureTable(ns);
        MustRun({"ip", "netns", "exec", ns, "nft", "add", "counter", "inet", "kvtest", counter});
        std::string rule = "add rule inet kvtest " + hook + " " + match + " counter name \"" + counter + "\"";
        if (!verdict.empty()) rule += " " + verdict;
        MustRun({"ip", "netns", "exec", ns, "nft", rule});
    }
    NftCounter Counter(const std::string& ns, const std::string& counter) const {
        const std::string out =
            MustRun({"ip", "netns", "exec", ns, "nft", "-j", "list", "counter", "inet", "kvtest", counter});
        NftCounter c;
        const auto listing = nlohmann::json::parse(out);
        for (const auto& item : listing.at("nftables"))
            if (item.contains("counter")) {
                c.packets = item["counter"].value("packets", std::uint64_t{0});
                c.bytes = item["counter"].value("bytes", std::uint64_t{0});
            }
        return c;
    }

    // The relay's frame lines written so far.
    std::vector<RelayFrame> RelayLog() const {
        std::vector<RelayFrame> frames;
        std::ifstream in(options_.relayLog);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            RelayFrame f;
            std::string hex;
            if (!(s >> f.direction >> f.arrivalNs >> f.heldNs >> f.sport >> f.dport >> f.length)) continue;
            s >> hex;
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                f.head.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            frames.push_back(std::move(f));
        }
        return frames;
    }
    ChildProcess* relay() const { return relay_.get(); }

  private:
    void Ns(const std::string& ns, const std::vector<std::string>& argv) const {
        std::vector<std::string> all{"ip", "netns", "exec", ns};
        all.insert(all.end(), argv.begin(), argv.end());
        MustRun(all);
    }

    void Build() {
        for (const auto* ns : {&a_, &b_, &r_})
            if (!ns->empty()) {
                MustRun({"ip", "netns", "add", *ns});
                created_.push_back(*ns);
                Ns(*ns, {"ip", "link", "set", "lo", "up"});
            }
        if (r_.empty()) {
            MustRun({"ip", "link", "add", "kva", "netns", a_, "type", "veth", "peer", "name", "kvb", "netns",
                     b_});
        } else {
            MustRun({"ip", "link", "add", "kva", "netns", a_, "type", "veth", "peer", "name", "kvra", "netns",
                     r_});
            MustRun({"ip", "link", "add", "kvb", "netns", b_, "type", "veth", "peer", "name", "kvrb", "netns",
                     r_});
            Ns(r_, {"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"});
            for (const char* dev : {"kvra", "kvrb"})
                Ns(r_, {"ip", "link", "set", dev, "up", "promisc", "on"});
        }
        Address(a_, "kva", addressA(), address6A());
        Address(b_, "kvb", addressB(), address6B());
        if (options_.rateMbit > 0) {
            if (r_.empty()) {
                Shape(a_, "kva");
                Shape(b_, "kvb");
            } else {
                Shape(r_, "kvra");
                Shape(r_, "kvrb");
            }
        }
        if (!r_.empty()) StartRelay();
    }

    void Address(const std::string& ns, const std::string& dev, const std::string& v4,
                 const std::string& v6) {
        Ns(ns, {"ip", "addr", "add", v4 + "/24", "dev", dev});
        Ns(ns, {"ip", "-6", "addr", "add", v6 + "/64", "dev", dev, "nodad"});
        Ns(ns, {"ip", "link", "set", dev, "up"});
    }

    void Shape(const std::string& ns, const std::string& dev) {
        const std::string rate = std::to_string(static_cast<long long>(options_.rateMbit * 1000)) + "kbit";
        std::size_t limit = options_.queueBytes;
        if (limit == 0) {
            const double bdp =
                options_.rateMbit * 1e6 / 8 * (2.0 * options_.delayUs + options_.jitterUs) / 1e6;
            limit = std::max<std::size_t>(150'000, static_cast<std::size_t>(bdp));
        }
        Ns(ns, {"tc", "qdisc", "replace", "dev", dev, "root", "handle", "1:", "htb", "default", "1"});
        Ns(ns, {"tc", "class", "add", "dev", dev, "parent", "1:", "classid", "1:1", "htb", "rate", rate,
                "ceil", rate});
        Ns(ns, {"tc", "qdisc", "add", "dev", dev, "parent", "1:1", "handle", "10:", "bfifo", "limit",
                std::to_string(limit)});
    }

    void StartRelay() {
        std::vector<std::string> args{"--a",         "kvra",
                                      "--b",         "kvrb",
                                      "--delay-us",  std::to_string(options_.delayUs),
                                      "--jitter-us", std::to_string(options_.jitterUs),
                                      "--seed",      std::to_string(options_.seed)};
        if (!options_.relayLog.empty())
            args.insert(args.end(), {"--log", options_.relayLog, "--log-udp-port",
                                     std::to_string(options_.relayLogPort)});
        relay_ = Start(r_, RelayPath(), args);
        if (!relay_->WaitForLine("relay ready", std::chrono::seconds(10))) {
            std::string out;
            for (const auto& l : relay_->Lines()) out += l + "\n";
            throw std::runtime_error("the delay relay did not start: " + out);
        }
    }

    void EnsureTable(const std::string& ns) {
        for (const auto& t : tables_)
            if (t == ns) return;
        Ns(ns, {"nft", "add table inet kvtest"});
        for (const char* hook : {"input", "output"})
            Ns(ns, {"nft", std::string("add chain inet kvtest ") + hook + " { type filter hook " + hook +
                               " priority 0; policy accept; }"});
        tables_.push_back(ns);
    }

    void Teardown() {
        if (relay_) {
            relay_->Signal(SIGTERM);
            relay_->Wait(std::chrono::seconds(5));
            relay_.reset();
        }
        for (const auto& ns : created_) RunCommand({"ip", "netns", "del", ns});
        created_.clear();
    }

    NetnsLinkOptions options_;
    std::string a_, b_, r_;
    std::vector<std::string> created_;
    std::vector<std::string> tables_;
    std::unique_ptr<ChildProcess> relay_;
};

}  // namespace kv::test

// kv_delay_relay: a delaying bridge between two interfaces, for tests that need a round trip or jitter on
// veth links (where netem is not available). Each frame read on one interface is held for a fixed delay
// plus an optional uniform random jitter and then written on the other interface, in both directions.
//
//   kv_delay_relay --a IF --b IF --delay-us N [--jitter-us N] [--seed N]
//                  [--log FILE --log-udp-port P]
//
// The delay applies to each direction (a round trip gets twice the delay). Frames keep their GSO and
// checksum offload state through the virtio-net header, so large segments pass without being split here.
// With --log, every UDP frame to or from port P (any port for 0) is written as one line once it has been
// sent:
//   DIR ARRIVAL_NS HELD_NS SPORT DPORT PAYLOAD_LEN PAYLOAD_HEX(first 32 bytes)
// DIR is "ab" or "ba", ARRIVAL_NS the kernel's receive stamp (CLOCK_REALTIME), HELD_NS the time from that
// stamp to the write on the other side. The program prints "relay ready" once both directions are open
// and ends cleanly on SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/ip6.h>
#include <netinet/udp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/error_text.h"

namespace {

std::atomic<bool> stopping{false};

void OnSignal(int) {
    stopping = true;
}

struct Options {
    std::string a, b;
    std::int64_t delayNs = 0;
    std::int64_t jitterNs = 0;
    std::uint64_t seed = 1;
    std::string logPath;
    int logPort = 0;
};

std::int64_t RealtimeNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + kv::ErrorText(errno));
}

// A packet socket on one interface: `protocol` 0 opens it for sending only.
int OpenPacketSocket(const std::string& ifName, std::uint16_t protocol) {
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(protocol));
    if (fd < 0) Fail("packet socket");
    const int on = 1;
    if (::setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &on, sizeof on) != 0) Fail("PACKET_VNET_HDR");
    // Large buffers: a full round trip of a fast link sits in this program, and a blocked write must never
    // stall the reader of the same direction.
    const int big = 64 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
    if (protocol != 0) {
        ::setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    }
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(protocol);
    sll.sll_ifindex = static_cast<int>(if_nametoindex(ifName.c_str()));
    if (sll.sll_ifindex == 0) Fail("interface " + ifName);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) Fail("bind " + ifName);
    return fd;
}

// The virtio-net header that PACKET_VNET_HDR puts before each frame (flags, GSO type and sizes, checksum
// start and offset); the kernel fills and reads it, this program only carries it along.
constexpr std::size_t kVnetHeaderSize = 10;

struct Frame {
    std::int64_t arrivalNs = 0;
    std::vector<std::uint8_t> bytes;  // virtio-net header, then the Ethernet frame
};

// The UDP ports and payload of an Ethernet frame, when it carries an unfragmented UDP datagram.
struct UdpView {
    std::uint16_t sport = 0, dport = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t length = 0;
};

bool ParseUdp(const std::uint8_t* eth, std::size_t len, UdpView& out) {
    if (len < sizeof(ether_header)) return false;
    const std::uint16_t type = static_cast<std::uint16_t>(eth[12] << 8 | eth[13]);
    const std::uint8_t* l3 = eth + sizeof(ether_header);
    const std::size_t l3len = len - sizeof(ether_header);
    const std::uint8_t* l4 = nullptr;
    if (type == ETHERTYPE_IP && l3len >= sizeof(iphdr)) {
        const auto ihl = static_cast<std::size_t>(l3[0] & 0x0f) * 4;
        if (l3[9] != IPPROTO_UDP || ihl < sizeof(iphdr) || l3len < ihl + sizeof(udphdr)) return false;
        l4 = l3 + ihl;
    } else if (type == ETHERTYPE_IPV6 && l3len >= sizeof(ip6_hdr) + sizeof(udphdr)) {
        if (l3[6] != IPPROTO_UDP) return false;
        l4 = l3 + sizeof(ip6_hdr);
    } else {
        return false;
    }
    out.sport = static_cast<std::uint16_t>(l4[0] << 8 | l4[1]);
    out.dport = static_cast<std::uint16_t>(l4[2] << 8 | l4[3]);
    out.payload = l4 + sizeof(udphdr);
    out.length = static_cast<std::size_t>(eth + len - out.payload);
    return true;
}

class Logger {
  public:
    explicit Logger(const Options& o) : port_(o.logPort) {
        if (o.logPath.empty()) return;
        file_ = std::fopen(o.logPath.c_str(), "w");
        if (file_ == nullptr) Fail("log " + o.logPath);
    }
    ~Logger() {
        if (file_ != nullptr) std::fclose(file_);
    }
    void Sent(const char* dir, const Frame& f, std::int64_t sentNs) {
        if (file_ == nullptr) return;
        UdpView udp;
        const std::size_t hdr = kVnetHeaderSize;
        if (!ParseUdp(f.bytes.data() + hdr, f.bytes.size() - hdr, udp)) return;
        if (port_ != 0 && udp.sport != port_ && udp.dport != port_) return;
        char hex[65] = {};
        const std::size_t n = std::min<std::size_t>(udp.length, 32);
        for (std::size_t i = 0; i < n; ++i) std::snprintf(hex + 2 * i, 3, "%02x", udp.payload[i]);
        std::lock_guard lock(mutex_);
        std::fprintf(file_, "%s %lld %lld %u %u %zu %s\n", dir, static_cast<long long>(f.arrivalNs),
                     static_cast<long long>(sentNs - f.arrivalNs), udp.sport, udp.dport, udp.length, hex);
    }
    void Flush() {
        if (file_ == nullptr) return;
        std::lock_guard lock(mutex_);
        std::fflush(file_);
    }

  private:
    int port_;
    std::FILE* file_ = nullptr;
    std::mutex mutex_;
};

class Direction {
  public:
    Direction(const char* name, const std::string& from, const std::string& to, const Options& o, Logger& log,
              std::uint64_t seed)
        : name_(name),
          rx_(OpenPacketSocket(from, ETH_P_ALL)),
          tx_(OpenPacketSocket(to, 0)),
          delayNs_(o.delayNs),
          jitterNs_(o.jitterNs),
          random_(seed),
          log_(log) {}
    ~Direction() {
        ::close(rx_);
        ::close(tx_);
    }

    void Run() {
        sched_param p{};
        p.sched_priority = sched_get_priority_max(SCHED_FIFO);
        pthread_setschedparam(pthread_self(), SCHED_FIFO,
                              &p);  // best effort: the delays stay honest on a busy host
        while (!stopping) {
            pollfd pfd{rx_, POLLIN, 0};
            const timespec wait = NextWait();
            if (::ppoll(&pfd, 1, &wait, nullptr) < 0 && errno != EINTR) break;
            if ((pfd.revents & POLLIN) != 0) Drain();
            SendDue();
            if (queue_.empty()) log_.Flush();
        }
    }

  private:
    timespec NextWait() const {
        std::int64_t ns = 50'000'000;  // wakes now and then to see a stop request
        if (!queue_.empty())
            ns = std::max<std::int64_t>(0, std::min(ns, queue_.begin()->first - RealtimeNs()));
        return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    }

    void Drain() {
        for (int i = 0; i < 256; ++i) {
            Frame f;
            f.bytes.resize(kVnetHeaderSize + 65536 + 64);
            iovec iov{f.bytes.data(), f.bytes.size()};
            alignas(cmsghdr) char control[128];
            sockaddr_ll from{};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(rx_, &msg, MSG_DONTWAIT);
            if (n <= 0) return;
            if (from.sll_pkttype == PACKET_OUTGOING) continue;
            f.bytes.resize(static_cast<std::size_t>(n));
            f.bytes.shrink_to_fit();
            f.arrivalNs = StampOf(msg);
            std::int64_t due = f.arrivalNs + delayNs_;
            if (jitterNs_ > 0) due += std::uniform_int_distribution<std::int64_t>(0, jitterNs_)(random_);
            // Equal due times keep their arrival order (multimap inserts after equal keys).
            queue_.emplace(due, std::move(f));
        }
    }

    static std::int64_t StampOf(msghdr& msg) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts{};
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
            }
        }
        return RealtimeNs();
    }

    void SendDue() {
        while (!queue_.empty()) {
            auto it = queue_.begin();
            if (it->first > RealtimeNs()) return;
            // A full queue on the way out drops the frame, as a router's queue would.
            if (::send(tx_, it->second.bytes.data(), it->second.bytes.size(), 0) >= 0)
                log_.Sent(name_, it->second, RealtimeNs());
            queue_.erase(it);
        }
    }

    const char* name_;
    int rx_;
    int tx_;
    std::int64_t delayNs_;
    std::int64_t jitterNs_;
    std::mt19937_64 random_;
    Logger& log_;
    std::multimap<std::int64_t, Frame> queue_;
};

Options ParseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--a")
            o.a = value;
        else if (key == "--b")
            o.b = value;
        else if (key == "--delay-us")
            o.delayNs = std::stoll(value) * 1000;
        else if (key == "--jitter-us")
            o.jitterNs = std::stoll(value) * 1000;
        else if (key == "--seed")
            o.seed = std::stoull(value);
        else if (key == "--log")
            o.logPath = value;
        else if (key == "--log-udp-port")
            o.logPort = std::stoi(value);
        else
            throw std::invalid_argument("unknown option " + key);
    }
    if (o.a.empty() || o.b.empty()) throw std::invalid_argument("--a and --b are required");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = ParseArgs(argc, argv);
        prctl(PR_SET_TIMERSLACK, 1UL);
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        Logger log(options);
        Direction ab("ab", options.a, options.b, options, log, options.seed);
        Direction ba("ba", options.b, options.a, options, log, options.seed * 2 + 1);
        std::thread t1([&] { ab.Run(); });
        std::thread t2([&] { ba.Run(); });
        std::printf("relay ready\n");
        std::fflush(stdout);
        t1.join();
        t2.join();
        log.Flush();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kv_delay_relay: %s\n", e.what());
        return 1;
    }
}

// The client's and the server's figures across a real link between two network namespaces, against
// an independent count of the truth: UDP loss against the load datagrams nftables dropped at the
// receiver, paced rates against the datagrams and bytes that crossed the link. Skipped with the reason
// where namespaces cannot be made.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/figures_lab.h"
#include "support/poll_until.h"
#include "support/run_alone.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// The load datagrams of a burst, matched by the purpose byte of their header (payload byte 16).
constexpr const char* kLoad = "@th,192,8 1";
// The load phase of a burst at the sender: 1350 ms, less the 50 probes 4.988 ms apart.
constexpr double kLoadPhaseMs = 1350 - 50 * 4.988;
constexpr double kPayloadBytes = 1300;  // the datagram size over IPv4 to a server that is not local

struct Shape {
    const char* name;
    // What else a dropped load datagram matches; seq bytes: low at bit 128, next at 136, then 144.
    const char* drop;
    enum Truth { Random, Head, Middle, Tail } truth;
};
// Test names carry the case's name, not its bytes.
void PrintTo(const Shape& s, std::ostream* os) {
    *os << s.name;
}

const Shape kShapes[] = {
    {"head", "@th,136,8 < 2 @th,144,16 0", Shape::Head},          // numbers 50..511
    {"tail", "@th,136,8 >= 12", Shape::Tail},                     // from 3072 on
    {"middle", "@th,136,8 >= 16 @th,136,8 < 20", Shape::Middle},  // 4096..5119
    {"random1", "numgen random mod 1000 < 10", Shape::Random},
    {"random3", "numgen random mod 1000 < 30", Shape::Random},
    {"random10", "numgen random mod 1000 < 100", Shape::Random},
};

// The loss the receiver should read: the share of what the sender sent within the window that the path
// dropped. The sender's pace is the count of load datagrams over its load phase; the window's length is
// 1050 ms and up to a timer period more, or, for a cut tail, the received bytes over the speed shown.
double TrueLoss(const Shape& shape, const NftCounter& load, const NftCounter& dropped, double speedKbit) {
    const double perMs = static_cast<double>(load.packets) / kLoadPhaseMs;
    const double d = static_cast<double>(dropped.packets);
    switch (shape.truth) {
        case Shape::Random:
            return d / static_cast<double>(load.packets);
        case Shape::Head:
            return d / (d + 1060 * perMs);
        case Shape::Middle:
            return d / (1060 * perMs + 1);
        case Shape::Tail: {
            const double accepted = static_cast<double>(load.packets - dropped.packets);
            const double windowMs = accepted * kPayloadBytes * 8 / speedKbit;
            return 1 - accepted / (windowMs * perMs + 1);
        }
    }
    return -1;
}

// The sender kept its pace when the load datagrams of its burst reached the link at the set rate.
bool KeptPace(const NftCounter& load, double setMbit) {
    return static_cast<double>(load.packets) * kPayloadBytes * 8 / (kLoadPhaseMs * 1000) > setMbit * 0.99;
}

// Within 0.5 percentage points of the truth. The truth rests on the sender's even pace over its burst
// (and on enough datagrams for a random share to hold within the window); a machine too busy to let it
// keep that pace (the datagrams it put on the link fall short of the rate) is the limit there, and only
// the order of the figure is checked.
void CheckLoss(const char* leg, const Shape& shape, const NftCounter& load, const NftCounter& dropped,
               double read, double speedKbit) {
    SCOPED_TRACE(leg);
    if (dropped.packets == 0 && shape.truth != Shape::Random && !KeptPace(load, 100)) {
        // The sender never got as far as the shape's numbers: a machine this busy is the limit.
        ::testing::Test::RecordProperty(leg, "the sender sent only " + std::to_string(load.packets) +
                                                 " load datagrams: shape not reached");
        return;
    }
    ASSERT_GT(dropped.packets, 0u);
    const double truth = TrueLoss(shape, load, dropped, speedKbit);
    const std::string what = std::to_string(dropped.packets) + " of " + std::to_string(load.packets) +
                             " dropped, read " + std::to_string(read) + ", truth " + std::to_string(truth);
    ::testing::Test::RecordProperty(leg, what);
    if (KeptPace(load, 100)) {
        EXPECT_NEAR(read, truth, 0.005) << what;
        return;
    }
    const double share = static_cast<double>(dropped.packets) / static_cast<double>(load.packets);
    EXPECT_GT(read, share * 0.5) << what << " (the sender could not keep its pace on this machine)";
    EXPECT_LT(read, std::min(1.0, share * 2))
        << what << " (the sender could not keep its pace on this machine)";
}

class LossShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(LossShapes, ReadAsTheDropsCountedInsideTheWindow) {
    KV_SKIP_WITHOUT_NETNS();
    const Shape& shape = GetParam();
    FiguresLab lab;
    ASSERT_TRUE(lab.listening());
    NetnsLink& link = lab.link();
    // The client's receiver gets the download (from the server's address), the server the upload.
    const std::string down = "ip saddr " + link.addressB() + " meta l4proto udp " + kLoad;
    const std::string up = "udp dport " + std::to_string(FiguresLab::kPort) + " " + kLoad;
    link.AddRule(link.a(), "input", down, "downLoad", "");
    link.AddRule(link.a(), "input", down + " " + shape.drop, "downDrop", "drop");
    link.AddRule(link.b(), "input", up, "upLoad", "");
    link.AddRule(link.b(), "input", up + " " + shape.drop, "upDrop", "drop");

    lab.StartClient({"-x", "1", "-r", "u", "-l", "100"});
    const auto cycles = lab.WaitClient(90s);
    ASSERT_EQ(cycles.size(), 1u) << lab.ClientOutput();
    const CycleFigures& c = cycles[0];
    ASSERT_TRUE(c.lossUp && c.lossDown && c.udpUp && c.udpDown) << lab.ClientOutput();

    const NftCounter upLoad = link.Counter(link.b(), "upLoad"), upDrop = link.Counter(link.b(), "upDrop");
    const NftCounter downLoad = link.Counter(link.a(), "downLoad"),
                     downDrop = link.Counter(link.a(), "downDrop");
    CheckLoss("upload", shape, upLoad, upDrop, *c.lossUp, *c.udpUp);
    CheckLoss("download", shape, downLoad, downDrop, *c.lossDown, *c.udpDown);
}

INSTANTIATE_TEST_SUITE_P(Figures, LossShapes, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// Samples the client side's interface while a run goes on, to time what crossed the link.
class WireSampler {
  public:
    WireSampler(pid_t pid, std::string dev) : pid_(pid), dev_(std::move(dev)) {
        thread_ = std::thread([this] {
            // Bounded: at most 10 minutes of 1 ms samples.
            for (int i = 0; i < 600'000 && !stop_; ++i) {
                if (auto c = ReadInterface(pid_, dev_)) samples_.push_back(*c);
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~WireSampler() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    const std::vector<InterfaceCount>& samples() const { return samples_; }

  private:
    pid_t pid_;
    std::string dev_;
    std::atomic<bool> stop_{false};
    std::vector<InterfaceCount> samples_;
    std::thread thread_;
};

// The payload rate on the link of the TCP transfer in one direction: from the first sample of the first
// busy stretch (rate above half the set rate; a cycle moves TCP before UDP) to the last sample that saw
// bytes move, with pauses of up to kPauseMs inside it (a sender that a busy machine stalled), payload
// being the bytes less the Ethernet, IP and TCP headers of each packet. A stall is thus part of the
// transfer on the link as it is in the receiver's figure.
double TcpRunPayloadMbit(const std::vector<InterfaceCount>& s, bool tx, double setMbit) {
    constexpr std::int64_t kHeaderBytes = 14 + 20 + 32;  // a bare ACK carries no payload
    constexpr std::size_t kSpan = 20;  // samples (ms) over which a paced transfer is seen as busy
    constexpr std::int64_t kPauseMs = 250;
    const auto payload = [&](std::size_t i) {
        return static_cast<std::int64_t>(tx ? s[i].txBytes - s[i].txPackets * kHeaderBytes
                                            : s[i].rxBytes - s[i].rxPackets * kHeaderBytes);
    };
    const auto busyAt = [&](std::size_t i) {
        const double us = static_cast<double>(s[i].tick - s[i - kSpan].tick) / kTicksPerUs;
        return us > 0 && static_cast<double>(payload(i) - payload(i - kSpan)) * 8 / us > setMbit / 2;
    };
    std::size_t from = 0, to = 0;
    for (std::size_t i = kSpan; i < s.size(); ++i) {
        if (!busyAt(i)) continue;
        if (to == 0) {
            from = i - kSpan;
            while (from + 1 < i && payload(from + 1) == payload(from)) ++from;  // the last idle sample
        } else if ((s[i].tick - s[to].tick) / kTicksPerMs > kPauseMs) {
            break;  // the next transfer
        }
        to = i;
    }
    if (to == 0) return 0;
    while (to + 1 < s.size() && payload(to + 1) != payload(to)) ++to;  // the last bytes of it
    while (to > from && payload(to) == payload(to - 1)) --to;
    const double us = static_cast<double>(s[to].tick - s[from].tick) / kTicksPerUs;
    return us > 0 ? static_cast<double>(payload(to) - payload(from)) * 8 / us : 0;  // bytes per us -> Mbit/s
}

struct RateCase {
    const char* name;
    int mbit;
    const char* settings;
};
void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class PacedRates : public ::testing::TestWithParam<RateCase> {};

// Asked for a rate, both programs send at it and report it: TCP both ways (the client's writer, the
// server's download), UDP both ways (the burst sender in each program).
TEST_P(PacedRates, SentAndReportedAtTheSetRate) {
    KV_SKIP_WITHOUT_NETNS();
    const RateCase& rc = GetParam();
    FiguresLab lab;
    ASSERT_TRUE(lab.listening());
    NetnsLink& link = lab.link();
    const std::string down = "ip saddr " + link.addressB() + " meta l4proto udp " + kLoad;
    const std::string up = "udp dport " + std::to_string(FiguresLab::kPort) + " " + kLoad;
    link.AddRule(link.a(), "input", down, "downLoad", "");
    link.AddRule(link.b(), "input", up, "upLoad", "");
    lab.ClientSettings(rc.settings);
    lab.StartClient({"-x", "1", "-l", std::to_string(rc.mbit)});
    std::optional<WireSampler> wire;
    // The client is `ip netns exec`'s process image once it runs inside A.
    const auto inside = [&] {
        if (ReadInterface(lab.clientPid(), "kva")) wire.emplace(lab.clientPid(), "kva");
        return wire.has_value();
    };
    EXPECT_TRUE(PollUntil(inside, 1s, "the client inside namespace A", 5ms));
    const auto cycles = lab.WaitClient(120s);
    ASSERT_TRUE(wire.has_value());
    wire->Stop();
    ASSERT_EQ(cycles.size(), 1u) << lab.ClientOutput();
    const CycleFigures& c = cycles[0];
    ASSERT_TRUE(c.tcpUp && c.tcpDown && c.udpUp && c.udpDown) << lab.ClientOutput();
    // What the UDP senders put on the link: every load datagram of the burst, over its load phase; what
    // the TCP writers put on it, timed on the link.
    const auto udpSent = [&](const NftCounter& n) {
        return static_cast<double>(n.packets) * kPayloadBytes * 8 / (kLoadPhaseMs * 1000);
    };
    const struct Leg {
        const char* name;
        double reportedKbit, linkMbit;
    } legs[] = {
        {"TCP up", *c.tcpUp, TcpRunPayloadMbit(wire->samples(), true, rc.mbit)},
        {"TCP down", *c.tcpDown, TcpRunPayloadMbit(wire->samples(), false, rc.mbit)},
        {"UDP up", *c.udpUp, udpSent(link.Counter(link.b(), "upLoad"))},
        {"UDP down", *c.udpDown, udpSent(link.Counter(link.a(), "downLoad"))},
    };
    for (const Leg& leg : legs) {
        SCOPED_TRACE(leg.name);
        const double reported = leg.reportedKbit / 1000;
        RecordProperty(leg.name, std::to_string(reported) + " reported, " + std::to_string(leg.linkMbit) +
                                     " on the link, Mbit/s");
        // Never faster than asked, neither on the link nor in the figure.
        EXPECT_LT(leg.linkMbit, rc.mbit * 1.005);
        EXPECT_LT(reported, rc.mbit * 1.005);
        if (leg.linkMbit > rc.mbit * 0.995) {
            // The receiver times the transfer: on a busy machine its last batch can be handled late,
            // which only ever reads low (1.5 % seen under a suite at -j8), so the lower bound is wider
            // than the upper one; the accuracy on a quiet machine is bench/netns_figures' to show.
            EXPECT_GT(reported, rc.mbit * 0.97) << "the link carried the rate";
        } else {
            // A machine too busy to let the sender keep its pace is the limit: the figure must still
            // not claim more than the link carried.
            EXPECT_GT(leg.linkMbit, rc.mbit * 0.3) << "far below the rate even for a busy machine";
            EXPECT_LT(reported, leg.linkMbit * 1.1);
        }
    }
}

// 10 Mbit/s with chunks of 3 MB (2.4 s each way), 100 Mbit/s with the first cycle's 10 MB (0.8 s).
const RateCase kRates[] = {
    {"Mbit10", 10, R"({"unitIndex":2,"reconn":false,"tCPAuto":false,"tCPChunkSize":3,"tCPUnitsIndex":0})"},
    {"Mbit100", 100, R"({"unitIndex":2,"reconn":false})"},
};
INSTANTIATE_TEST_SUITE_P(Figures, PacedRates, ::testing::ValuesIn(kRates),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::test

#include "common/udp_sender.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/app_stop.h"
#include "common/datagram_batch.h"
#include "common/protocol.h"
#include "common/socket_utils.h"

namespace kv {
namespace {

// What the fake socket keeps of each datagram: enough to check layout without holding every payload.
struct Sent {
    std::int64_t tick;  // fake clock when the send began
    std::size_t size;
    TUDPPayloadHeader header;
    std::array<std::uint8_t, 4> tail;
};

// A recorder in place of the socket, one datagram per call, on a clock that only moves when the burst
// sends (by sendCost) or waits (to the deadline, plus `overshoot` as a sleeper wakes late).
struct FakeNet : DatagramSink {
    std::int64_t now = 5'000'000;
    std::int64_t sendCost = 100;
    std::int64_t overshoot = 0;
    std::size_t capacity = 1;
    std::vector<Sent> sent;
    std::vector<std::int64_t> waits;              // ticks asked for by each wait
    std::vector<std::int64_t> spins;              // how much of each wait might be spun
    std::vector<std::size_t> calls;               // datagrams offered per load call
    std::function<bool(std::size_t index)> fail;  // true: this send fails
    std::function<void(std::size_t index)> onSend;

    std::size_t batchCapacity() const override { return capacity; }
    bool sendProbe(ConstByteSpan d) override { return record(d); }
    std::size_t sendLoad(DatagramBatch& batch, std::size_t n) override {
        calls.push_back(n);
        std::size_t went = 0;
        while (went < n && record(batch.slot(went))) ++went;
        return went;
    }
    bool record(ConstByteSpan d) {
        const std::size_t index = sent.size();
        Sent s{now, d.size(), TUDPPayloadHeader::decode(d), {}};
        std::copy(d.end() - 4, d.end(), s.tail.begin());
        sent.push_back(s);
        now += sendCost;
        if (onSend) onSend(index);
        return !(fail && fail(index));
    }
    BurstClock Clock() {
        BurstClock c;
        c.now = [this] { return now; };
        c.wait = [this](std::int64_t deadline, std::int64_t spin) {
            waits.push_back(deadline - now);
            spins.push_back(spin);
            if (deadline > now) now = deadline + overshoot;
        };
        return c;
    }
};

struct Outcome {
    std::vector<std::string> texts;
    std::optional<std::int64_t> total;
};

UdpBurstParams Params(std::int32_t size, std::int64_t rate, Outcome& out) {
    UdpBurstParams p;
    p.peerAddr = "127.0.0.1";
    p.port = 40000;
    p.datagramSize = size;
    p.id = 0xA1B2C3D4;
    p.batch = 7;
    p.rateMbit = rate;
    p.callback = [&out](const std::string& t) { out.texts.push_back(t); };
    p.statsCallback = [&out](std::int64_t n) { out.total = n; };
    return p;
}

constexpr std::array<std::uint8_t, 4> kSOF{' ', 'S', 'O', 'F'};

TEST(UDPSenderTest, ProbesThenUnpacedLoad) {
    FakeNet net;
    Outcome out;
    TUDPThread(Params(1300, 0, out), &net, net.Clock()).Run();

    // 50 probes on a 4.988 ms schedule fill 2,494,000 ticks; 100-tick loads fill the rest of 1350 ms.
    ASSERT_EQ(net.sent.size(), 50u + 110'060u);
    const std::int64_t start = net.sent[0].tick;
    for (std::size_t i = 0; i < net.sent.size(); ++i) {
        const Sent& s = net.sent[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(s.header.aSeqInBatch, static_cast<std::int32_t>(i));
        EXPECT_EQ(s.header.aBatch, 7);
        EXPECT_EQ(s.header.aGUID, i == 0 ? 0u : 0xA1B2C3D4u);
        EXPECT_FLOAT_EQ(s.header.aMicroSecOffset, static_cast<float>((s.tick - start) / 10.0));
        if (i < 50) {
            EXPECT_EQ(s.size, 200u);
            EXPECT_EQ(s.header.aPurpose, PurposeJitter);
            EXPECT_EQ(s.tick - start, static_cast<std::int64_t>(i) * 49'880);
        } else {
            EXPECT_EQ(s.size, 1300u);
            EXPECT_EQ(s.header.aPurpose, PurposeThroughput);
            EXPECT_EQ(s.tail, kSOF);
            EXPECT_EQ(s.tick - net.sent[i - 1].tick, i == 50 ? 49'880 : 100);
        }
        if (testing::Test::HasFailure()) break;
    }
    ASSERT_EQ(net.waits.size(), 50u);
    for (std::int64_t w : net.waits) EXPECT_EQ(w, kUDPProbeGapTicks - 100);  // the send is inside the gap
    ASSERT_EQ(out.texts.size(), 1u);
    EXPECT_EQ(out.texts[0], "UDP US to 127.0.0.1, 110110 p of 1300 b, 143,143,000 bytes. TX time = 1350 ms");
    EXPECT_EQ(out.total, 143'143'000);
}

// Probes keep their schedule too: a probe sent late neither moves the later ones nor shortens the load
// phase, which the receiver measures for 1050 of its 1100 ms.
TEST(UDPSenderTest, ALateProbeMovesNeitherTheLaterOnesNorTheLoad) {
    FakeNet net;
    net.onSend = [&](std::size_t i) {
        if (i == 10) net.now += 20'000;  // 2 ms late
        if (i == 30) net.now += 45'000;  // almost a whole gap
    };
    Outcome out;
    TUDPThread(Params(1300, 100, out), &net, net.Clock()).Run();
    ASSERT_GT(net.sent.size(), 51u);
    const std::int64_t start = net.sent[0].tick;
    for (std::size_t i = 0; i <= 50; ++i)
        EXPECT_EQ(net.sent[i].tick - start, static_cast<std::int64_t>(i) * kUDPProbeGapTicks) << i;
}

TEST(UDPSenderTest, SmallDatagramStillSendsFullProbes) {
    FakeNet net;
    Outcome out;
    std::stop_source stop;
    net.onSend = [&](std::size_t i) {
        if (i == 59) stop.request_stop();
    };
    UdpBurstParams p = Params(100, 0, out);
    p.stop = stop.get_token();
    TUDPThread(std::move(p), &net, net.Clock()).Run();
    ASSERT_EQ(net.sent.size(), 60u);  // the stop flag ends the burst within one pass
    EXPECT_EQ(net.sent[49].size, 200u);
    EXPECT_EQ(net.sent[50].size, 100u);
    EXPECT_EQ(net.sent[50].tail, kSOF);  // bytes 96..99
    EXPECT_EQ(out.total, 6000);          // probes count at the datagram size
    EXPECT_EQ(out.texts.at(0).rfind("UDP US to 127.0.0.1, 60 p of 100 b, 6,000 bytes.", 0), 0u);
}

// Load datagram k goes at the first one's send tick + k gaps, exactly: no correction factor at any rate,
// the send's own time inside the gap, fractions of a tick kept over the burst.
TEST(UDPSenderTest, RatePacingKeepsAFixedSchedule) {
    struct Case {
        std::int32_t size;
        std::int64_t rate;
        std::int64_t sendCost;
        double gapTicks;
    } cases[] = {
        {1250, 100, 30, 1000},               // 100 us
        {1250, 999, 30, 1250 * 80 / 999.0},  // 10.01 us: the fraction must not drift
        {1250, 1000, 30, 100},               // no 1.06 at 1000 Mbit/s and more
        {1250, 2000, 10, 50},
        {1300, 10, 30, 10'400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_DOUBLE_EQ(UDPPacingGapUs(c.size, c.rate) * kTicksPerUs, c.gapTicks);
        FakeNet net;
        net.sendCost = c.sendCost;
        Outcome out;
        TUDPThread(Params(c.size, c.rate, out), &net, net.Clock()).Run();
        ASSERT_GT(net.sent.size(), 60u);
        const std::int64_t first = net.sent[50].tick;
        for (std::size_t i = 50; i < net.sent.size(); ++i)
            ASSERT_EQ(net.sent[i].tick - first, std::llround(static_cast<double>(i - 50) * c.gapTicks)) << i;
        // Every due time before 1350 ms got its datagram, and none after.
        const std::int64_t loadSpan = 13'500'000 - (first - net.sent[0].tick);
        EXPECT_EQ(static_cast<std::int64_t>(net.sent.size() - 50),
                  static_cast<std::int64_t>(std::ceil(static_cast<double>(loadSpan) / c.gapTicks)));
    }
    EXPECT_EQ(UDPPacingGapUs(1250, 0), 0);
    EXPECT_EQ(UDPPacingGapUs(1250, -3), 0);
}

// Which bursts go as segmented runs: unpaced ones, and paced ones whose datagrams come closer together
// than a send of one costs (1300 bytes at 20 Gbit/s every 0.52 us; one message each stopped at 5 to
// 6 Gbit/s).
TEST(UdpSender, SegmentsUnpacedAndFastPacedBurstsOnly) {
    struct Case {
        std::int32_t size;
        std::int64_t rate;
        bool segments;
    };
    const Case cases[] = {
        {1300, 0, true},     {9216, 0, true},    {1300, -1, true},     {1300, 20000, true},
        {1300, 10000, true}, {1300, 2601, true}, {1300, 2600, false},  {1300, 1000, false},
        {500, 1001, true},   {500, 1000, false}, {9216, 18432, false}, {9216, 20000, true},
        {1300, 10, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SegmentsBurst(c.size, c.rate), c.segments) << c.size << " B at " << c.rate << " Mbit/s";
}

// A paced burst that goes as segmented runs sends whole runs: each pass waits until a run has fallen
// due (sending what fell due at each wake-up came to runs of 8 to 11 datagrams at 20 Gbit/s, each of
// which costs the receiver nearly what a full one does). No datagram goes before it is due, none later
// than a run's time after, and every one due before the end still goes.
TEST(UDPSenderTest, FastPacedBurstsGoInWholeRuns) {
    struct Case {
        std::int32_t size;
        std::int64_t rate;
        std::int64_t overshoot;  // a sleep wakes this late
        std::size_t run;         // datagrams of one segmented message
    } cases[] = {
        {1300, 20000, 0, 50}, {1300, 2601, 0, 50}, {1300, 10000, 600, 50},
        {500, 5000, 0, 64},   {9216, 40000, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        FakeNet net;
        net.capacity = DatagramBatch::kMaxBytes / static_cast<std::size_t>(c.size);
        net.sendCost = 1;
        net.overshoot = c.overshoot;
        Outcome out;
        TUDPThread(Params(c.size, c.rate, out), &net, net.Clock()).Run();
        const double gap = UDPPacingGapUs(c.size, c.rate) * kTicksPerUs;
        // The load's schedule starts where probe 50 would have gone.
        const std::int64_t start = net.sent[0].tick + kUDPProbeCount * kUDPProbeGapTicks + c.overshoot;
        ASSERT_GT(net.calls.size(), 2u);
        for (std::size_t i = 1; i + 1 < net.calls.size(); ++i) ASSERT_GE(net.calls[i], c.run) << i;
        for (std::size_t i = 50; i < net.sent.size(); ++i) {
            const std::int64_t due = start + std::llround(static_cast<double>(i - 50) * gap);
            ASSERT_GE(net.sent[i].tick, due) << i;
            ASSERT_LE(net.sent[i].tick - due, std::llround(static_cast<double>(c.run) * gap) + c.overshoot +
                                                  static_cast<std::int64_t>(net.capacity) * net.sendCost)
                << i;
        }
        const std::int64_t loadSpan = 13'500'000 - (start - net.sent[0].tick);
        // All that fell due went, but for those due while the last pass slept past the end or sent.
        EXPECT_NEAR(static_cast<double>(net.sent.size() - 50), std::ceil(static_cast<double>(loadSpan) / gap),
                    static_cast<double>(c.run) + static_cast<double>(c.overshoot) / gap);
    }
}

// A send that outlasts the gap delays the next datagrams only as long as it took; after a stall the
// datagrams owed go back to back, at most the catch-up's worth, and the schedule runs on from there.
TEST(UDPSenderTest, RatePacingAfterALateSendAndAStall) {
    FakeNet net;
    net.sendCost = 30;
    net.onSend = [&](std::size_t i) {
        if (i == 100) net.now += 1'500;    // 150 us late: made up at once
        if (i == 200) net.now += 120'000;  // a 12 ms stall, 2 ms beyond the catch-up
    };
    Outcome out;
    TUDPThread(Params(1250, 100, out), &net, net.Clock()).Run();  // 100 us gap
    ASSERT_GT(net.sent.size(), 500u);
    const std::int64_t first = net.sent[50].tick;
    EXPECT_EQ(net.sent[101].tick - net.sent[100].tick, 1'530);  // sent as soon as the late one ended
    EXPECT_EQ(net.sent[102].tick - first, 52 * 1000);           // back on the schedule
    EXPECT_EQ(net.sent[201].tick - net.sent[200].tick, 120'030);
    // 10 ms owed at 100 us a datagram, made up at 970 ticks a send: 104 go back to back.
    for (std::size_t i = 202; i < 305; ++i) ASSERT_EQ(net.sent[i].tick - net.sent[i - 1].tick, 30) << i;
    // Then the schedule again, 1.903 ms later than it was: what lay beyond the catch-up is given up.
    for (std::size_t i = 305; i < 500; ++i)
        ASSERT_EQ(net.sent[i].tick - first, 19'030 + static_cast<std::int64_t>(i - 50) * 1000) << i;
}

// A burst keeps its rate when its thread is woken late: every datagram due by the end of the burst
// goes, whatever the stalls cost, as long as each is within the catch-up.
TEST(UDPSenderTest, RatePacingMakesUpLateWakeUps) {
    struct Case {
        std::int64_t rate;
        std::int64_t stallTicks;  // after every `every`-th datagram
        std::size_t every;
    } cases[] = {
        {100, 1'500, 500}, {100, 30'000, 500}, {1000, 95'000, 5'000}, {10, 60'000, 100}, {100, 150'000, 500}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rate);
        SCOPED_TRACE(k.stallTicks);
        FakeNet net;
        net.capacity = DatagramBatch::kMaxBytes / 1300;
        net.sendCost = 2;
        int stalls = 0;
        net.onSend = [&](std::size_t i) {
            if (i > 50 && i % k.every == 0 && net.now - net.sent[0].tick < 12'000'000) {
                net.now += k.stallTicks;
                ++stalls;
            }
        };
        Outcome out;
        TUDPThread(Params(1300, k.rate, out), &net, net.Clock()).Run();
        ASSERT_GT(net.sent.size(), 50u);
        const double gap = UDPPacingGapUs(1300, k.rate) * kTicksPerUs;
        // The next datagram was due a gap after the one the stall followed; beyond the catch-up is lost.
        const std::int64_t lost =
            std::max<std::int64_t>(0, k.stallTicks + net.sendCost - std::llround(gap) - kPacerCatchUpTicks);
        const std::int64_t loadSpan = 13'500'000 - (net.sent[50].tick - net.sent[0].tick);
        const auto due =
            static_cast<std::int64_t>(std::ceil(static_cast<double>(loadSpan - stalls * lost) / gap));
        EXPECT_NEAR(static_cast<double>(net.sent.size() - 50), static_cast<double>(due), 2.0);
        // Never ahead of the schedule.
        for (std::size_t i = 50; i < net.sent.size() && lost == 0; ++i)
            ASSERT_GE(net.sent[i].tick - net.sent[50].tick, std::llround(static_cast<double>(i - 50) * gap))
                << i;
    }
}

// A sender held off the processor across its burst's end sends one datagram with the next number as soon
// as it runs again, so that its receiver knows how far it got; a sender that ends on time, or is stopped,
// sends nothing after the end, whatever its pace.
TEST(UDPSenderTest, ASenderHeldOffAcrossItsEndSaysHowFarItGot) {
    constexpr std::int64_t kEnd = kUDPBurstMs * kTicksPerMs;
    struct Case {
        std::string name;
        std::int32_t size;
        std::int64_t rate;
        std::int64_t stallAt;     // ticks into the burst at which the sender is held off (0: never)
        std::int64_t stallTicks;  // for how long
        bool inSend;              // held off inside a send, else as it reads the clock
        bool stop;                // the owner stops the burst during the stall
        bool lastWord;
    } cases[] = {
        {"unpaced, on time", 1300, 0, 0, 0, false, false, false},
        {"unpaced, held off across the end", 1300, 0, kEnd - 1'000'000, 3'000'000, false, false, true},
        {"unpaced, held off inside a send across the end", 1300, 0, kEnd - 1'000'000, 3'000'000, true, false,
         true},
        {"unpaced, held off until just past the end", 1300, 0, kEnd - 1'000, 150'000, false, false, false},
        {"unpaced, stopped while held off", 1300, 0, kEnd - 1'000'000, 3'000'000, false, true, false},
        {"paced, gaps longer than the stall bound", 9216, 1, 0, 0, false, false, false},
        {"paced, held off across the end", 1300, 10, kEnd - 500'000, 2'000'000, false, false, true},
        {"paced, held off inside a send across the end", 1300, 10, kEnd - 500'000, 2'000'000, true, false,
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FakeNet net;
        net.capacity = DatagramBatch::kMaxBytes / static_cast<std::size_t>(k.size);
        net.sendCost = 20;
        std::stop_source stop;
        bool stalled = false;
        const auto stallIfDue = [&] {
            if (k.stallAt == 0 || stalled || net.sent.size() <= 50 || net.now - net.sent[0].tick < k.stallAt)
                return;
            stalled = true;
            net.now += k.stallTicks;
            if (k.stop) stop.request_stop();
        };
        if (k.inSend) net.onSend = [&](std::size_t) { stallIfDue(); };
        BurstClock clock = net.Clock();
        if (!k.inSend) clock.now = [&] { return stallIfDue(), net.now; };
        Outcome out;
        UdpBurstParams p = Params(k.size, k.rate, out);
        p.stop = stop.get_token();
        TUDPThread(std::move(p), &net, clock).Run();
        EXPECT_EQ(stalled, k.stallAt != 0);
        ASSERT_GT(net.sent.size(), 51u);
        const std::int64_t start = net.sent[0].tick;
        // Only the last word is stamped after the end (the rest of a batch held off with the sender was
        // stamped before it).
        std::size_t stampedAfter = 0;
        for (std::size_t i = 0; i < net.sent.size(); ++i) {
            EXPECT_EQ(net.sent[i].header.aSeqInBatch, static_cast<std::int32_t>(i));
            if (net.sent[i].header.aMicroSecOffset >= static_cast<float>(kEnd / 10)) ++stampedAfter;
        }
        EXPECT_EQ(stampedAfter, k.lastWord ? 1u : 0u);
        if (k.lastWord) {
            const Sent& last = net.sent.back();
            EXPECT_EQ(last.header.aPurpose, PurposeThroughput);
            EXPECT_EQ(last.size, static_cast<std::size_t>(k.size));
            EXPECT_EQ(last.tail, kSOF);
            EXPECT_FLOAT_EQ(last.header.aMicroSecOffset, static_cast<float>((last.tick - start) / 10.0));
        }
    }
}

// A rate beyond any link, as a peer may ask for one: the load goes in full batches as an unpaced burst's
// does, waits for nothing, and the burst ends at its 1350 ms.
TEST(UDPSenderTest, AnAbsurdRateSendsAsUnpacedAndEndsOnTime) {
    const auto run = [](std::int64_t rate) {
        FakeNet net;
        net.capacity = 8;
        net.sendCost = 1'000;
        Outcome out;
        TUDPThread(Params(1300, rate, out), &net, net.Clock()).Run();
        EXPECT_EQ(out.texts.size(), 1u);
        return net;
    };
    const FakeNet unpaced = run(0);
    for (const std::int64_t rate : {std::int64_t{1} << 40, INT64_MAX - 1, INT64_MAX}) {
        SCOPED_TRACE(rate);
        const FakeNet net = run(rate);
        EXPECT_EQ(net.sent.size(), unpaced.sent.size());
        EXPECT_EQ(net.calls, unpaced.calls);
        EXPECT_EQ(net.waits.size(), static_cast<std::size_t>(kUDPProbeCount));  // the probes' only
        EXPECT_EQ(net.sent.back().tick, unpaced.sent.back().tick);              // ended with it
    }
}

// Datagrams closer together than a sleep's wake-up are not spun for: each wake-up of the burst's
// thread sends those that fell due meanwhile, in one call.
TEST(UDPSenderTest, ShortGapsAreSentAsTheyFallDueNotSpunFor) {
    FakeNet net;
    net.capacity = DatagramBatch::kMaxBytes / 1300;
    net.sendCost = 2;
    net.overshoot = 600;  // a sleep wakes 60 us late
    Outcome out;
    TUDPThread(Params(1300, 1000, out), &net, net.Clock()).Run();  // 10.4 us a datagram
    ASSERT_GT(net.sent.size(), 1000u);
    ASSERT_GT(net.waits.size(), 50u);
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(net.spins[i], kPacerSpinTicks);  // the probes' gaps
    for (std::size_t i = 50; i < net.spins.size(); ++i) ASSERT_EQ(net.spins[i], 0) << i;
    const std::size_t load = net.sent.size() - 50;
    EXPECT_LT(net.waits.size() - 50, load / 5);  // a handful per wake-up, not one each
    const std::int64_t loadSpan = 13'500'000 - (net.sent[50].tick - net.sent[0].tick);
    EXPECT_NEAR(static_cast<double>(load), static_cast<double>(loadSpan) / 104.0, 8.0);
}

TEST(UDPSenderTest, FailedProbeCountsFailedLoadIsResent) {
    FakeNet net;
    Outcome out;
    std::stop_source stop;
    net.fail = [](std::size_t i) { return i == 3 || i == 52; };
    net.onSend = [&](std::size_t i) {
        if (i == 55) stop.request_stop();
    };
    UdpBurstParams p = Params(1300, 0, out);
    p.stop = stop.get_token();
    TUDPThread(std::move(p), &net, net.Clock()).Run();
    ASSERT_EQ(net.sent.size(), 56u);
    EXPECT_EQ(net.sent[4].header.aSeqInBatch, 4);  // the failed probe 3 counted
    EXPECT_EQ(net.sent[52].header.aSeqInBatch, 52);
    EXPECT_EQ(net.sent[53].header.aSeqInBatch, 52);  // resent under the same number
    EXPECT_EQ(net.sent[55].header.aSeqInBatch, 54);
    EXPECT_EQ(out.total, 55 * 1300);
}

TEST(UDPSenderTest, AppTerminatingEndsBurst) {
    FakeNet net;
    Outcome out;
    net.onSend = [](std::size_t i) {
        if (i == 4) SetAppTerminating();
    };
    TUDPThread(Params(1300, 0, out), &net, net.Clock()).Run();
    ResetAppStopForTests();
    EXPECT_EQ(net.sent.size(), 5u);
    EXPECT_EQ(out.total, 5 * 1300);
}

TEST(UDPSenderTest, RefusedBurstsReportAndNeverSend) {
    struct Case {
        std::int32_t size;
        std::string peer;
        bool ipv6;
        bool fakeSocket;
    } cases[] = {{23, "127.0.0.1", false, true}, {65536, "127.0.0.1", false, true},
                 {0, "127.0.0.1", false, true},  {-5, "127.0.0.1", false, true},
                 {1300, "::1", false, false},    {1300, "no host;x", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        SCOPED_TRACE(c.peer);
        FakeNet net;
        Outcome out;
        UdpBurstParams p = Params(c.size, 0, out);
        p.peerAddr = c.peer;
        p.ipv6 = c.ipv6;
        TUDPThread(std::move(p), c.fakeSocket ? &net : nullptr, c.fakeSocket ? net.Clock() : BurstClock{})
            .Run();
        EXPECT_TRUE(net.sent.empty());
        EXPECT_FALSE(out.total.has_value());
        ASSERT_EQ(out.texts.size(), 1u);
        EXPECT_EQ(out.texts[0].rfind("UDPSender Ex: ", 0), 0u) << out.texts[0];
    }
    // The extreme sizes themselves are accepted.
    for (std::int32_t size : {24, 65535}) {
        FakeNet net;
        Outcome out;
        UdpBurstParams p = Params(size, 0, out);
        std::stop_source stopped;
        stopped.request_stop();
        p.stop = stopped.get_token();
        TUDPThread(std::move(p), &net, net.Clock()).Run();
        EXPECT_EQ(
            out.texts.at(0).rfind("UDP US to 127.0.0.1, 0 p of " + std::to_string(size) + " b, 0 bytes.", 0),
            0u)
            << out.texts.at(0);
    }
}

TEST(UDPSenderTest, PeerTextAndMtuCheck) {
    Outcome out;
    UdpBurstParams p = Params(1300, 0, out);
    p.peerAddr = "FE80::AB%Eth7";
    p.ipv6 = true;
    EXPECT_EQ(TUDPThread(std::move(p)).Params().peerAddr, "fe80::ab%Eth7");
    // Loopback routes: IPv4 65535 (28 header bytes), IPv6 the device MTU 65536 (48 header bytes).
    EXPECT_FALSE(CheckMTUExceeded("127.0.0.1", false, 65507));
    EXPECT_TRUE(CheckMTUExceeded("127.0.0.1", false, 65508));
    EXPECT_FALSE(CheckMTUExceeded("127.0.0.1", false, 1300));  // second lookup from the cache
    if (GetRouteMTU("::1") == 65536) {
        EXPECT_FALSE(CheckMTUExceeded("::1", true, 65488));
        EXPECT_TRUE(CheckMTUExceeded("::1", true, 65489));
    }
    EXPECT_FALSE(CheckMTUExceeded("no such host%x", false, 65535));  // unknown MTU: never exceeded
}

// A socket that takes load datagrams in batches: every datagram of a batch carries its own header
// (consecutive numbers, the offset of the call that sends them all), probes still go one per call, and
// the datagrams a batch could not take are sent again under the same numbers.
TEST(UDPSenderTest, BatchedLoadKeepsEachDatagramsHeader) {
    // A socket that takes whole batches, one of them only half; the fake clock moves 10 ticks per
    // clock reading while a batch is written, 500 per call.
    struct BatchSink : DatagramSink {
        FakeNet& net;
        std::vector<std::size_t> sizes;
        std::stop_source stop;
        explicit BatchSink(FakeNet& n) : net(n) {}
        bool sendProbe(ConstByteSpan d) override {
            DatagramBatch one(d.size(), std::vector<std::uint8_t>(d.begin(), d.end()), 1);
            return sendLoad(one, 1) == 1;
        }
        std::size_t sendLoad(DatagramBatch& batch, std::size_t n) override {
            sizes.push_back(n);
            const std::size_t take = sizes.size() == 53 ? n / 2 : n;
            for (std::size_t i = 0; i < take; ++i) {
                const ConstByteSpan d = std::as_const(batch).slot(i);
                Sent sent{net.now, d.size(), TUDPPayloadHeader::decode(d), {}};
                std::copy(d.end() - 4, d.end(), sent.tail.begin());
                net.sent.push_back(sent);
            }
            net.now += 500;
            if (sizes.size() == 55) stop.request_stop();
            return take;
        }
    };
    FakeNet net;
    BatchSink sink(net);
    Outcome out;
    BurstClock clock = net.Clock();
    clock.now = [&net] { return net.now += 10; };
    UdpBurstParams p = Params(1300, 0, out);
    p.stop = sink.stop.get_token();
    TUDPThread(std::move(p), &sink, std::move(clock)).Run();
    const std::vector<std::size_t>& batchSizes = sink.sizes;

    ASSERT_EQ(batchSizes.size(), 55u);
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(batchSizes[i], 1u);  // the probes
    const std::size_t full = batchSizes[50];
    EXPECT_EQ(full, DatagramBatch::kMaxBytes / 1300);
    ASSERT_EQ(net.sent.size(), 50 + 4 * full + full / 2);
    float lastOffset = -1;
    for (std::size_t i = 0; i < net.sent.size(); ++i) {
        SCOPED_TRACE(i);
        const Sent& s = net.sent[i];
        // Numbers run on without a gap: the half the short call left out went again in the next one.
        EXPECT_EQ(s.header.aSeqInBatch, static_cast<std::int32_t>(i));
        EXPECT_EQ(s.header.aBatch, 7);
        EXPECT_EQ(s.size, i < 50 ? 200u : 1300u);
        if (i >= 50) {
            EXPECT_EQ(s.tail, kSOF);
            EXPECT_EQ(s.header.aPurpose, PurposeThroughput);
            // One call sends them all at once: they share its stamp, and a later call's is later.
            if (s.tick == net.sent[i - 1].tick)
                EXPECT_EQ(s.header.aMicroSecOffset, lastOffset);
            else
                EXPECT_GT(s.header.aMicroSecOffset, lastOffset);
        }
        lastOffset = s.header.aMicroSecOffset;
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(out.total, static_cast<std::int64_t>(net.sent.size()) * 1300);
}

// Receives what a real burst sends to a loopback socket; returns datagrams seen and the first header.
struct Received {
    int count = 0;
    int withTos = 0;  // datagrams whose traffic class byte was the one asked for
    std::optional<TUDPPayloadHeader> first;
};

TEST(UDPSenderTest, RealBurstOverLoopback) {
    struct Case {
        const char* addr;
        bool ipv6;
    } cases[] = {{"127.0.0.1", false}, {"::1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        const int family = c.ipv6 ? AF_INET6 : AF_INET;
        const int rx = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(rx, 0);
        const int on = 1, big = 8 << 20;
        ::setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        if (c.ipv6)
            ::setsockopt(rx, IPPROTO_IPV6, IPV6_RECVTCLASS, &on, sizeof on);
        else
            ::setsockopt(rx, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
        sockaddr_storage ss;
        socklen_t len = ToSockaddr(*ParseIPAddress(c.addr), 0, ss);
        if (::bind(rx, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
            ::close(rx);
            if (c.ipv6) continue;  // no IPv6 loopback in this environment
            FAIL() << "bind";
        }
        len = sizeof ss;
        ASSERT_EQ(::getsockname(rx, reinterpret_cast<sockaddr*>(&ss), &len), 0);
        std::uint16_t port = 0;
        AddressFromSockaddr(reinterpret_cast<sockaddr*>(&ss), len, &port);

        std::atomic<std::int64_t> total{-1};
        std::atomic<bool> done{false};
        UdpBurstParams p;
        p.peerAddr = c.addr;
        p.port = port;
        p.datagramSize = 1200;
        p.qos = 4;  // Voice: traffic class 184
        p.ipv6 = c.ipv6;
        p.id = 99;
        p.batch = 1;
        p.rateMbit = 50;
        p.statsCallback = [&](std::int64_t n) { total = n; };
        p.callback = [&](const std::string&) { done = true; };
        ThreadGroup bursts;
        TUDPThread::Start(bursts, std::make_unique<TUDPThread>(std::move(p)), BurstPriority::Normal);

        Received got;
        std::vector<std::uint8_t> buf(65536);
        // Bounded: at most 30 s of 100 ms polls, and the burst itself ends after 1.35 s.
        for (int polls = 0; polls < 300; ++polls) {
            pollfd pfd{rx, POLLIN, 0};
            if (::poll(&pfd, 1, 100) <= 0) {
                if (done) break;
                continue;
            }
            alignas(cmsghdr) char control[128];
            iovec iov{buf.data(), buf.size()};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(rx, &msg, 0);
            if (n < 20) continue;
            if (!got.first) got.first = TUDPPayloadHeader::decode(ConstByteSpan(buf.data(), 20));
            ++got.count;
            for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
                int tos = -1;
                if (cm->cmsg_type == IP_TOS && cm->cmsg_level == IPPROTO_IP) tos = *CMSG_DATA(cm);
                if (cm->cmsg_type == IPV6_TCLASS && cm->cmsg_level == IPPROTO_IPV6)
                    std::memcpy(&tos, CMSG_DATA(cm), sizeof tos);
                if (tos == 184) ++got.withTos;
            }
            polls = 0;  // keep draining while datagrams flow
        }
        ::close(rx);
        bursts.joinAll();
        EXPECT_EQ(bursts.running(), 0u);
        ASSERT_TRUE(done);
        ASSERT_GT(total.load(), 0);
        const std::int64_t sentCount = total / 1200;
        EXPECT_GT(got.count, 50);
        EXPECT_LE(got.count, sentCount);
        EXPECT_EQ(got.withTos, got.count);
        ASSERT_TRUE(got.first.has_value());
        EXPECT_EQ(got.first->aSeqInBatch, 0);
        EXPECT_EQ(got.first->aGUID, 0u);
        EXPECT_EQ(got.first->aBatch, 1);
    }
}

}  // namespace
}  // namespace kv

// Arrival sequences in, a burst's figures out: the one tally both receivers feed.
#include "common/udp_burst_tally.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/reader_drain.h"
#include "common/ticks.h"

namespace kv {
namespace {

// A base tick that leaves the previous burst's leftover, fed 50 ms before it, at a positive tick.
constexpr std::int64_t kT0 = 20 * kTicksPerSecond;
constexpr std::int64_t kWindow = kUDPMeasureMs * kTicksPerMs;

// Load datagram i: sequence 50 + i, sent 1 ms apart from 250 ms into the burst, 1300 bytes, arriving at
// kT0 + i ms unless the case says otherwise.
struct Feed {
    UdpBurstTally tally;
    // Counts the true returns of load: each case expects 1 when any load datagram counted, else 0.
    int firstLoads = 0;
    void probe(std::int32_t seq, std::int64_t tick = kT0) { tally.probe(seq, seq * 5000.0, tick); }
    void load(int i, std::int64_t tick, std::int64_t length = 1300) {
        if (tally.load(50 + i, 250'000.0 + i * 1000.0, tick, length)) ++firstLoads;
    }
    void loads(
        int from, int to, std::function<bool(int)> keep = [](int) { return true; }) {
        for (int i = from; i < to; ++i)
            if (keep(i)) load(i, kT0 + i * kTicksPerMs);
    }
};

struct Expect {
    std::int64_t datagrams, bytes;
    std::int32_t firstSeq, highestSeq;
    std::int64_t expected, received;
    std::size_t probes;
    double ms;
};

struct Case {
    std::string name;
    std::function<void(Feed&)> arrive;  // closes the window itself where it must
    std::int64_t closeTick;             // the figures are read for this close
    Expect want;
};

TEST(UdpBurstTally, ArrivalSequencesGiveTheBurstsFigures) {
    // Half a millisecond after datagram 999 arrived, so datagrams 0 to 999 fall inside and the
    // window reads 999.5 ms.
    const std::int64_t close = kT0 + 999 * kTicksPerMs + kTicksPerMs / 2;
    const Case cases[] = {
        {"950 of 1000 arrive after 49 probes; a late probe is no sample",
         [](Feed& f) {
             for (int s = 1; s < 50; ++s) f.probe(s);
             f.probe(20);
             // Sequences 50 to 1049 minus the 50 multiples of 20 among them leave 950; probe 20
             // comes after 49, so 49 samples remain.
             f.loads(0, 1000, [](int i) { return (50 + i) % 20 != 0; });
         },
         close,
         {950, 950 * 1300, 50, 1049, 1000, 950, 49, 999.5}},
        {"datagrams that arrive twice add bytes but hide no loss",
         [](Feed& f) {
             f.loads(0, 1000, [](int i) { return (50 + i) % 20 != 0; });
             // Repeats the 50 sequences one above a multiple of 20 (61, 81, ...): datagrams reach
             // 1000 while received stays 950.
             f.loads(0, 1000, [](int i) { return (50 + i) % 20 == 1; });
         },
         close,
         {1000, 1000 * 1300, 50, 1049, 1000, 950, 0, 999.5}},
        {"the first to arrive is 52: loss still counts from the sender's first",
         [](Feed& f) {
             f.loads(2, 1000);
             // The window opens at the earliest arrival, 2 ms, so it reads 999.5 - 2 = 997.5 ms,
             // and seq 52 arrived first.
             f.load(0, kT0 + 3 * kTicksPerMs);
         },
         close,
         {999, 999 * 1300, 52, 1049, 1000, 999, 0, 997.5}},
        {"more than a table of probes keeps the first 100",
         [](Feed& f) {
             // The table stops at kJitterArraySize, but highestSeq still rises to 150, since probe
             // raises it whether or not the sample is kept.
             for (int s = 1; s <= 150; ++s) f.probe(s);
         },
         close,
         {0, 0, 0, 150, 0, 0, kJitterArraySize, 0.1}},
        {"what arrived before the close counts though handed on after it; what came after it never",
         [close](Feed& f) {
             f.loads(0, 900);
             f.tally.close(close);
             // Of these, 900 to 999 arrived before the close and count; 1000 to 1049 (seqs 1050 to
             // 1099) arrived after it and go to addLater.
             f.loads(900, 1050);
         },
         close,
         {1000, 1000 * 1300, 50, 1049, 1000, 1000, 0, 999.5}},
        {"a sender held off across the close reads no loss",
         [close](Feed& f) {
             f.loads(0, 930);
             f.tally.close(close);
             // These reach only the later counters; with them the loss counter expects 930, where
             // without them (next case) it expects 1000.
             for (int i = 930; i < 980; ++i) f.load(i, close + (i - 929) * kTicksPerMs);
         },
         close,
         {930, 930 * 1300, 50, 979, 930, 930, 0, 999.5}},
        {"no sign after the close: the silence reads as a cut path",
         [close](Feed& f) {
             f.loads(0, 930);
             f.tally.close(close);
         },
         close,
         {930, 930 * 1300, 50, 979, 1000, 930, 0, 999.5}},
        {"a close late by 300 ms ends the window 1050 ms after the first arrival",
         [](Feed& f) { f.loads(0, 1300); },
         kT0 + 1350 * kTicksPerMs,
         {1051, 1051 * 1300, 50, 1100, 1051, 1051, 0, 1050}},
        {"only probes arrived: all lost, no speed",
         [](Feed& f) {
             for (int s = 1; s < 50; ++s) f.probe(s);
         },
         close,
         {0, 0, 0, 49, 0, 0, 49, 0.1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed f;
        // Leftovers of the burst before: probe 0 is not above highestSeq 0, and the early load is
        // state that reset must clear for the figures to hold.
        f.probe(0);  // a late leftover of the burst before is forgotten with it
        f.load(5, kT0 - 50 * kTicksPerMs);
        f.tally.reset();
        f.firstLoads = 0;
        c.arrive(f);
        const UdpBurstFigures got = f.tally.figures(c.closeTick);
        EXPECT_EQ(got.datagrams, c.want.datagrams);
        EXPECT_EQ(got.bytes, c.want.bytes);
        EXPECT_EQ(got.firstSeq, c.want.firstSeq);
        EXPECT_EQ(got.highestSeq, c.want.highestSeq);
        EXPECT_EQ(got.loss.expected, c.want.expected);
        EXPECT_EQ(got.loss.received, c.want.received);
        EXPECT_EQ(got.probes.size(), c.want.probes);
        EXPECT_DOUBLE_EQ(got.ms, c.want.ms);
        // Mbit/s from bytes and ms: bytes * 8 bits over ms * 1000 us.
        EXPECT_DOUBLE_EQ(got.speedMbit, static_cast<double>(c.want.bytes) * 8 / (c.want.ms * 1000));
        EXPECT_EQ(f.firstLoads, c.want.datagrams > 0 ? 1 : 0);
        if (c.want.datagrams == 0) {
            EXPECT_EQ(got.loss.fraction(), 1.0);
        }
    }
}

TEST(UdpBurstTally, ProbesKeepTheirOrderAndArrivalInMicroseconds) {
    UdpBurstTally t;
    t.probe(3, 15'000, 1'000'000);
    t.probe(2, 10'000, 1'000'100);  // late
    t.probe(4, 20'000, 1'050'000);
    const auto got = t.figures(0).probes;
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Seq, 3);
    EXPECT_EQ(got[0].SentStamp, 15'000);
    // 1,000,000 ticks of 100 ns read as 100,000 us.
    EXPECT_EQ(got[0].ArrivalStamp, 100'000);
    EXPECT_EQ(got[1].Seq, 4);
    EXPECT_EQ(got[1].ArrivalStamp, 105'000);
}

// The readers must pass a little beyond the window's end once the burst was heard after the close, and
// well beyond it until then.
TEST(UdpBurstTally, DrainIsDueByWhatCameAfterTheClose) {
    UdpBurstTally t;
    t.load(0, 250'000, kT0, 1300);
    // endTick caps the window at kT0 + kWindow, so drainTick counts from there, not from the
    // close.
    t.close(kT0 + 2 * kWindow);  // late: the window still ends 1050 ms after the first arrival
    EXPECT_EQ(t.drainTick(), kT0 + kWindow + kAfterCloseTicks);
    EXPECT_FALSE(t.heardAfterClose());
    // Arriving after the close it is refused: heardAfterClose turns true and the count stays 1.
    t.load(1200, 1'450'000, kT0 + 2 * kWindow + kTicksPerMs, 1300);
    EXPECT_TRUE(t.heardAfterClose());
    EXPECT_EQ(t.drainTick(), kT0 + kWindow + kDrainLeadTicks);
    EXPECT_EQ(t.datagrams(), 1);
}

}  // namespace
}  // namespace kv

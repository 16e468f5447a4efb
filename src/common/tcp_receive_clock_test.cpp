// Reads with their arrival stamps in, a transfer's stamps and two-part figure out: the one clock both
// receivers feed.
#include "common/tcp_receive_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ticks.h"

namespace kv {
namespace {

constexpr std::int64_t kMs = kTicksPerMs;

// One read as the socket reported it, in milliseconds that the loop turns into ticks.
struct Read {
    std::int64_t bytes;
    bool emptied;
    std::int64_t stampMs;  // 0: the kernel gave no stamp
    std::int64_t readMs;
    std::int64_t outOfOrder = 0;  // the socket's count after it
};

struct Case {
    std::string name;
    std::int64_t length;
    int knownAfter;  // reads taken before the length is known (a header still coming in)
    std::vector<Read> reads;
    // Expected stamps in TcpTiming's field order: bytes, start, mark, mark bytes, end, untimed
    // bytes.
    TcpTiming want;
};

// Second case: the first two reads leave bytes queued, so the start moves on to the 100,000-byte
// read that empties the socket, at 52 ms with 1,600,000 untimed. No total passes 2,000,000 before
// the last read, which is both mark and end (150 ms, 10,000,000 bytes).
TEST(TcpReceiveClock, ReadsGiveTheTransfersStamps) {
    // First case: each read empties the socket, so the clock starts at the first stamp, 10 ms,
    // with 1,000,000 bytes untimed. The first total past 20 % is 3,000,000, so the mark is at 30
    // ms, and the end takes the last stamp, 100 ms, not the read tick of 102.
    const Case cases[] = {
        {"in order: the kernel's stamps of the first, the 20 % and the last read",
         10'000'000,
         0,
         {{1'000'000, true, 10, 11},
          {1'000'000, true, 20, 21},
          {1'000'000, true, 30, 31},
          {7'000'000, true, 100, 102}},
         {10'000'000, 10 * kMs, 30 * kMs, 3'000'000, 100 * kMs, 1'000'000}},
        {"bytes queued for a reader away at the start: the clock starts at the read that emptied the socket",
         10'000'000,
         0,
         {{1'000'000, false, 10, 50},
          {500'000, false, 12, 51},
          {100'000, true, 52, 52},
          {8'400'000, true, 150, 151}},
         {10'000'000, 52 * kMs, 150 * kMs, 10'000'000, 150 * kMs, 1'600'000}},
        {"a segment out of order after the start: the read's own tick stands in for the stamp",
         10'000'000,
         0,
         {{1'000'000, true, 10, 11, 2}, {2'000'000, true, 30, 33, 3}, {7'000'000, true, 90, 95, 3}},
         {10'000'000, 10 * kMs, 33 * kMs, 3'000'000, 95 * kMs, 1'000'000}},
        {"no stamps at all: the reads' ticks",
         1'000'000,
         0,
         {{100'000, true, 0, 5}, {200'000, true, 0, 9}, {700'000, true, 0, 40}},
         {1'000'000, 5 * kMs, 9 * kMs, 300'000, 40 * kMs, 100'000}},
        {"a header read in two pieces: counted, but the clock starts once the length is known",
         1'000'000,
         1,
         {{4, true, 3, 3}, {100'000, true, 8, 8}, {899'996, true, 20, 20}},
         {1'000'000, 8 * kMs, 20 * kMs, 1'000'000, 20 * kMs, 100'004}},
        {"a paced sender's lead bytes alone: the clock starts at the first piece after them",
         1'000'008,
         0,
         {{8, true, 1, 1},
          {100'000, true, 11, 11},
          {100'000, true, 21, 21},
          {600'000, true, 81, 81},
          {200'000, true, 101, 102}},
         {1'000'008, 11 * kMs, 21 * kMs, 200'008, 101 * kMs, 100'008}},
        {"the lead bytes and then all the rest in one read: the start stays at them",
         100'008,
         0,
         {{8, true, 1, 1}, {100'000, true, 11, 11}},
         {100'008, 1 * kMs, 11 * kMs, 100'008, 11 * kMs, 8}},
        {"all of it in one read: start, mark and end at once",
         500'000,
         0,
         {{500'000, true, 7, 8}},
         {500'000, 7 * kMs, 7 * kMs, 500'000, 7 * kMs, 500'000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t outOfOrder = 0;
        TcpReceiveClock clock([&] { return outOfOrder; });
        clock.expect(12345);  // a transfer before: reset forgets it
        clock.reset();
        bool ended = false;
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            // With knownAfter 1, the 4-byte header read is counted before expect. The clock
            // therefore starts at the next read (8 ms), and untimedBytes is 100,004, header
            // included.
            if (static_cast<int>(i) == c.knownAfter) clock.expect(c.length);
            const Read& r = c.reads[i];
            // Set before add so that the callback sees the count after this read. In the
            // out-of-order case it rises from 2 at the start to 3, so the mark and end take the
            // read ticks 33 and 95 ms rather than the stamps 30 and 90.
            outOfOrder = r.outOfOrder;
            StreamRead read;
            read.size = r.bytes;
            read.emptied = r.emptied;
            read.stampTick = r.stampMs * kMs;
            read.readTick = r.readMs * kMs;
            EXPECT_FALSE(ended) << "ended before read " << i;
            // In the lead-bytes case, the 8-byte read starts the clock only for the moment: the
            // next read restarts it at 11 ms with 100,008 untimed. In the case after it, that next
            // read completes the transfer, so the start stays at 1 ms.
            ended = clock.add(read, r.bytes);
        }
        EXPECT_TRUE(ended);
        const TcpTiming& t = clock.timing();
        EXPECT_EQ(t.bytes, c.want.bytes);
        EXPECT_EQ(t.startTick, c.want.startTick);
        EXPECT_EQ(t.markTick, c.want.markTick);
        EXPECT_EQ(t.markBytes, c.want.markBytes);
        EXPECT_EQ(t.endTick, c.want.endTick);
        EXPECT_EQ(t.untimedBytes, c.want.untimedBytes);
        EXPECT_EQ(clock.received(), c.length);
    }
}

TEST(TcpReceiveClock, TheTwoPartFigure) {
    struct Row {
        std::string name;
        TcpTiming timing;
        double ms1, ms2, ms;
        std::int64_t bytes1, bytes2;
        // First row: no bytes are untimed. Part 1 is 2,000,000 bytes in 50 ms, or 320 Mbit/s; part
        // 2 is 8,000,000 bytes in 60 ms, about 1067 Mbit/s, and being faster it is the final
        // figure.
        double speed1, speed2, average, final;
    } rows[] = {
        {"the faster second part is the figure",
         {10'000'000, 0, 50 * kMs, 2'000'000, 110 * kMs, 0},
         50,
         60,
         110,
         2'000'000,
         8'000'000,
         320,
         8'000'000 * 8 / 60'000.0,
         10'000'000 * 8 / 110'000.0,
         8'000'000 * 8 / 60'000.0},
        {"bytes that arrived before the clock started are in no part; the slower second gives the average",
         {10'000'000, 0, 10 * kMs, 5'000'000, 70 * kMs, 4'000'000},
         10,
         60,
         70,
         1'000'000,
         5'000'000,
         800,
         5'000'000 * 8 / 60'000.0,
         6'000'000 * 8 / 70'000.0,
         6'000'000 * 8 / 70'000.0},
        {"a part of no length counts as 0.1 ms",
         {500'000, 7 * kMs, 7 * kMs, 500'000, 7 * kMs, 500'000},
         0.1,
         0.1,
         0.1,
         500'000,
         0,
         40'000,
         0,
         40'000,
         40'000},
        {"a mark stamped before the start (clocks a little apart) counts as 0.1 ms, never negative",
         {10'000'000, 10 * kMs, 10 * kMs - 3, 3'000'000, 110 * kMs, 1'000'000},
         0.1,
         100.0003,
         100,
         2'000'000,
         7'000'000,
         160'000,
         7'000'000 * 8 / 100'000.3,
         9'000'000 * 8 / 100'000.0,
         9'000'000 * 8 / 100'000.0},
    };
    // Second row: the 4,000,000 untimed bytes leave 1,000,000 in part 1, 800 Mbit/s over 10 ms.
    // Part 2, about 667 Mbit/s, is slower, so the final figure is the average of 6,000,000 bytes
    // over 70 ms.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Third row: untimedBytes equals bytes, so nothing is dropped, and every zero span counts
        // as 0.1 ms, giving 40,000 Mbit/s. Fourth row: a mark 3 ticks before the start gives part
        // 1 0.1 ms and part 2 100.0003 ms.
        const TcpFigure f = FigureOf(r.timing);
        EXPECT_DOUBLE_EQ(f.ms1, r.ms1);
        EXPECT_DOUBLE_EQ(f.ms2, r.ms2);
        EXPECT_DOUBLE_EQ(f.ms, r.ms);
        EXPECT_EQ(f.bytes1, r.bytes1);
        EXPECT_EQ(f.bytes2, r.bytes2);
        EXPECT_DOUBLE_EQ(f.speed1, r.speed1);
        EXPECT_DOUBLE_EQ(f.speed2, r.speed2);
        EXPECT_DOUBLE_EQ(f.speeds.average, r.average);
        EXPECT_DOUBLE_EQ(f.speeds.final, r.final);
        EXPECT_GE(f.speed1, 0);
    }
}

}  // namespace
}  // namespace kv

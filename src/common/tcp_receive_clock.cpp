#include "common/tcp_receive_clock.h"

#include <algorithm>

#include "common/pacer.h"
#include "common/ticks.h"

namespace kv {

namespace {

double PartMs(std::int64_t ticks) {
    const double ms = static_cast<double>(ticks) * 1000.0 / static_cast<double>(kTicksPerSecond);
    return ms > 0 ? ms : 0.1;
}

}  // namespace

void TcpReceiveClock::reset() {
    timing_ = TcpTiming{};
    received_ = 0;
    started_ = false;
    marked_ = false;
    leadStart_ = false;
    start_.reset();
}

void TcpReceiveClock::expect(std::int64_t bytes) {
    timing_.bytes = bytes;
}

bool TcpReceiveClock::add(const StreamRead& read, std::int64_t count) {
    received_ += count;
    if (timing_.bytes <= 0) return false;
    const bool mark = !marked_ && static_cast<double>(received_) > 0.2 * static_cast<double>(timing_.bytes);
    const bool end = received_ >= timing_.bytes;
    // Past the mark the start stays; a last read leaves it too, so that some bytes are timed.
    if (!started_ || (leadStart_ && !end) || (!start_.settled() && !marked_ && !end)) {
        if (leadStart_) start_.reset();
        started_ = true;
        // A paced sender's lead bytes go alone at once, each piece after them when its last byte is due:
        // the pieces reach the receiver a piece's crossing time behind their schedule (a millisecond at a
        // link's speed), the lead bytes at once. Timed from them, a transfer would take that much longer
        // than it did (1 % of 80 ms at 1 Gbit/s through a shaper); from the first piece, the start and
        // the end lag alike.
        leadStart_ = received_ <= kPacedLeadBytes && !end;
        start_.add(read, received_, outOfOrder_());
        timing_.startTick = start_.tick();
        timing_.untimedBytes = start_.untimedBytes();
    }
    const std::int64_t at = mark || end ? ArrivalTick(read, outOfOrder_(), start_.outOfOrderAtStart()) : 0;
    if (mark) {
        marked_ = true;
        timing_.markTick = at;
        timing_.markBytes = received_;
    }
    if (end) timing_.endTick = at;
    return end;
}

TcpFigure FigureOf(const TcpTiming& t) {
    TcpFigure f;
    const std::int64_t markTick = t.markTick != 0 ? t.markTick : t.endTick;
    f.ms1 = PartMs(markTick - t.startTick);
    f.ms2 = PartMs(t.endTick - markTick);
    f.ms = PartMs(t.endTick - t.startTick);
    const std::int64_t untimed = t.untimedBytes < t.bytes ? t.untimedBytes : 0;
    f.bytes1 = std::max<std::int64_t>(t.markBytes - untimed, 0);
    f.bytes2 = t.bytes - t.markBytes;
    f.speed1 = static_cast<double>(f.bytes1) * 8.0 / (f.ms1 * 1000.0);
    f.speed2 = static_cast<double>(f.bytes2) * 8.0 / (f.ms2 * 1000.0);
    f.speeds = CalcTransferSpeeds(t.bytes - untimed, f.speed1, f.speed2, f.ms);
    return f;
}

}  // namespace kv

/*
 * Routes one burst's datagrams into its figures: probes go to a fixed jitter table, and load
 * datagrams pass the span's admission check into the loss counter and span, or only into their
 * later counters once refused. Probes and load share highestSeq_, and figures reads everything
 * against the window's end.
 */
#include "common/udp_burst_tally.h"

#include <algorithm>

#include "common/reader_drain.h"
#include "common/ticks.h"

namespace kv {

void UdpBurstTally::reset() {
    firstSeq_ = 0;
    highestSeq_ = 0;
    loadSeen_ = false;
    closeTick_ = 0;
    loss_.reset();
    span_.reset();
    probeCount_ = 0;
}

void UdpBurstTally::probe(std::int32_t seq, double sentUs, std::int64_t arrivalTick) {
    // A probe numbered at or below any earlier probe or admitted load datagram is dropped, and
    // after reset so is any seq of 0 or below.
    if (seq <= highestSeq_) return;  // late: its place in the sequence is taken
    if (probeCount_ < probes_.size())
        probes_[probeCount_++] = TJitterEntry{seq, sentUs, static_cast<double>(arrivalTick) / kTicksPerUs};
    highestSeq_ = seq;
}

bool UdpBurstTally::load(std::int32_t seq, double sentUs, std::int64_t arrivalTick, std::int64_t length) {
    // A refused datagram changes neither firstSeq_ nor highestSeq_.
    if (!span_.admits(arrivalTick)) {
        span_.addLater();
        loss_.addLater(seq);
        return false;
    }
    const bool first = !loadSeen_;
    if (first) {
        loadSeen_ = true;
        firstSeq_ = seq;
    }
    highestSeq_ = std::max(highestSeq_, seq);
    loss_.add(seq, sentUs, arrivalTick);
    span_.add(arrivalTick, length);
    return first;
}

void UdpBurstTally::close(std::int64_t closeTick) {
    span_.close(closeTick);
    closeTick_ = closeTick;
}

std::int64_t UdpBurstTally::drainTick() const {
    return endTick(closeTick_) + (heardAfterClose() ? kDrainLeadTicks : kAfterCloseTicks);
}

UdpBurstFigures UdpBurstTally::figures(std::int64_t closeTick) const {
    UdpBurstFigures f;
    f.bytes = span_.bytes();
    f.datagrams = span_.count();
    f.firstSeq = firstSeq_;
    f.highestSeq = highestSeq_;
    // No window opened without a load datagram: its length is the one a zero span has.
    f.ms = f.datagrams > 0 ? span_.ms(closeTick) : 0.1;
    f.speedMbit = span_.speedMbit(closeTick);
    // Loss is closed at the window's end, which the span's length caps, rather than at closeTick
    // itself.
    f.loss = loss_.close(endTick(closeTick));
    f.probes.assign(probes_.begin(), probes_.begin() + static_cast<std::ptrdiff_t>(probeCount_));
    return f;
}

}  // namespace kv

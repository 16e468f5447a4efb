// How the receiving end of a UDP burst takes its figures: the client for a download, the server for an
// upload. Both ends feed one tally, so that a figure means the same whichever way the burst went.
//
// Fed by arrival stamps (ticks of the receiver's tick counter, 100 ns): the probes (jitter samples in
// the order they arrive, late ones left out), the load (bytes, datagrams and loss over the window that
// opens at the first load datagram's arrival and lasts kUDPMeasureMs), the close, and what arrives after
// it (not counted, but it tells how far the sender had got). Which burst a datagram belongs to, and
// whether it counts at all, is its owner's policy: the client's session filter, the server's burst gate.
//
// Threads: none of its own; its owner serialises calls (its receive lock).
#pragma once

#include <cstdint>
#include <vector>

#include "common/loss_counter.h"
#include "common/protocol.h"
#include "common/protocol_constants.h"
#include "common/ticks.h"
#include "common/transfer.h"

namespace kv {

// A burst's figures as of its window's close.
struct UdpBurstFigures {
    std::int64_t bytes = 0;       // of the load datagrams counted
    std::int64_t datagrams = 0;   // load datagrams counted, duplicates included
    std::int32_t firstSeq = 0;    // of the first load datagram that arrived; 0 when none did
    std::int32_t highestSeq = 0;  // of probes and load alike
    double ms = 0.1;              // from the first load datagram's arrival to the window's end
    double speedMbit = 0;
    LossCount loss;
    std::vector<TJitterEntry> probes;  // the jitter samples, in arrival order
};

class UdpBurstTally {
  public:
    // Forgets the burst (a new one begins); keeps the memory for it.
    void reset();
    // A probe: recorded when its number is above every number seen so far and the table has room.
    void probe(std::int32_t seq, double sentUs, std::int64_t arrivalTick);
    // A load datagram of `length` bytes. True for the burst's first one (its owner starts the window's
    // timer then).
    bool load(std::int32_t seq, double sentUs, std::int64_t arrivalTick, std::int64_t length);
    // The window closes at closeTick: what arrived later no longer counts, what arrived before still
    // does when its reader hands it on afterwards.
    void close(std::int64_t closeTick);
    // Where the window ends for a close at closeTick (kUDPMeasureMs after the first arrival at most).
    std::int64_t endTick(std::int64_t closeTick) const { return span_.endTick(closeTick); }
    // The tick the readers must have passed after the close before the figures are read: a little past
    // the window's end once something of the burst has come after it, else far enough past it for a
    // sign of how far the sender had got.
    std::int64_t drainTick() const;
    std::int64_t bytes() const { return span_.bytes(); }
    std::int64_t datagrams() const { return span_.count(); }
    bool heardAfterClose() const { return span_.later() > 0; }
    // The figures for a window that closed at closeTick.
    UdpBurstFigures figures(std::int64_t closeTick) const;

  private:
    std::int32_t firstSeq_ = 0;
    std::int32_t highestSeq_ = 0;
    bool loadSeen_ = false;
    std::int64_t closeTick_ = 0;
    LossCounter loss_;
    ArrivalSpan span_{kUDPMeasureMs * kTicksPerMs};
    TJitterArray probes_{};
    std::size_t probeCount_ = 0;
};

}  // namespace kv

// What the transfer threads hand back to the state machine when a measurement closes.
#pragma once

#include <cstdint>
#include <vector>

#include "common/loss_counter.h"
#include "common/protocol.h"
#include "common/transfer.h"

namespace kv {

// Counters of one UDP download burst, read once when its measurement closes.
struct UdpDownloadSnapshot {
    std::int64_t bytes = 0;
    std::int64_t datagrams = 0;
    std::int32_t firstSeq = 0;
    std::int32_t highestSeq = 0;
    std::int64_t startTick = 0;        // when the first load datagram was handled
    std::vector<TJitterEntry> jitter;  // probes in arrival order
    LossCount loss;                    // as of the close of the window
    ArrivalSpan span;                  // the load datagrams from the first one's arrival
};

// Tick stamps of one TCP download, taken by the reader-writer thread: when the batches arrived, by the
// kernel's receive stamps while the download's segments come in order, else when they were read (see
// ArrivalTick).
struct DownloadTiming {
    std::int64_t bytes = 0;         // the requested chunk size, all of it arrived
    std::int64_t startTick = 0;     // first batch
    std::int64_t markTick = 0;      // first batch past 20 %
    std::int64_t markBytes = 0;     // bytes at the mark
    std::int64_t endTick = 0;       // last byte
    std::int64_t untimedBytes = 0;  // what had arrived by startTick: counted in no part of the figure
};

}  // namespace kv

// How the receiving end of a TCP transfer times it: the server for an upload, the client for a
// download. Both ends feed one clock and take one two-part figure from it, so that a figure means the
// same whichever way the bytes went.
//
// Fed by reads with their arrival stamps (StreamRead): the clock starts at the first read past a paced
// sender's lead bytes (kPacedLeadBytes) and again at each read until one leaves the socket empty (what
// queued before it is counted in no part: TransferStart), takes its mark at the first read past 20 % of
// the transfer and ends at the read that completes it, each at the kernel's arrival stamp while nothing
// of the transfer came out of order (ArrivalTick).
//
// Threads: none of its own; it belongs to the connection's thread.
#pragma once

#include <cstdint>
#include <functional>

#include "common/read_batch.h"
#include "common/transfer.h"

namespace kv {

// The stamps of one transfer, in ticks (100 ns).
struct TcpTiming {
    std::int64_t bytes = 0;         // the transfer's length, all of it arrived
    std::int64_t startTick = 0;     // where the clock started
    std::int64_t markTick = 0;      // first read past 20 %
    std::int64_t markBytes = 0;     // bytes at the mark
    std::int64_t endTick = 0;       // last byte
    std::int64_t untimedBytes = 0;  // what had arrived by startTick: counted in no part of the figure
};

class TcpReceiveClock {
  public:
    // The socket's count of out-of-order segments now (-1 when unknown); asked only at the reads that
    // start, mark or end the clock.
    using OutOfOrderCount = std::function<std::int64_t()>;
    explicit TcpReceiveClock(OutOfOrderCount outOfOrder) : outOfOrder_(std::move(outOfOrder)) {}

    // A new transfer whose length is not known yet.
    void reset();
    // The transfer's length, once known (reads counted before it are counted but start no clock).
    void expect(std::int64_t bytes);
    // A read of `count` bytes of the transfer. True when it completed the transfer (timing() is then
    // final); reads past the end are its owner's to refuse.
    bool add(const StreamRead& read, std::int64_t count);

    std::int64_t expected() const { return timing_.bytes; }
    std::int64_t received() const { return received_; }
    std::int64_t startTick() const { return timing_.startTick; }
    const TcpTiming& timing() const { return timing_; }

  private:
    OutOfOrderCount outOfOrder_;
    TcpTiming timing_;
    std::int64_t received_ = 0;
    bool started_ = false;
    bool marked_ = false;
    bool leadStart_ = false;  // started by a read of no more than the lead bytes: the next read starts again
    TransferStart start_;
};

// The two-part figure of a transfer: part 1 from the start to the mark, part 2 from the mark to the end.
// A part (or the whole) no longer than zero counts as 0.1 ms, so every speed is finite and not negative.
// Bytes that had arrived before the clock started are in no part (unless they are all there is).
struct TcpFigure {
    double ms1 = 0, ms2 = 0, ms = 0;
    std::int64_t bytes1 = 0, bytes2 = 0;
    double speed1 = 0, speed2 = 0;  // Mbit/s
    TransferSpeeds speeds;          // average over the whole, and the one to report
};
TcpFigure FigureOf(const TcpTiming& timing);

}  // namespace kv

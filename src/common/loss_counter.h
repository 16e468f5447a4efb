// The loss of the load datagrams of one UDP burst, as its receiver counts it: the client for a
// download, the server for an upload. Both ends share this so that a figure means the same either way.
//
// Rules: only distinct sequence numbers count, so a datagram that arrives twice cannot hide one that
// never arrived. The expected range starts at the sender's first load datagram (the load follows the
// 50 probes, so it is always sequence 50), whatever arrived first. It ends with the datagrams the sender
// sent within the window after the last one that arrived: each datagram carries the sender's offset,
// so the sender's rate and its progress until the window closed are known. A cut path therefore reads
// as lost, not as a shorter burst.
//
// Ticks are the receiver's tick counter (100 ns): each datagram's arrival stamp and the window's close,
// on the same clock. The receiver hands on every datagram that arrived before the close, however late
// its reader gets to it, before it closes the count, so one still queued at the close is neither missing
// nor counted as sent after the last one.
//
// Threads: none of its own; the owner serialises calls (its receive lock).
#pragma once

#include <cstdint>
#include <vector>

namespace kv {

struct LossCount {
    std::int64_t expected = 0;  // datagrams the sender sent within the window
    std::int64_t received = 0;  // distinct ones of them that arrived
    // Lost fraction, 0..1; a burst from which no load datagram arrived is all lost.
    double fraction() const;
};

class LossCounter {
  public:
    static constexpr std::int32_t kFirstLoadSeq = 50;  // the sender's probes are 0..49
    // A sender cannot get this far within one 1350 ms burst (12 million datagrams a second: 1300-byte
    // datagrams at 129 Gbit/s, where loopback carries 40 to 60); numbers beyond it come from a broken or
    // hostile peer and are not tracked, which bounds the memory at 2 MiB a burst. A bound an honest
    // sender can reach would read everything after it as lost.
    static constexpr std::int32_t kMaxTracked = 1 << 24;

    // Forgets the burst; keeps the memory for the next one.
    void reset();
    // One load datagram: its sequence number, the sender's offset in microseconds since the burst
    // started (from its header) and the tick at which it arrived.
    void add(std::int32_t seq, double sentUs, std::int64_t arrivalTick);
    // A load datagram that arrived after the window closed: not counted, and neither it nor what the
    // sender sent after it is missing from the window (a sender held off across the close sent nothing).
    void addLater(std::int32_t seq);
    // The count when the window closed at closeTick.
    LossCount close(std::int64_t closeTick) const;

  private:
    std::vector<std::uint64_t> seen_;  // one bit per sequence number from kFirstLoadSeq
    std::size_t usedWords_ = 0;        // words that may hold set bits
    std::int64_t distinct_ = 0;
    // The lowest and highest distinct numbers that arrived with their send offsets (negative when the
    // peer's offset was unusable), and when the highest arrived.
    std::int32_t lowSeq_ = -1;
    std::int32_t highSeq_ = -1;
    double lowUs_ = -1;
    double highUs_ = -1;
    std::int64_t highTick_ = 0;
    std::int32_t laterSeq_ = -1;  // the lowest number above highSeq_ that arrived after the close
};

}  // namespace kv

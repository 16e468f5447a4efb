// How long a TCP reader lets a transfer's bytes gather before it wakes. A reader woken for every
// segment spends more on poll, recv and clock reads than on the bytes; one woken for about a
// millisecond's worth of data at the rate seen so far makes a few hundred reads a second at any rate,
// so its time stamps keep their millisecond grain. The receive buffer itself stays with the kernel's
// autotuning: the low-water mark never locks it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace kv {

constexpr std::int64_t kReadBatchTicks = 10'000;  // 1 ms
constexpr std::int64_t kMaxReadBatch = 1 << 20;

// Bytes to let gather before the next read: a millisecond's worth at the average rate of `received`
// bytes over `elapsedTicks`, at most kMaxReadBatch and never more than `remaining` (so the last byte
// of a transfer always wakes the reader). 1 until a millisecond has passed, and when nothing remains.
std::int64_t ReadBatchTarget(std::int64_t received, std::int64_t elapsedTicks, std::int64_t remaining);

// A transfer's figure is taken over the kernel's arrival times of its bytes, not over the ticks at which
// a reader woken late read them: a reader held off at the start would read high, one held off at the end
// low. Asks the kernel to stamp what the stream socket receives; false when the system refuses (the
// reads then fall back to their own tick).
bool EnableArrivalStamps(int fd);

struct StreamRead {
    ssize_t size = -1;           // as recv returns it
    bool emptied = false;        // nothing was left queued after it
    std::int64_t stampTick = 0;  // the kernel's arrival of the last segment read; 0 when none came
    std::int64_t readTick = 0;   // the read's own tick
};

// One recv of at most len bytes into `into` (with MSG_TRUNC the bytes are dropped and `into` is never
// written) that also brings the arrival stamp of the last segment it read.
StreamRead ReceiveWithArrival(int fd, void* into, std::size_t len, int flags);

// Out-of-order segments the socket has received so far; -1 when the system does not say.
std::int64_t OutOfOrderSegments(int fd);

// When the bytes of a read were there to be read. A read's stamp is that of the last segment in sequence,
// which arrived before a retransmitted earlier one whenever a segment was lost: the stamp counts only while
// no segment of the transfer came out of order (the socket's count is still `outOfOrderAtStart`), else
// the read's tick does, so a lossy path never reads faster than it carries. The read that starts the
// transfer's clock counts its stamp whatever came before it (TransferStart).
std::int64_t ArrivalTick(const StreamRead& read, std::int64_t outOfOrderNow, std::int64_t outOfOrderAtStart);

// Where a TCP transfer's clock starts. Bytes that queued while the reader was away arrived over a span no
// stamp tells: the kernel stamps a read with the latest arrival it merged into what was read, and a read
// that takes all it asked for may leave more behind. So the clock starts again at each read until one
// leaves the socket empty, and the bytes read until then are not timed: they arrived before the clock
// started. (A header read alone with nothing behind it starts the clock at its own arrival.)
class TransferStart {
  public:
    void reset() { *this = TransferStart(); }
    // A read of the transfer, with `total` the transfer's bytes counted with it and `outOfOrder` the
    // socket's count of out-of-order segments then.
    void add(const StreamRead& read, std::int64_t total, std::int64_t outOfOrder);
    // Set once a read has emptied the socket; later reads are timed from it.
    bool settled() const { return settled_; }
    std::int64_t tick() const { return tick_; }
    std::int64_t untimedBytes() const { return untimed_; }
    std::int64_t outOfOrderAtStart() const { return outOfOrder_; }

  private:
    bool settled_ = false;
    std::int64_t tick_ = 0;
    std::int64_t untimed_ = 0;
    std::int64_t outOfOrder_ = -1;
};

// Holds a socket's SO_RCVLOWAT at a batch target with few system calls: the mark is the target rounded
// down to a power of two, and it changes only when the target leaves the range it covers.
class ReceiveLowWater {
  public:
    // The socket's mark is taken to be 1 (the default) when it is attached.
    void attach(int fd);
    void want(std::int64_t bytes);
    std::int64_t current() const { return current_; }

  private:
    int fd_ = -1;
    std::int64_t current_ = 1;
};

}  // namespace kv

// How long a TCP reader lets a transfer's bytes gather before it wakes. A reader woken for every
// segment spends more on poll, recv and clock reads than on the bytes; one woken for about a
// millisecond's worth of data at the rate seen so far makes a few hundred reads a second at any rate,
// so its time stamps keep their millisecond grain. The receive buffer itself stays with the kernel's
// autotuning: the low-water mark never locks it.
#pragma once

#include <cstdint>

namespace kv {

constexpr std::int64_t kReadBatchTicks = 10'000;  // 1 ms
constexpr std::int64_t kMaxReadBatch = 1 << 20;

// Bytes to let gather before the next read: a millisecond's worth at the average rate of `received`
// bytes over `elapsedTicks`, at most kMaxReadBatch and never more than `remaining` (so the last byte
// of a transfer always wakes the reader). 1 until a millisecond has passed, and when nothing remains.
std::int64_t ReadBatchTarget(std::int64_t received, std::int64_t elapsedTicks, std::int64_t remaining);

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

// Load datagrams of one size laid out back to back, each with its own header, sent with as few system
// calls as the kernel allows: runs of them as one UDP_SEGMENT message each (the kernel cuts the run into
// datagrams of exactly that size, so the peer sees the same datagrams as from single sends), several
// messages per sendmmsg. Where the kernel or the route refuses segmentation, every datagram is its own
// message of one sendmmsg.
//
// Threads: belongs to the one thread that sends; it holds no lock.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bytes.h"

namespace kv {

class DatagramBatch {
  public:
    // Upper bounds of one batch: datagrams, and bytes of all of them.
    static constexpr std::size_t kMaxDatagrams = 256;
    static constexpr std::size_t kMaxBytes = 256 * 1024;

    // Room for as many datagrams of `datagramSize` (> 0) bytes as the bounds allow, at least one and
    // at most `maxDatagrams`. Every slot starts as a copy of `pattern` (its first datagramSize bytes).
    DatagramBatch(std::size_t datagramSize, const std::vector<std::uint8_t>& pattern,
                  std::size_t maxDatagrams = kMaxDatagrams);

    std::size_t capacity() const { return capacity_; }
    std::size_t datagramSize() const { return size_; }
    ByteSpan slot(std::size_t i) { return ByteSpan(buffer_.data() + i * size_, size_); }
    ConstByteSpan slot(std::size_t i) const { return ConstByteSpan(buffer_.data() + i * size_, size_); }

    // Sends slots 0..n-1 (n <= capacity) on the connected socket `fd`, in order; `segment` false sends
    // one message per datagram even where the kernel could cut runs. Returns how many went (the first
    // ones), or -1 with errno set when not even the first did.
    int send(int fd, std::size_t n, bool segment = true);

    // False once the kernel refused segmentation; the batch then sends one message per datagram.
    bool segmenting() const { return segment_; }
    // Datagrams one segmented message carries (the receiver's host hands on a run of them as one
    // buffer where it merges them); 1 once the batch does not segment.
    std::size_t runLength() const;

  private:
    int sendMessages(int fd, std::size_t n, std::size_t perMessage);

    std::size_t size_;
    std::size_t capacity_;
    std::vector<std::uint8_t> buffer_;
    bool segment_ = true;
    std::vector<mmsghdr> messages_;
    std::vector<iovec> vectors_;
    std::vector<std::uint8_t> control_;  // one UDP_SEGMENT control message per message
};

}  // namespace kv

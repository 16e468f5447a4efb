// The fixed bytes a TCP sender sends again and again (an upload's or a download's filler), sent
// without copying them into each segment. The bytes sit in a memory-backed file (memfd) and go to the
// socket by sendfile, which hands the kernel references to the file's pages instead of copies: on
// loopback the receiver then drops them (MSG_TRUNC) with no copy on either side, and a network device
// sends straight from the pages. The pages never change after construction, so a segment the kernel
// still holds (queued, or kept for a retransmission) always carries the bytes it was sent with; that is
// also why nothing per transfer (an upload's length header) may live in the block.
//
// MSG_ZEROCOPY would need the same stillness of its pages plus a completion for every send, and on
// loopback the kernel copies such sends anyway (a deferred copy on the way into the receiving socket).
//
// Where memfd or sendfile is refused (an old kernel, a seccomp filter, a socket type sendfile does not
// serve) the block is sent from memory by send(), as before; a refusal is remembered for the process.
// sendfile has no MSG_NOSIGNAL: a thread that sends through a block has SIGPIPE blocked from its first
// send on (a broken connection's signal is aimed at the sending thread and stays pending there, never
// delivered), so a send to a broken connection fails with EPIPE as send(MSG_NOSIGNAL) does, whether or
// not the process ignores the signal.
//
// Threads: built once; send() may run on any number of threads at once (sendfile takes its offset by
// value; the file is only read).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "common/unique_fd.h"

namespace kv {

class ZeroCopyBlock {
  public:
    explicit ZeroCopyBlock(std::vector<std::uint8_t> bytes);

    std::size_t size() const { return bytes_.size(); }
    ConstByteSpan bytes() const { return bytes_; }
    // Whether sends still go from the file's pages (false once memfd or sendfile was refused).
    bool zeroCopy() const { return file_ && fileUsable_.load(std::memory_order_relaxed); }

    // Sends up to `length` bytes from `offset` of the block (clipped to the block) to the stream socket
    // fd, in the socket's own blocking mode and time-out: the bytes sent, or -1 with errno as send(2)
    // sets it (EAGAIN on a full non-blocking socket or at SO_SNDTIMEO, EPIPE on a broken connection).
    ssize_t send(int fd, std::size_t offset, std::size_t length) const;

  private:
    std::vector<std::uint8_t> bytes_;
    UniqueFd file_;
    mutable std::atomic<bool> fileUsable_{true};
};

}  // namespace kv

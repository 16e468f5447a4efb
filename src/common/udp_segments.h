// UDP receive offload: the kernel may hand a socket that asks for it (UDP_GRO) one buffer holding a run
// of datagrams of one flow, all of one size but the last, with that size (gso_size) in a control message.
// The receiver cuts the buffer back into the datagrams the sender sent and counts each on its own, by its
// own header, so loss, duplicates, order and the burst rules read as they do one datagram at a time.
//
// Arrival: the kernel stamps the buffer once, when its first datagram arrived, and that stamp stands for
// every datagram in it. What that costs: datagrams are merged only while the host's receive path takes them
// in one go (one device poll, a few tens of microseconds at most), so the later ones of a run read that much
// early. The jitter figure is not touched by it: it is taken on the probes, 200 bytes and 5 ms apart, which
// never share a buffer with one another, and the load is a different size, so a probe is never merged
// into a run of load (it could end one only as its last, shorter datagram, and the load follows the probes).
//
// Threads: reentrant.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

namespace kv {

// How a receiver with offload reads: whole buffers (a coalesced one is 64 KB at most), a few per call
// while they come coalesced, so that what one call brings is still in the processor's cache while its
// datagrams' headers are read; many per call once a call came back full of single datagrams (a crowd of
// flows whose datagrams the host did not merge), as a call costs more than copying one datagram. Only
// then: a call of many that meets the start of a stream of runs brings 2 MB, whose pages a reader that
// never had them faults in as it copies (a pass that took 12 ms for 12,000 datagrams on a virtual
// machine, while the socket's queue overflowed), and whose headers it reads back from memory.
constexpr std::size_t kCoalescedBufferBytes = 65536;
constexpr std::size_t kCoalescedReadBatch = 8;
constexpr std::size_t kSingleReadBatch = 32;

// Buffers to ask for next, after a call that asked for `asked` and brought `got`, `coalesced` when any
// of them held a run.
constexpr std::size_t NextReadBatch(std::size_t asked, std::size_t got, bool coalesced) {
    return !coalesced && got > 0 && got >= asked ? kSingleReadBatch : kCoalescedReadBatch;
}

// Asks the kernel to hand the socket coalesced buffers. False when the kernel or the socket refuses:
// the socket then gets one datagram per read, as without it.
bool EnableReceiveOffload(int fd) noexcept;

// One datagram cut from what a read brought: its bytes that are in the buffer (all of them, unless the
// buffer was too small) and its length as it crossed the path.
struct DatagramPiece {
    ConstByteSpan head;
    std::int64_t length = 0;
};

// Calls fn(DatagramPiece) for each datagram of one read: `copied` the bytes the buffer holds, `length` the
// length the kernel gave (the whole buffer's with MSG_TRUNC, which may exceed what was copied), and
// `segmentSize` the kernel's gso_size (0: the read is one datagram). A datagram whose first byte lies
// beyond the copied bytes cannot be told apart and is not given.
template <class Fn>
void ForEachDatagram(ConstByteSpan copied, std::int64_t length, std::size_t segmentSize, Fn&& fn) {
    if (length <= 0) return;
    const auto total = static_cast<std::size_t>(length);
    const std::size_t step = segmentSize > 0 ? segmentSize : total;
    for (std::size_t offset = 0; offset < total && offset < copied.size(); offset += step) {
        const std::size_t size = std::min(step, total - offset);
        const std::size_t held = std::min(size, copied.size() - offset);
        fn(DatagramPiece{copied.subspan(offset, held), static_cast<std::int64_t>(size)});
    }
}

}  // namespace kv

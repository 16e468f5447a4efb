#include "common/datagram_batch.h"

#include <netinet/in.h>
#include <netinet/udp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kv {

namespace {

// One segmented message must fit one IP datagram (65,535 bytes with the IPv4 and UDP headers); the
// kernel also caps the segments per message.
constexpr std::size_t kSegmentedBytes = 65'000;
constexpr std::size_t kMaxSegments = 64;
constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(std::uint16_t));

// The kernel's answers that mean "no segmentation here" (no support, or a route whose MTU is below
// the datagram size), as opposed to a full queue or an unreachable peer.
bool SegmentationRefused(int err) {
    return err == EINVAL || err == EIO || err == EOPNOTSUPP || err == ENOPROTOOPT || err == EMSGSIZE;
}

}  // namespace

DatagramBatch::DatagramBatch(std::size_t datagramSize, const std::vector<std::uint8_t>& pattern,
                             std::size_t maxDatagrams)
    : size_(std::max<std::size_t>(datagramSize, 1)),
      capacity_(std::clamp<std::size_t>(kMaxBytes / size_, 1,
                                        std::clamp<std::size_t>(maxDatagrams, 1, kMaxDatagrams))),
      buffer_(capacity_ * size_),
      messages_(capacity_),
      vectors_(capacity_),
      control_(capacity_ * kControlBytes) {
    const std::size_t copy = std::min(size_, pattern.size());
    for (std::size_t i = 0; i < capacity_; ++i)
        std::copy_n(pattern.begin(), copy, buffer_.begin() + static_cast<std::ptrdiff_t>(i * size_));
    // Segments must be smaller than the run for the kernel to cut it; a datagram that fills a whole
    // message gains nothing from segmentation.
    if (kSegmentedBytes / size_ < 2) segment_ = false;
}

std::size_t DatagramBatch::runLength() const {
    return segment_ ? std::min(kMaxSegments, kSegmentedBytes / size_) : 1;
}

int DatagramBatch::send(int fd, std::size_t n, bool segment) {
    n = std::min(n, capacity_);
    if (n == 0) return 0;
    if (segment && segment_ && n > 1) {
        const int sent = sendMessages(fd, n, runLength());
        if (sent >= 0 || !SegmentationRefused(errno)) return sent;
        segment_ = false;
    }
    return sendMessages(fd, n, 1);
}

int DatagramBatch::sendMessages(int fd, std::size_t n, std::size_t perMessage) {
    std::size_t count = 0;
    for (std::size_t first = 0; first < n; first += perMessage, ++count) {
        const std::size_t run = std::min(perMessage, n - first);
        iovec& v = vectors_[count];
        v.iov_base = buffer_.data() + first * size_;
        v.iov_len = run * size_;
        mmsghdr& m = messages_[count];
        m = mmsghdr{};
        m.msg_hdr.msg_iov = &v;
        m.msg_hdr.msg_iovlen = 1;
        if (run > 1) {
            std::uint8_t* control = control_.data() + count * kControlBytes;
            std::memset(control, 0, kControlBytes);
            m.msg_hdr.msg_control = control;
            m.msg_hdr.msg_controllen = kControlBytes;
            cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr);
            c->cmsg_level = SOL_UDP;
            c->cmsg_type = UDP_SEGMENT;
            c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
            const auto segment = static_cast<std::uint16_t>(size_);
            std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
        }
    }
    const int messages = ::sendmmsg(fd, messages_.data(), static_cast<unsigned>(count), MSG_NOSIGNAL);
    if (messages < 0) return -1;
    // Every message but perhaps the last holds perMessage datagrams.
    return static_cast<int>(std::min(n, static_cast<std::size_t>(messages) * perMessage));
}

}  // namespace kv

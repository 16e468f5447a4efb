/*
 * Gives a TCP reader what it needs to time a transfer. It works out a read batch from the rate so
 * far, holds the socket's low-water mark near it, and reads with the kernel's arrival stamp
 * attached. It then decides which tick a read counts at and where the transfer's clock starts.
 * StreamRead results flow from ReceiveWithArrival into ArrivalTick and TransferStart::add.
 * OutOfOrderSegments supplies the count that decides whether a stamp is used.
 */
#include "common/read_batch.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cstddef>

#include "common/receive_stamps.h"
#include "common/ticks.h"

namespace kv {

// For example, 125000 bytes over 100000 ticks gives 125000 / 100000 * 10000 = 12500 bytes.
std::int64_t ReadBatchTarget(std::int64_t received, std::int64_t elapsedTicks, std::int64_t remaining) {
    if (remaining <= 0 || received <= 0 || elapsedTicks < kReadBatchTicks) return 1;
    // received / elapsed * batch, without the product overflowing for any transfer size
    const double perBatch = static_cast<double>(received) / static_cast<double>(elapsedTicks) *
                            static_cast<double>(kReadBatchTicks);
    // Capping in double before the cast keeps a huge rate within int64 range.
    const auto batch = static_cast<std::int64_t>(std::min(perBatch, static_cast<double>(kMaxReadBatch)));
    // A rate under a byte per millisecond rounds to 0 and is raised to 1. The remaining count caps
    // the batch, so the transfer's last byte always wakes the reader.
    return std::clamp<std::int64_t>(batch, 1, remaining);
}

bool EnableArrivalStamps(int fd) {
    return EnableReceiveStamps(fd);
}

StreamRead ReceiveWithArrival(int fd, void* into, std::size_t len, int flags) {
    // Room for one timespec control message, plus slack for any other control message the socket
    // adds.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + 64];
    iovec iov{into, len};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    StreamRead r;
    r.size = ::recvmsg(fd, &msg, flags);
    r.readTick = GetTimerTicks();
    int queued = 0;
    // A short read means nothing more was queued. A full read counts as emptying only if FIONREAD
    // succeeds and reports 0. A failed recvmsg never does.
    r.emptied = r.size >= 0 && (static_cast<std::size_t>(r.size) < len ||
                                (::ioctl(fd, FIONREAD, &queued) == 0 && queued == 0));
    // A read of 0 bytes, or a failed one, brings no stamp, so stampTick stays 0.
    const std::int64_t stamp = r.size > 0 ? ReceiveStampOf(msg) : 0;
    // A conversion between the clocks a little off never puts the arrival after the read.
    if (stamp != 0) r.stampTick = std::min(StampToTicks(stamp), r.readTick);
    return r;
}

std::int64_t OutOfOrderSegments(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return -1;
    // If the tcp_info the kernel returned ends before the out-of-order field, the count is
    // unknown.
    if (len < offsetof(tcp_info, tcpi_rcv_ooopack) + sizeof info.tcpi_rcv_ooopack) return -1;
    return info.tcpi_rcv_ooopack;
}

std::int64_t ArrivalTick(const StreamRead& read, std::int64_t outOfOrderNow, std::int64_t outOfOrderAtStart) {
    const bool inOrder = outOfOrderNow >= 0 && outOfOrderNow == outOfOrderAtStart;
    return read.stampTick != 0 && inOrder ? read.stampTick : read.readTick;
}

// Until a read empties the socket, each read restarts the clock and all bytes so far count as
// untimed. Reads of 8, 4096 and 500 bytes settle on the third, which gives 4604 untimed bytes.
void TransferStart::add(const StreamRead& read, std::int64_t total, std::int64_t outOfOrder) {
    if (settled_) return;
    // The out-of-order baseline is taken only on the first read of the transfer.
    if (untimed_ == 0) outOfOrder_ = outOfOrder;
    tick_ = ArrivalTick(read, outOfOrder, outOfOrder_);
    untimed_ = total;
    settled_ = read.emptied;
}

// The socket's mark is assumed to be 1, the default, without asking it.
void ReceiveLowWater::attach(int fd) {
    fd_ = fd;
    current_ = 1;
}

// With the mark at 65536, a want of 120000 keeps it. A want of 131072 raises it to 131072. A want
// of 65535 lowers it to 32768.
void ReceiveLowWater::want(std::int64_t bytes) {
    bytes = std::clamp<std::int64_t>(bytes, 1, kMaxReadBatch);
    // A mark above the wanted bytes could leave a transfer's last bytes unread; one within half of them
    // is near enough.
    if (current_ <= bytes && 2 * current_ > bytes) return;
    // Without a socket, current_ stays as it is.
    if (fd_ < 0) return;
    const auto mark = static_cast<int>(std::bit_floor(static_cast<std::uint64_t>(bytes)));
    // If setsockopt fails, current_ is unchanged, so the next want tries again.
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof(mark)) == 0) current_ = mark;
}

}  // namespace kv

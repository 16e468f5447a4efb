#include "client/engine/control_link.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/receive_stamps.h"
#include "common/ticks.h"

namespace kv {

namespace {

// Frames read per wake-up before the event loop gets its turn again; the notifier fires again while
// more is queued.
constexpr int kFramesPerWake = 256;
// Messages taken off the error queue per look; one per send is queued, and it is looked at on every
// wake-up, so this is far more than ever waits.
constexpr int kStampsPerLook = 256;

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

ControlLink::ControlLink(Callbacks callbacks)
    : cb_(std::move(callbacks)),
      readNotifier_(std::make_unique<QSocketNotifier>(QSocketNotifier::Read)),
      writeNotifier_(std::make_unique<QSocketNotifier>(QSocketNotifier::Write)) {
    QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, [this] { onReadable(); });
    QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated, [this] { onWritable(); });
}

ControlLink::~ControlLink() {
    shut(false);
}

void ControlLink::adopt(UniqueFd fd, ConstByteSpan early) {
    shut(false);
    if (!fd.valid()) return;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    stampsOn_ = EnableStreamStamps(fd.get());
    fd_ = std::move(fd);
    readNotifier_->setSocket(fd_.get());
    writeNotifier_->setSocket(fd_.get());
    readNotifier_->setEnabled(true);
    const std::uint64_t gen = generation_;
    for (std::uint8_t byte : early) {
        partial_[partialBytes_++] = byte;
        if (partialBytes_ < kFrameSize) continue;
        partialBytes_ = 0;
        if (cb_.frame) cb_.frame(partial_, GetTimerTicks());
        if (gen != generation_) return;
    }
}

void ControlLink::shut(bool notify) {
    ++generation_;
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    // The notifiers forget the descriptor before it is closed, so the loop never polls a stale number.
    readNotifier_->setSocket(-1);
    writeNotifier_->setSocket(-1);
    const bool was = fd_.valid();
    fd_.reset();
    queued_.clear();
    partialBytes_ = 0;
    bytesSent_ = 0;
    stampsOn_ = false;
    timedPending_ = false;
    timedKeyValid_ = false;
    if (notify && was && cb_.closed) cb_.closed();
}

void ControlLink::close() {
    if (!fd_.valid()) return;
    flush();
    // Unread bytes would turn the close into a reset; the peer is owed an orderly end.
    std::array<std::uint8_t, 4096> sink;
    for (int i = 0; i < 64 && ::recv(fd_.get(), sink.data(), sink.size(), MSG_DONTWAIT) > 0; ++i) {
    }
    shut(false);
}

void ControlLink::abort() {
    shut(false);
}

void ControlLink::onReadable() {
    const std::uint64_t gen = generation_;
    drainErrorQueue();
    for (int i = 0; i < kFramesPerWake && fd_.valid(); ++i) {
        // Only up to the end of the frame being read: each frame's arrival is then the stamp of the
        // segment its last byte came in, also when several wait in the socket.
        iovec iov{partial_.data() + partialBytes_, kFrameSize - partialBytes_};
        alignas(cmsghdr) char control[256];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_.get(), &msg, MSG_DONTWAIT);
        if (n < 0 && WouldBlock(errno)) return;
        if (n <= 0) {
            shut(true);  // the peer closed (0) or the connection broke
            return;
        }
        partialBytes_ += static_cast<std::size_t>(n);
        if (partialBytes_ < kFrameSize) continue;
        partialBytes_ = 0;
        const std::int64_t stamp = ReceiveStampOf(msg);
        if (stamp != 0) ++kernelArrivals_;
        const std::int64_t arrival = stamp != 0 ? StampToTicks(stamp) : GetTimerTicks();
        if (cb_.frame) cb_.frame(partial_, arrival);
        if (gen != generation_) return;  // the frame closed the link or replaced it
    }
}

bool ControlLink::send(ConstByteSpan bytes, bool timed) {
    if (!fd_.valid()) return false;
    if (timed) {
        timedPending_ = true;
        timedKeyValid_ = false;
        timedKernelTicks_ = 0;
        timedBeforeTicks_ = GetTimerTicks();
    }
    if (!queued_.empty()) {
        queued_.insert(queued_.end(), bytes.begin(), bytes.end());
        return true;
    }
    const std::int64_t before = GetTimerTicks();
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        if (!WouldBlock(errno)) return false;  // broken: the read side sees the end and reports it
        n = 0;
    }
    const auto sent = static_cast<std::size_t>(n);
    bytesSent_ += sent;
    if (timed) {
        timedBeforeTicks_ = before;
        // The kernel stamps the send under the offset of its last byte; a send it took only in part
        // has no one stamp for the whole, and keeps the tick taken before it.
        timedKeyValid_ = stampsOn_ && sent == bytes.size() && sent > 0;
        timedKey_ = static_cast<std::uint32_t>(bytesSent_ - 1);
    }
    if (sent < bytes.size()) {
        queued_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(sent), bytes.end());
        writeNotifier_->setEnabled(true);
    }
    return true;
}

std::optional<std::int64_t> ControlLink::departureTicks() {
    if (!timedPending_) return std::nullopt;
    if (timedKeyValid_ && timedKernelTicks_ == 0) drainErrorQueue();
    return timedKernelTicks_ != 0 ? timedKernelTicks_ : timedBeforeTicks_;
}

void ControlLink::drainErrorQueue() {
    if (!stampsOn_ || !fd_.valid()) return;
    TransmitStamp stamp;
    for (int i = 0; i < kStampsPerLook; ++i) {
        const ErrorQueueItem item = ReadTransmitStamp(fd_.get(), stamp);
        if (item == ErrorQueueItem::Empty) return;
        if (item != ErrorQueueItem::Stamp || !timedKeyValid_ || timedKernelTicks_ != 0) continue;
        if (stamp.key != timedKey_) continue;
        timedKernelTicks_ = StampToTicks(stamp.realtimeNs);
        ++kernelDepartures_;
    }
}

void ControlLink::onWritable() {
    flush();
}

void ControlLink::flush() {
    while (!queued_.empty() && fd_.valid()) {
        const ssize_t n = ::send(fd_.get(), queued_.data(), queued_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (WouldBlock(errno)) {
                writeNotifier_->setEnabled(true);
                return;
            }
            queued_.clear();  // broken: the read side reports it
            break;
        }
        bytesSent_ += static_cast<std::size_t>(n);
        queued_.erase(queued_.begin(), queued_.begin() + n);
    }
    writeNotifier_->setEnabled(false);
}

}  // namespace kv

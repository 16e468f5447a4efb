/*
 * Receives fixed-size records from one spawned process over a datagram socketpair and hands the
 * valid ones to a handler. Open builds the pair, turns on sender credentials and watches our end
 * with a QSocketNotifier whose activation runs ReadPending; SetSender must follow before anything
 * counts. ReadPending drains a bounded batch, closing any passed descriptors, and Accept filters
 * each datagram by credentials, truncation, exact size and command range.
 */
#include "server/gui/service_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/error_text.h"
#include "common/unique_fd.h"

namespace kv {
namespace {

// Enough to keep up with a busy service instance without starving the event loop.
constexpr int kMaxDatagramsPerWake = 256;

// Descriptors a sender passed along are never used: close them at once.
void CloseReceivedFds(const cmsghdr* c) {
    // The payload length over sizeof(int) gives the descriptor count: with 4-byte ints, a cmsg_len
    // of CMSG_LEN(8) holds two.
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const auto* data = CMSG_DATA(c);
    for (std::size_t i = 0; i < count; ++i) {
        int fd;
        // memcpy because CMSG_DATA need not be aligned for int.
        std::memcpy(&fd, data + i * sizeof(int), sizeof fd);
        // Each descriptor is closed when unused leaves scope at the end of its iteration.
        const UniqueFd unused(fd);
    }
}

}  // namespace

ServiceChannel::ServiceChannel(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {}

ServiceChannel::~ServiceChannel() {
    Close();
}

int ServiceChannel::Open(std::string& error) {
    Close();
    int fds[2];
    // Datagrams keep record boundaries, so one send is one record that Accept can check by size.
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds) != 0) {
        error = std::string("socketpair: ") + ErrorText(errno);
        return -1;
    }
    // Both ends are owned from here, so an early return closes them.
    UniqueFd ours(fds[0]), child(fds[1]);
    const int on = 1;
    if (::setsockopt(ours.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        error = std::string("SO_PASSCRED: ") + ErrorText(errno);
        return -1;
    }
    // Only the service instance writes; our end never sends, the child's end never reads.
    ::shutdown(ours.get(), SHUT_WR);
    ::shutdown(child.get(), SHUT_RD);
    ourEnd_ = std::move(ours);
    childEnd_ = std::move(child);
    notifier_ = std::make_unique<QSocketNotifier>(ourEnd_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ReadPending(); });
    return childEnd_.get();
}

void ServiceChannel::CloseChildEnd() {
    childEnd_.reset();
}

void ServiceChannel::Close() {
    if (notifier_) {
        // The notifier may be the one whose signal is being handled right now.
        notifier_->setEnabled(false);
        // Releasing hands the object to Qt's deferred deletion instead of deleting it inside its
        // own signal.
        notifier_.release()->deleteLater();
    }
    CloseChildEnd();
    ourEnd_.reset();
    sender_ = -1;
}

void ServiceChannel::ReadPending() {
    std::vector<std::uint8_t> buffer(TInterMsg::kSize + 1);  // one byte more shows an oversized datagram
    // Checking valid() each time stops the loop if the handler closed the channel during Accept.
    for (int i = 0; i < kMaxDatagramsPerWake && ourEnd_.valid(); ++i) {
        iovec iov{buffer.data(), buffer.size()};
        // Room for one ucred only; more control data sets MSG_CTRUNC, which Accept rejects.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(ourEnd_.get(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        // A retry still counts against the per-call bound.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;  // EAGAIN: drained
        const ucred* cred = nullptr;
        // Passed descriptors are closed whether or not the datagram is then accepted.
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len == CMSG_LEN(sizeof(ucred)))
                cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
            else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
                CloseReceivedFds(c);
        }
        // An empty datagram gives n == 0, not an error, so it reaches Accept and fails the size
        // check.
        Accept(buffer.data(), static_cast<std::size_t>(n), msg.msg_flags, cred);
    }
}

void ServiceChannel::Accept(const std::uint8_t* data, std::size_t size, int flags, const ucred* cred) {
    if (cred == nullptr || sender_ <= 0 || cred->pid != sender_ || cred->uid != ::getuid()) return;
    // A datagram of kSize + 1 bytes fits the buffer without MSG_TRUNC and fails on size; anything
    // longer sets MSG_TRUNC.
    if ((flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || size != TInterMsg::kSize) return;
    TInterMsg msg = TInterMsg::FromBytes(ConstByteSpan(data, size));
    if (msg.aCommand < imClientAdded || msg.aCommand > imHeartbeat) return;
    // The handler may be empty, and then accepted records are dropped.
    if (handler_) handler_(msg);
}

}  // namespace kv

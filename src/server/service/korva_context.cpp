/*
 * Implements the per-connection context. Other threads add frames to a mutex-guarded send queue,
 * or post a download through atomics, and then signal the wake event. The connection thread takes
 * the queue whole and writes it with SendNow, which loops over partial sends until every byte is
 * gone, the context is shut down, or a send fails. Bind, Unbind and client share one mutex, so a
 * client pointer is always read whole. The role outlives Unbind so that ContextName keeps naming
 * the connection.
 */
#include "server/service/korva_context.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/protocol.h"
#include "server/service/peer_address.h"

namespace kv {

// IP and peer are declared before wake_ and fd_, so they read the descriptor before fd_ takes it.
// The wake event is made after them but before fd_, so a throw there still leaves the descriptor
// with the caller.
TKorvaContext::TKorvaContext(UniqueFd&& fd, std::int64_t number, bool ipv6Binding, std::int64_t nowMs,
                             std::int64_t helloTimeoutMs)
    : LastSendReceive(nowMs),
      HelloDeadline(nowMs + helloTimeoutMs),
      IP(GetPeerIPText(fd.get())),
      peer(GetPeerAddress(fd.get())),
      fd_(std::move(fd)),
      number_(number),
      ipv6Binding_(ipv6Binding) {}

void TKorvaContext::QueueFrames(ConstByteSpan bytes) {
    {
        std::lock_guard lock(sendJobMutex_);
        sendJob_.insert(sendJob_.end(), bytes.begin(), bytes.end());
    }
    // Signalled after the lock is released, so the woken thread does not then block on the mutex
    // in TakeSendJob.
    Wake();
}

void TKorvaContext::RefuseBeforeHello(std::int64_t closeAtMs) {
    refusedBeforeHello_.store(true);
    std::int64_t due = HelloDeadline.load();
    // Only ever lowers the deadline. On failure, compare_exchange_weak reloads due and the loop
    // checks again. With a deadline of 5000, a closeAtMs of 3000 stores 3000, while a closeAtMs of
    // 7000 leaves 5000.
    while (closeAtMs < due && !HelloDeadline.compare_exchange_weak(due, closeAtMs)) {
    }
    QueueFrames(MakeCommandFrame(cmdServerBusy));
}

void TKorvaContext::TellBusyNow() {
    // MSG_DONTWAIT keeps the caller from blocking and MSG_NOSIGNAL keeps a closed peer from
    // raising SIGPIPE. The result is not looked at.
    const Frame busy = MakeCommandFrame(cmdServerBusy);
    ::send(fd(), busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void TKorvaContext::Wake() {
    wake_.Signal();
}

void TKorvaContext::ClearWake() {
    wake_.Clear();
}

void TKorvaContext::RequestDownload(std::int64_t bytes, std::int64_t rateMbit) {
    // The rate is stored before the byte count, so a reader that loads SendTCPStream first and the
    // rate second sees this call's rate.
    LimRateMbitsPerSec.store(rateMbit);
    SendTCPStream.store(bytes);
    Wake();
}

std::vector<std::uint8_t> TKorvaContext::TakeSendJob() {
    std::lock_guard lock(sendJobMutex_);
    std::vector<std::uint8_t> taken;
    // The swap hands over the whole buffer in one step under the lock and leaves the queue empty
    // for later frames.
    taken.swap(sendJob_);
    return taken;
}

// Sends `length` bytes through sendFrom(done), which sends from the done-th on as send(2) would.
template <typename SendFrom>
bool TKorvaContext::SendAllBy(std::size_t length, SendFrom sendFrom) {
    std::size_t done = 0;
    while (done < length) {
        // Checked before each chunk, so a Shutdown from another thread ends a long send at the
        // next chunk.
        if (isShutdown()) return false;
        const ssize_t n = sendFrom(done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // error, or SO_SNDTIMEO expired (EAGAIN)
        // A partial send moves the start on: with a length of 10000, a first send of 6000 makes
        // the next call start at 6000 and ask for 4000.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool TKorvaContext::SendNow(ConstByteSpan bytes) {
    return SendAllBy(bytes.size(), [&](std::size_t done) {
        return ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    });
}

bool TKorvaContext::SendNow(const ZeroCopyBlock& block, std::size_t offset, std::size_t length) {
    // Written as a subtraction so offset + length cannot overflow. With size 100, offset 90 and
    // length 20, the call fails because 20 > 10.
    if (offset > block.size() || length > block.size() - offset) return false;
    return SendAllBy(length,
                     [&](std::size_t done) { return block.send(fd_.get(), offset + done, length - done); });
}

void TKorvaContext::Shutdown() {
    // The exchange lets only the first caller shut the socket down. The descriptor itself stays
    // open until the context is destroyed.
    if (!shutdown_.exchange(true, std::memory_order_acq_rel)) ::shutdown(fd_.get(), SHUT_RDWR);
}

std::shared_ptr<TServerClient> TKorvaContext::client() const {
    std::lock_guard lock(bindMutex_);
    return client_;
}

void TKorvaContext::Bind(std::shared_ptr<TServerClient> client, ContextRole role) {
    std::lock_guard lock(bindMutex_);
    client_ = std::move(client);
    role_.store(role, std::memory_order_release);
}

std::shared_ptr<TServerClient> TKorvaContext::Unbind() {
    std::lock_guard lock(bindMutex_);
    // The role stays: it names the connection for the rest of its life.
    return std::exchange(client_, nullptr);
}

std::string TKorvaContext::ContextName() const {
    switch (role()) {
        case ContextRole::Control:
            return "CtxC_" + std::to_string(number_);
        case ContextRole::Data:
            return "CtxD_" + std::to_string(number_);
        default:
            return {};
    }
}

}  // namespace kv

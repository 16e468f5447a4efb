#include "client/engine/rw_thread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/app_stop.h"
#include "common/error_text.h"
#include "common/pacer.h"
#include "common/read_batch.h"
#include "common/socket_utils.h"
#include "common/ticks.h"
#include "common/transfer.h"
#include "common/udp_sender.h"
#include "common/zero_copy_block.h"

namespace kv {

namespace {

// What a read of the data connection asks for: all that has queued, as a rule.
constexpr std::int64_t kReadAsk = std::int64_t{1} << 22;

std::int64_t NowMs() {
    return GetTimerTicks() / kTicksPerMs;
}

// One block for every upload of the process, filled once and never written again (its pages may still
// be on their way). The upload's length goes in each block's first eight bytes: those are sent from
// the thread's own header, and the block's own first eight bytes never leave.
const ZeroCopyBlock& SharedRandomBlock() {
    static const ZeroCopyBlock block = [] {
        std::vector<std::uint8_t> b;
        FillRandomBuffer(b, kUploadBlockBytes);
        return ZeroCopyBlock(std::move(b));
    }();
    return block;
}

std::string LocalAddressOf(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
    auto addr = AddressFromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
    return addr ? FormatIPAddress(*addr) : std::string();
}

}  // namespace

TRWThread::TRWThread(RwCallbacks callbacks, std::atomic<std::int64_t>* activity)
    : cb_(std::move(callbacks)), activity_(activity) {
    SharedRandomBlock();  // filled now: a first upload must not wait for it after its clock started
    wakeFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    thread_ = std::jthread([this](const std::stop_token& own) {
        const ThreadStop stop(own);
        stop_ = stop.token();
        // The program's end must not wait for a poll's time-out.
        const std::stop_callback wakeAtStop(stop_, [this] { wake(); });
        Execute();
    });
}

TRWThread::~TRWThread() {
    thread_.request_stop();
    wake();
    if (thread_.joinable()) thread_.join();
}

void TRWThread::wake() {
    woken_.store(true);
    const std::uint64_t one = 1;
    if (wakeFd_) [[maybe_unused]]
        auto r = write(wakeFd_.get(), &one, sizeof(one));
}

void TRWThread::connect(std::uint64_t gen, const std::string& address, std::uint16_t port, bool ipv6,
                        std::int32_t qosCode, const Frame& hello) {
    {
        std::lock_guard lock(mutex_);
        pendingConnect_ = ConnectRequest{gen, address, port, ipv6, qosCode, hello};
        pendingClose_ = false;
        pendingDownload_.reset();
    }
    FCanReadData.store(false);
    FNeedToSendTCP.store(0);
    wake();
}

void TRWThread::disconnect() {
    {
        std::lock_guard lock(mutex_);
        pendingConnect_.reset();
        pendingClose_ = true;
    }
    FNeedToSendTCP.store(0);
    uploadLeft_.store(0);
    wake();
}

void TRWThread::sendUpload(std::int64_t bytes) {
    uploadLeft_.store(bytes);
    FNeedToSendTCP.store(bytes);
    wake();
}

void TRWThread::startDownload(std::int64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        pendingDownload_ = bytes;
    }
    FCanReadData.store(true);
    wake();
}

void TRWThread::touch() {
    if (activity_) activity_->store(NowMs());
}

void TRWThread::Execute() {
    SetMaxThreadPriority();
    while (!stop_.stop_requested()) {
        try {
            takeCommands();
            serveOnce();
        } catch (...) {
            // A step that fails leaves the thread looping; the connection's state tells the owner.
        }
    }
    closeSocket();
    finished_.store(true);
}

void TRWThread::takeCommands() {
    // Most passes of a download find nothing posted: they skip the eventfd read and the lock.
    if (!woken_.exchange(false)) return;
    std::uint64_t drained = 0;
    [[maybe_unused]] auto r = read(wakeFd_.get(), &drained, sizeof(drained));
    std::optional<ConnectRequest> connectReq;
    bool closeReq = false;
    std::optional<std::int64_t> download;
    {
        std::lock_guard lock(mutex_);
        connectReq.swap(pendingConnect_);
        std::swap(closeReq, pendingClose_);
        download.swap(pendingDownload_);
    }
    if (closeReq || connectReq) closeSocket();
    if (connectReq) openSocket(*connectReq);
    if (download) {
        dlOverrun_ = false;
        dlClock_.reset();
        dlClock_.expect(*download);
        lowWater_.want(1);
    }
}

void TRWThread::closeSocket() {
    fd_.reset();
    lowWater_.attach(-1);
    sockState_ = Sock::None;
}

void TRWThread::openSocket(const ConnectRequest& req) {
    gen_ = req.gen;
    hello_ = req.hello;
    lastKeepAliveMs_ = 0;
    auto addr = ParseIPAddress(req.address);
    if (!addr) {
        if (cb_.connectFailed) cb_.connectFailed(gen_, "Invalid server address " + req.address);
        return;
    }
    fd_.reset(socket(addr->family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_) {
        if (cb_.connectFailed) cb_.connectFailed(gen_, ErrorText(errno));
        return;
    }
    lowWater_.attach(fd_.get());
    // A paced piece is often smaller than a segment (always on loopback); held back until the one before
    // it is acknowledged, the upload's last piece would wait for the server's delayed acknowledgement
    // and the server's figure would read low by it.
    const int one = 1;
    setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    EnableArrivalStamps(fd_.get());
    std::int32_t qosValue = 0;
    SetSocketQoS(fd_.get(), req.qos, qosValue, addr->family == AF_INET6);
    sockaddr_storage ss{};
    const socklen_t len = ToSockaddr(*addr, req.port, ss);
    if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0 && errno != EINPROGRESS) {
        const std::string message = ErrorText(errno);
        closeSocket();
        if (cb_.connectFailed) cb_.connectFailed(gen_, message);
        return;
    }
    sockState_ = Sock::Connecting;
    connectDeadlineTick_ = GetTimerTicks() + kDataConnectTimeoutMs * kTicksPerMs;
}

bool TRWThread::finishConnect() {
    int err = 0;
    socklen_t len = sizeof(err);
    getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
        closeSocket();
        if (cb_.connectFailed) cb_.connectFailed(gen_, ErrorText(err));
        return false;
    }
    sockState_ = Sock::Connected;
    const std::string local = LocalAddressOf(fd_.get());
    if (!sendAll(hello_.data(), hello_.size())) {
        closeSocket();
        if (cb_.connectFailed) cb_.connectFailed(gen_, "Connection closed while sending the hello");
        return false;
    }
    if (cb_.connected) cb_.connected(gen_, local);
    return true;
}

// Waits until the socket is ready for `events` or a command arrives. False on a command or time-out.
bool TRWThread::waitFor(short events, int timeoutMs) {
    pollfd fds[2] = {{fd_.get(), events, 0}, {wakeFd_.get(), POLLIN, 0}};
    const int n = poll(fds, 2, timeoutMs);
    if (n <= 0) return false;
    if (fds[1].revents & POLLIN) {
        // The next pass must drain the eventfd: a wake() whose flag an earlier pass already took would
        // otherwise leave it readable, and every poll would return at once without reading the socket.
        woken_.store(true);
        return false;
    }
    return fds[0].revents != 0;
}

void TRWThread::serveOnce() {
    if (sockState_ == Sock::None) {
        pollfd wfd{wakeFd_.get(), POLLIN, 0};
        if (poll(&wfd, 1, 1000) > 0) woken_.store(true);
        return;
    }
    if (sockState_ == Sock::Connecting) {
        const std::int64_t leftMs = (connectDeadlineTick_ - GetTimerTicks()) / kTicksPerMs;
        if (leftMs <= 0) {
            closeSocket();
            if (cb_.connectFailed) cb_.connectFailed(gen_, "Connect timed out");
            return;
        }
        if (waitFor(POLLOUT, static_cast<int>(std::min<std::int64_t>(leftMs, 1000)))) finishConnect();
        return;
    }
    const std::int64_t upload = FNeedToSendTCP.exchange(0);
    if (upload > 0) {
        const std::int64_t rate = FSendRateMbitsPerSec.load();
        if (rate != 0)
            SendChunkPaced(upload, rate);
        else
            SendChunk(upload);
        return;
    }
    if (waitFor(POLLIN, 1000)) readBatch();
}

void TRWThread::readBatch() {
    // MSG_TRUNC on a TCP socket discards what it reads: the download is counted, never copied.
    const StreamRead r = ReceiveWithArrival(fd_.get(), nullptr, kReadAsk, MSG_TRUNC | MSG_DONTWAIT);
    if (r.size < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (r.size <= 0) {
        closeSocket();
        if (cb_.disconnected) cb_.disconnected(gen_);
        return;
    }
    if (FCanReadData.load()) countDownload(r);
}

void TRWThread::countDownload(const StreamRead& r) {
    const std::int64_t n = r.size;
    // Bytes past the requested size are no measurement: they must neither keep the session alive nor
    // keep it from ending.
    if (dlOverrun_) return;
    const std::int64_t chunk = dlClock_.expected();
    if (chunk > 0 && dlClock_.received() + n > chunk) {
        dlOverrun_ = true;
        lowWater_.want(1);
        if (cb_.downloadOverrun) cb_.downloadOverrun(gen_);
        return;
    }
    // One clock read per batch serves the activity time and the keep-alive.
    const std::int64_t now = GetTimerTicks();
    const std::int64_t nowMs = now / kTicksPerMs;
    if (activity_) activity_->store(nowMs);
    if (nowMs - lastKeepAliveMs_ >= kKeepAliveEveryMs) {
        lastKeepAliveMs_ = nowMs;
        if (cb_.keepAliveDue) cb_.keepAliveDue(gen_);
    }
    if (chunk <= 0) return;
    // The figure is timed by when its batches arrived, not by when this thread got to read them.
    if (dlClock_.add(r, n)) {
        lowWater_.want(1);
        if (cb_.downloadDone) cb_.downloadDone(gen_, dlClock_.timing());
        return;
    }
    lowWater_.want(
        ReadBatchTarget(dlClock_.received(), now - dlClock_.startTick(), chunk - dlClock_.received()));
}

// Sends all of data, continuing a short send from where it stopped. False when the connection broke
// or a command (close, connect, end of program) interrupted it.
bool TRWThread::sendAll(const std::uint8_t* data, std::size_t len) {
    return sendAllBy(len, [&](std::size_t done) {
        return send(fd_.get(), data + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    });
}

// Bytes offset..offset + len of an upload's block: the first eight are its length header, the rest
// the shared block's, sent from its pages.
bool TRWThread::sendUploadBytes(std::size_t offset, std::size_t len) {
    const ZeroCopyBlock& block = SharedRandomBlock();
    return sendAllBy(len, [&](std::size_t done) {
        const std::size_t at = offset + done;
        const std::size_t left = len - done;
        if (at >= uploadHeader_.size()) return block.send(fd_.get(), at, left);
        const std::size_t head = std::min(uploadHeader_.size() - at, left);
        // The block's bytes follow at once: the header joins them in one segment.
        const int more = left > head ? MSG_MORE : 0;
        return send(fd_.get(), uploadHeader_.data() + at, head, MSG_NOSIGNAL | MSG_DONTWAIT | more);
    });
}

// Sends len bytes through sendFrom(done), which sends from the done-th on without blocking, as
// send(2) would; waits for room (or a command) whenever the socket is full.
bool TRWThread::sendAllBy(std::size_t len, const std::function<ssize_t(std::size_t done)>& sendFrom) {
    std::size_t done = 0;
    while (done < len) {
        if (stop_.stop_requested()) return false;
        const ssize_t n = sendFrom(done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {wakeFd_.get(), POLLIN, 0}};
            poll(fds, 2, 1000);
            if (fds[1].revents & POLLIN) {
                std::lock_guard lock(mutex_);
                if (pendingClose_ || pendingConnect_) return false;
                std::uint64_t drained = 0;
                [[maybe_unused]] auto r = read(wakeFd_.get(), &drained, sizeof(drained));
            }
            continue;
        }
        return false;
    }
    return true;
}

void TRWThread::SendChunk(std::int64_t n) {
    PutLE<std::int64_t>(uploadHeader_, 0, n);
    std::int64_t remaining = n;
    while (remaining > 0 && !stop_.stop_requested()) {
        const auto block = static_cast<std::size_t>(std::min<std::int64_t>(remaining, kUploadBlockBytes));
        if (!sendUploadBytes(0, block)) break;
        remaining -= static_cast<std::int64_t>(block);
        uploadLeft_.store(remaining);
        touch();
    }
    uploadLeft_.store(0);
}

void TRWThread::SendChunkPaced(std::int64_t n, std::int64_t rate) {
    PutLE<std::int64_t>(uploadHeader_, 0, n);
    const std::int64_t blockBytes = std::min<std::int64_t>(GetChunkSizeForRate(rate), kUploadBlockBytes);
    SendPacedTcp(n, rate, blockBytes, [this](std::size_t offset, std::size_t length) {
        if (stop_.stop_requested() || !sendUploadBytes(offset, length)) return false;
        uploadLeft_.fetch_sub(static_cast<std::int64_t>(length));
        touch();
        return true;
    });
    uploadLeft_.store(0);
}

}  // namespace kv

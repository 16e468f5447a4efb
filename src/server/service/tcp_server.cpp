#include "server/service/tcp_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "common/app_stop.h"
#include "common/error_text.h"
#include "common/protocol.h"
#include "server/service/connection_loop.h"

namespace kv {
namespace {

// Finished connection threads are joined at each accept and at least this often.
constexpr int kReapIntervalMs = 10'000;
// Accept failures that leave the pending connection queued (no descriptor, no memory): polling again at
// once would find it ready again and spin, so the loop pauses this long, growing to the maximum.
constexpr int kBackOffFirstMs = 10;
constexpr int kBackOffMaxMs = 1000;

bool IsResourceShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Newcomers refused at accept, each held open a moment after its frame 8 (so the client reads the frame
// before the close, as a refused control connection is), at most this many at once: beyond that the
// server is out of descriptors too, and the oldest goes at once.
constexpr std::size_t kMaxHeldRefusals = 8;

// No room for one more connection: the newcomer is told as every refused client is, so it says the
// server is busy and tries again. A fresh socket takes one frame without blocking.
void TellBusyAtAccept(int fd) {
    const Frame busy = MakeCommandFrame(cmdServerBusy);
    ::send(fd, busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// The descriptor to hold until the close: a copy, as the context that owns `fd` closes it on its way out.
UniqueFd RefuseAtAccept(int fd) {
    TellBusyAtAccept(fd);
    return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

void CloseRefused(UniqueFd& fd) {
    // Its hello left unread would turn the close into a reset, which may take the frame with it.
    std::uint8_t sink[256];
    for (int i = 0; i < 4 && ::recv(fd.get(), sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    fd.reset();
}

}  // namespace

Result<void, SocketError> TcpServer::Start() {
    bindings_[0].family = AF_INET;
    bindings_[1].family = AF_INET6;
    for (auto& b : bindings_) {
        if (auto started = StartBinding(b); !started) {
            for (auto& other : bindings_) StopBinding(other);
            return started;
        }
    }
    active_ = true;
    return {};
}

Result<void, SocketError> TcpServer::StartBinding(Binding& b) {
    auto opened = OpenBoundSocket(b.family, SOCK_STREAM, env_.config.port);
    if (!opened) return opened.error();
    b.socket = std::move(opened).value();
    b.fd.store(b.socket.get());
    b.stopEvent.Clear();
    b.thread = std::jthread([this, &b](const std::stop_token& own) {
        const ThreadStop stop(own);
        AcceptLoop(b, stop.token());
    });
    return {};
}

void TcpServer::StopBinding(Binding& b) {
    b.thread.request_stop();
    if (b.thread.joinable()) b.thread.join();
    b.fd.store(-1);
    b.socket.reset();
}

bool TcpServer::BindingLost() const {
    if (!active_) return false;
    for (const auto& b : bindings_)
        if (b.fd.load() < 0) return true;
    return false;
}

bool TcpServer::Repair() {
    bool ok = true;
    for (auto& b : bindings_) {
        if (b.fd.load() >= 0) continue;
        StopBinding(b);
        ok = StartBinding(b).ok() && ok;
    }
    return ok;
}

void TcpServer::DropBinding(int index) {
    auto& b = bindings_.at(static_cast<std::size_t>(index));
    StopBinding(b);
}

void TcpServer::Stop() {
    for (auto& b : bindings_) StopBinding(b);
    active_ = false;
    registry_.DisconnectAllClients();
    connections_.joinAll();
}

void TcpServer::AcceptLoop(Binding& b, std::stop_token stop) {
    const std::stop_callback wake(stop, [&b] { b.stopEvent.Signal(); });
    const int listenFd = b.fd.load();
    int backOffMs = 0;
    std::deque<HeldRefusal> refused;  // oldest first
    while (!stop.stop_requested()) {
        const std::int64_t now = env_.nowMs();
        while (!refused.empty() && refused.front().closeAtMs <= now) {
            CloseRefused(refused.front().fd);
            refused.pop_front();
        }
        int waitMs = backOffMs > 0 ? backOffMs : kReapIntervalMs;
        if (!refused.empty())
            waitMs = static_cast<int>(std::min<std::int64_t>(waitMs, refused.front().closeAtMs - now));
        // While backing off the listening socket is not watched: it would be ready again at once.
        pollfd p[2] = {{b.stopEvent.fd(), POLLIN, 0}, {listenFd, POLLIN, 0}};
        const int ready = ::poll(p, backOffMs > 0 ? 1 : 2, waitMs);
        connections_.reap();
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (p[1].revents & (POLLERR | POLLNVAL)) != 0) break;
        if ((p[0].revents & POLLIN) != 0) break;  // stopping
        if (ready == 0 && backOffMs == 0) continue;
        UniqueFd fd(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) {
            const int error = errno;
            if (IsResourceShortage(error)) {
                if (backOffMs == 0 && env_.log.debugEnabled())
                    env_.log.PostDebugLine(std::string("Accept paused: ") + ErrorText(error));
                backOffMs = backOffMs == 0 ? kBackOffFirstMs : std::min(backOffMs * 2, kBackOffMaxMs);
                continue;
            }
            backOffMs = 0;
            if (error == EINTR || error == EAGAIN || error == ECONNABORTED || error == EPROTO ||
                error == EPERM)
                continue;
            break;  // the listening socket itself is broken: the watchdog re-creates it
        }
        backOffMs = 0;
        if (UniqueFd hold = Accepted(std::move(fd), b.family == AF_INET6)) {
            if (refused.size() >= kMaxHeldRefusals) {
                CloseRefused(refused.front().fd);
                refused.pop_front();
            }
            refused.push_back({std::move(hold), env_.nowMs() + env_.config.refusedCloseDelayMs});
        }
    }
    for (auto& r : refused) CloseRefused(r.fd);
    if (!stop.stop_requested()) {
        // Lost: leave the socket for the watchdog to notice and replace.
        b.fd.store(-1);
        b.socket.reset();
    }
}

UniqueFd TcpServer::Accepted(UniqueFd fd, bool ipv6) {
    if (env_.stopping.load()) return {};
    // No fixed receive buffer: setting one turns off the kernel's window autotuning and caps an upload at
    // buffer size / round trip (about 100 Mbit/s at 20 ms for 256,000 bytes).
    timeval tv{static_cast<time_t>(env_.config.sendTimeoutMs / 1000),
               static_cast<suseconds_t>((env_.config.sendTimeoutMs % 1000) * 1000)};
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::shared_ptr<TKorvaContext> ctx;
    try {
        ctx = std::make_shared<TKorvaContext>(std::move(fd), env_.contextCounter.fetch_add(1) + 1, ipv6,
                                              env_.nowMs(), env_.config.helloTimeoutMs);
    } catch (const std::exception& e) {
        // No wake-up descriptor left: told busy and held like a connection over the cap, on its own
        // descriptor since there is none to spare for a copy.
        if (env_.log.debugEnabled()) env_.log.PostDebugLine(std::string("Refused: ") + e.what());
        TellBusyAtAccept(fd.get());
        return fd;
    }
    // At the cap a connection without a client makes room, so bound clients and newcomers are never shut
    // out by connections that said nothing.
    if (!registry_.Add(ctx)) {
        if (env_.log.debugEnabled()) env_.log.PostDebugLine("Refused: no room for another connection");
        return RefuseAtAccept(ctx->fd());
    }
    env_.openConnections.fetch_add(1);
    try {
        connections_.spawn([this, ctx]() mutable {
            RunConnection(env_, registry_, ctx);
            ctx->Shutdown();
            registry_.DestroyContext(ctx);
            // Its descriptors close here, before the cap counts it gone: else a crowd at the cap runs
            // out of descriptors for a newcomer the cap lets in, which is then closed in silence.
            ctx.reset();
            env_.openConnections.fetch_sub(1);
        });
    } catch (...) {
        if (env_.log.debugEnabled()) env_.log.PostDebugLine("Refused: no thread for the connection");
        ctx->Shutdown();
        registry_.DestroyContext(ctx);
        env_.openConnections.fetch_sub(1);
    }
    return {};
}

}  // namespace kv

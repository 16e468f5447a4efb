#include "server/service/connection_loop.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "common/app_stop.h"
#include "common/read_batch.h"
#include "common/socket_utils.h"
#include "common/speed_units.h"

namespace kv {
namespace {

constexpr std::size_t kReadBuffer = 64 * 1024;
constexpr std::int64_t kMaxWaitMs =
    60'000;  // a sleeping connection looks at its deadlines at least this often
// Upload bytes past the header are dropped in the kernel (MSG_TRUNC), never copied. The call still
// names a buffer of the length it asks for, which is never written, so memory checkers see a valid
// one; its pages are never touched, and one serves every data connection.
constexpr std::size_t kDiscardChunk = 4 * 1024 * 1024;

std::uint8_t* DiscardBuffer() {
    static const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kDiscardChunk]);
    return buffer.get();
}

enum class Pass { Continue, Close };

class Connection {
  public:
    Connection(ServerEnv& env, ClientRegistry& registry, const std::shared_ptr<TKorvaContext>& ctx)
        : env_(env), registry_(registry), ctx_(ctx) {
        lowWater_.attach(ctx_->fd());
    }

    void Run() {
        if (ctx_->IP.empty()) return;  // a peer whose address cannot be read is not served
        // The program's end shuts the connection down as any other thread would, which also wakes its poll.
        const std::stop_callback endWithProgram(AppStopToken(), [this] { ctx_->Shutdown(); });
        while (!ctx_->isShutdown()) {
            pollfd p[2] = {{ctx_->fd(), POLLIN, 0}, {ctx_->wakeFd(), POLLIN, 0}};
            const int ready = ::poll(p, 2, WaitMs());
            if (ready < 0 && errno != EINTR) return;
            if (ready > 0 && (p[1].revents & POLLIN) != 0) ctx_->ClearWake();
            if (ready > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
                if (ReadAndDispatch() == Pass::Close) return;
            }
            if (Housekeeping() == Pass::Close) return;
        }
    }

  private:
    // The next deadline of this connection, in ms of the monotonic clock.
    std::int64_t NextDeadline() const {
        auto client = ctx_->client();
        if (!client) return ctx_->HelloDeadline.load();
        // The control connection applies the client's idle rule and shuts this one down with it; a data
        // connection that woke on every renewal of the shared deadline would only double the wake-ups.
        if (ctx_->role() == ContextRole::Data) return env_.nowMs() + kMaxWaitMs;
        std::int64_t due = client->FLastActivity.load() + env_.config.idleTimeoutMs;
        if (ctx_->role() == ContextRole::Control && !client->HasDataContext())
            due = std::min(due, client->dataDueMs.load());
        return due;
    }

    // How long poll may sleep: until just past the next deadline. Another thread that moves a deadline
    // forward (activity on the sibling connection) only makes this wake early and sleep again.
    int WaitMs() const {
        const std::int64_t left = NextDeadline() - env_.nowMs() + 1;
        return static_cast<int>(std::clamp<std::int64_t>(left, 0, kMaxWaitMs));
    }

    Pass ReadAndDispatch() {
        auto client = ctx_->client();
        const bool data = client && ctx_->role() == ContextRole::Data;
        if (client && !client->Names(ctx_.get())) {
            // The client let go of this connection: whatever arrives here has no one to go to.
            std::int64_t pending = 0;
            DiscardPending(pending);
            // Woken by the close alone, nothing arrived: that is an ordinary end, not worth a line.
            if (pending > 0 && env_.log.debugEnabled())
                env_.log.PostDebugLine("No related context, len = " + std::to_string(pending));
            return Pass::Close;
        }
        if (data) return ReadUpload(*client);
        const ssize_t n = Receive(buffer_.data(), buffer_.size(), 0);
        if (n <= 0) return n == 0 || (errno != EINTR && errno != EAGAIN) ? Pass::Close : Pass::Continue;
        ctx_->LastSendReceive.store(env_.nowMs());
        const ConstByteSpan bytes(buffer_.data(), static_cast<std::size_t>(n));
        if (!client) {
            const auto result = registry_.TCPIndyArrival(ctx_, bytes);
            return result == HandshakeResult::Close ? Pass::Close : Pass::Continue;
        }
        client->ControlSocketArrival(bytes);
        return Pass::Continue;
    }

    Pass ReadUpload(TServerClient& client) {
        const UploadReadPlan plan = client.NextUploadRead();
        StreamRead read;
        if (plan.headerBytes > 0) {
            read = ReceiveUpload(buffer_.data(), plan.headerBytes, 0);
        } else {
            // Past the header the bytes only count.
            const auto want = static_cast<std::size_t>(
                std::clamp<std::int64_t>(plan.bodyBytes, 1, static_cast<std::int64_t>(kDiscardChunk)));
            read = ReceiveUpload(DiscardBuffer(), want, MSG_TRUNC);
        }
        const ssize_t n = read.size;
        if (n <= 0) return n == 0 || (errno != EINTR && errno != EAGAIN) ? Pass::Close : Pass::Continue;
        ctx_->LastSendReceive.store(env_.nowMs());
        const ConstByteSpan header = plan.headerBytes > 0
                                         ? ConstByteSpan(buffer_.data(), static_cast<std::size_t>(n))
                                         : ConstByteSpan{};
        if (!client.DataSocketArrival(header, n, read)) return Pass::Close;
        lowWater_.want(client.NextUploadRead().batchBytes);
        return Pass::Continue;
    }

    ssize_t Receive(void* into, std::size_t len, int flags) {
        ssize_t n;
        do {
            n = ::recv(ctx_->fd(), into, len, flags | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    // A read of the data connection with the arrival stamp of what it read.
    StreamRead ReceiveUpload(void* into, std::size_t len, int flags) {
        StreamRead r;
        do {
            r = ReceiveWithArrival(ctx_->fd(), into, len, flags | MSG_DONTWAIT);
        } while (r.size < 0 && errno == EINTR);
        return r;
    }

    void DiscardPending(std::int64_t& pending) {
        const ssize_t n = Receive(buffer_.data(), buffer_.size(), 0);
        pending = n > 0 ? n : 0;
    }

    Pass Housekeeping() {
        const std::int64_t now = env_.nowMs();
        auto client = ctx_->client();
        if (!client && ctx_->heldDataId != 0) {
            // A data hello waiting for its control hello: woken when one binds, or at its deadline.
            if (registry_.RetryHeldDataHello(ctx_) == HandshakeResult::Close) return Pass::Close;
            client = ctx_->client();
        }
        if (client && ctx_->role() == ContextRole::Control && !client->HasDataContext() &&
            now > client->dataDueMs.load()) {
            // Half-open: a control connection waits for its data hello only so long.
            if (env_.log.debugEnabled())
                env_.log.PostDebugLine(client->refusedBusy() ? "Refused: no free client slot"
                                                             : "No data connection in time");
            return Pass::Close;
        }
        if (client) {
            const std::int64_t last = client->FLastActivity.load();
            if (now - last > env_.config.idleTimeoutMs) {
                if (env_.log.debugEnabled())
                    env_.log.PostDebugLine("Reached CONN_TIMEOUT_SEC, Last Activity = " +
                                           FormatThousands(last));
                // Both connections reach the time-out together; whichever notices first reports it once
                // (the other is shut down with the client).
                if (!client->FTimedOut.exchange(true))
                    env_.log.PostLogLine("Connection from " + client->FClientIP() +
                                         " terminated by timeout.");
                return Pass::Close;
            }
        } else if (now >= ctx_->HelloDeadline.load()) {
            return Pass::Close;
        }
        const auto job = ctx_->TakeSendJob();
        if (!job.empty() && !ctx_->SendNow(job) && env_.log.debugEnabled())
            env_.log.PostDebugLine("Send job failed");
        if (client && ctx_->role() == ContextRole::Data) {
            const std::int64_t bytes = ctx_->SendTCPStream.exchange(0);
            // Downloads run at normal priority: a remote peer must not be able to starve this host.
            if (bytes > 0) client->RunTCPDownload(*ctx_, bytes, ctx_->LimRateMbitsPerSec.load());
        }
        return Pass::Continue;
    }

    ServerEnv& env_;
    ClientRegistry& registry_;
    const std::shared_ptr<TKorvaContext>& ctx_;
    std::array<std::uint8_t, kReadBuffer> buffer_{};
    ReceiveLowWater lowWater_;  // upload batches; 1 outside an upload body
};

}  // namespace

void RunConnection(ServerEnv& env, ClientRegistry& registry, const std::shared_ptr<TKorvaContext>& ctx) {
    try {
        auto conn = std::make_unique<Connection>(env, registry, ctx);
        conn->Run();
    } catch (const std::exception& e) {
        // A failing connection is closed; the server goes on.
        if (env.log.debugEnabled()) env.log.PostDebugLine(std::string("Main TCP srv Ex: ") + e.what());
    } catch (...) {
        if (env.log.debugEnabled()) env.log.PostDebugLine("Main TCP srv Ex: unknown error");
    }
}

}  // namespace kv

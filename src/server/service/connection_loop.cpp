#include "server/service/connection_loop.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "common/socket_utils.h"
#include "common/speed_units.h"
#include "common/transfer.h"

namespace kv {
namespace {

constexpr int kPollMs = 2;
constexpr std::size_t kReadBuffer = 64 * 1024;
// Upload bytes past the header are dropped in the kernel in pieces of at most this size.
constexpr std::int64_t kDiscardChunk = 16 * 1024 * 1024;

enum class Pass { Continue, Close };

class Connection {
  public:
    Connection(ServerEnv& env, ClientRegistry& registry, const std::shared_ptr<TKorvaContext>& ctx)
        : env_(env), registry_(registry), ctx_(ctx) {}

    void Run() {
        if (ctx_->IP.empty()) return;  // a peer whose address cannot be read is not served
        while (!IsAppTerminating() && !ctx_->isShutdown()) {
            pollfd p{ctx_->fd(), POLLIN, 0};
            const int ready = ::poll(&p, 1, kPollMs);
            if (ready < 0 && errno != EINTR) return;
            if (ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
                if (ReadAndDispatch() == Pass::Close) return;
            }
            if (Housekeeping() == Pass::Close) return;
        }
    }

  private:
    Pass ReadAndDispatch() {
        auto client = ctx_->client();
        const bool data = client && ctx_->role() == ContextRole::Data;
        if (client && !client->Names(ctx_.get())) {
            // The client let go of this connection: whatever arrives here has no one to go to.
            std::int64_t pending = 0;
            DiscardPending(pending);
            if (env_.log.debugEnabled())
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
        ssize_t n;
        if (plan.headerBytes > 0) {
            n = Receive(buffer_.data(), plan.headerBytes, 0);
        } else {
            // Past the header the bytes only count: MSG_TRUNC on a TCP socket drops them unread.
            const auto want =
                static_cast<std::size_t>(std::clamp<std::int64_t>(plan.bodyBytes, 1, kDiscardChunk));
            n = Receive(nullptr, want, MSG_TRUNC);
        }
        if (n <= 0) return n == 0 || (errno != EINTR && errno != EAGAIN) ? Pass::Close : Pass::Continue;
        ctx_->LastSendReceive.store(env_.nowMs());
        const ConstByteSpan header = plan.headerBytes > 0
                                         ? ConstByteSpan(buffer_.data(), static_cast<std::size_t>(n))
                                         : ConstByteSpan{};
        return client.DataSocketArrival(header, n) ? Pass::Continue : Pass::Close;
    }

    ssize_t Receive(void* into, std::size_t len, int flags) {
        ssize_t n;
        do {
            n = ::recv(ctx_->fd(), into, len, flags | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void DiscardPending(std::int64_t& pending) {
        const ssize_t n = Receive(nullptr, kDiscardChunk, MSG_TRUNC);
        pending = n > 0 ? n : 0;
    }

    Pass Housekeeping() {
        const std::int64_t now = env_.nowMs();
        auto client = ctx_->client();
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
        } else if (now - ctx_->LastSendReceive.load() > env_.config.idleTimeoutMs) {
            return Pass::Close;
        }
        const auto job = ctx_->TakeSendJob();
        if (!job.empty() && !ctx_->SendNow(job) && env_.log.debugEnabled())
            env_.log.PostDebugLine("Send job failed");
        if (client && ctx_->role() == ContextRole::Data) {
            const std::int64_t bytes = ctx_->SendTCPStream.exchange(0);
            if (bytes > 0) {
                if (!raised_) {
                    SetMaxThreadPriority();
                    raised_ = true;
                }
                client->RunTCPDownload(*ctx_, bytes, ctx_->LimRateMbitsPerSec.load());
            }
        }
        return Pass::Continue;
    }

    ServerEnv& env_;
    ClientRegistry& registry_;
    const std::shared_ptr<TKorvaContext>& ctx_;
    std::array<std::uint8_t, kReadBuffer> buffer_{};
    bool raised_ = false;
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

// One accepted TCP connection of the server. Created by the accept thread, run by its own connection
// thread (the only thread that reads or writes its socket) and shared by shared_ptr with the connection
// list and, once bound, with its TServerClient. The socket is closed when the last owner lets go; any
// thread may shut it down to make its connection thread end. The connection thread sleeps in poll on the
// socket and on wakeFd(), which other threads signal (Wake) when they queue frames or a download.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/socket_utils.h"
#include "common/unique_fd.h"
#include "common/wake_event.h"
#include "common/zero_copy_block.h"

namespace kv {

class TServerClient;

enum class ContextRole : std::uint8_t { Unbound, Control, Data };

class TKorvaContext {
  public:
    // `number` is the connection number (first connection 1).
    // Throws std::system_error when no wake-up descriptor can be made.
    // `fd` is taken only once the context is made: if its wake-up descriptor cannot be, the caller keeps it.
    TKorvaContext(UniqueFd&& fd, std::int64_t number, bool ipv6Binding, std::int64_t nowMs,
                  std::int64_t helloTimeoutMs);
    TKorvaContext(const TKorvaContext&) = delete;
    TKorvaContext& operator=(const TKorvaContext&) = delete;

    int fd() const { return fd_.get(); }
    std::int64_t number() const { return number_; }
    bool ipv6Binding() const { return ipv6Binding_; }

    // Appends frames for this connection's thread to send and wakes it; safe from any thread.
    void QueueFrames(ConstByteSpan bytes);
    // Wakes the connection thread to look at its queue and its pending download; any thread.
    void Wake();
    // Clears the wake-up once the connection thread has seen it.
    void ClearWake();
    int wakeFd() const { return wake_.fd(); }
    // Asks the connection thread to download `bytes` at `rateMbit` on its next pass; any thread.
    void RequestDownload(std::int64_t bytes, std::int64_t rateMbit);
    // Takes everything queued so far (in order) and empties the queue.
    std::vector<std::uint8_t> TakeSendJob();

    // Writes all bytes now; only the connection's own thread calls this. False on error or time-out.
    bool SendNow(ConstByteSpan bytes);
    // SendNow of `length` bytes of the block from `offset`, sent from its pages rather than copied.
    bool SendNow(const ZeroCopyBlock& block, std::size_t offset, std::size_t length);

    // Makes the connection thread end: no more reads or writes on the socket. Any thread.
    void Shutdown();
    bool isShutdown() const { return shutdown_.load(std::memory_order_acquire); }

    // Binding (set by the handshake under the connection-list lock, cleared at unbind).
    std::shared_ptr<TServerClient> client() const;
    void Bind(std::shared_ptr<TServerClient> client, ContextRole role);
    std::shared_ptr<TServerClient> Unbind();
    ContextRole role() const { return role_.load(std::memory_order_acquire); }
    // "CtxC_<n>" or "CtxD_<n>" once bound, "" before.
    std::string ContextName() const;

    std::atomic<std::int64_t> LastSendReceive;  // ms of the last read
    // ms by which an unbound connection must have said its hello; fixed at accept, never renewed by
    // bytes, only brought forward (a refused control hello closes soon after frame 8).
    std::atomic<std::int64_t> HelloDeadline;
    std::atomic<std::int64_t> SendTCPStream{0};       // bytes of a pending download, 0 = none
    std::atomic<std::int64_t> LimRateMbitsPerSec{0};  // its rate limit, 0 = unpaced
    std::vector<std::uint8_t> TempBuff;               // handshake bytes; connection thread only
    // Identifier of a data hello that came before its control hello bound and waits for it (0: none);
    // set and read under the connection-list lock.
    std::uint32_t heldDataId = 0;
    // Let in over a full room as the data connection of a waiting control connection may be (set before
    // its thread starts): a control hello on it is refused.
    bool overRoom = false;
    // Dropped from a full room before its hello: frame 8 is queued, and it closes at its hello deadline,
    // brought forward to `closeAtMs`, whatever it says meanwhile. Any thread.
    void RefuseBeforeHello(std::int64_t closeAtMs);
    bool refusedBeforeHello() const { return refusedBeforeHello_.load(); }
    // Frame 8 written at once without waiting, for a connection on which nothing else writes; any thread.
    void TellBusyNow();
    // Counted among the refused connections that linger to say so; under the connection-list lock.
    bool lingers = false;
    std::string IP;                 // peer address text; "" when unreadable
    std::optional<IPAddress> peer;  // the same in binary form

  private:
    template <typename SendFrom>
    bool SendAllBy(std::size_t length, SendFrom sendFrom);

    const WakeEvent wake_;  // made first, so that a failure leaves the connection with the caller
    const UniqueFd fd_;
    const std::int64_t number_;
    const bool ipv6Binding_;
    std::atomic<bool> shutdown_{false};
    std::atomic<bool> refusedBeforeHello_{false};
    std::mutex sendJobMutex_;
    std::vector<std::uint8_t> sendJob_;
    mutable std::mutex bindMutex_;
    std::shared_ptr<TServerClient> client_;
    std::atomic<ContextRole> role_{ContextRole::Unbound};
};

}  // namespace kv

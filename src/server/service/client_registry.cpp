#include "server/service/client_registry.h"

#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>

#include "common/socket_utils.h"
#include "server/service/peer_address.h"

namespace kv {

ClientRegistry::~ClientRegistry() {
    StopCleanup();
}

bool ClientRegistry::Add(std::shared_ptr<TKorvaContext> ctx) {
    const std::string share = ctx->peer ? PeerShareKey(*ctx->peer) : std::string();
    // Every open connection not in the room is bound to a client (or on its way out).
    const std::int64_t bound = env_.openConnections.load() - static_cast<std::int64_t>(gate_.Count());
    const auto capacity = static_cast<std::size_t>(std::max<std::int64_t>(0, env_.connectionCap - bound));
    const auto admission = gate_.Admit(share, ctx, env_.nowMs(), capacity);
    if (admission.refused) return false;
    ctx->overRoom = admission.overRoom;
    if (const auto& dropped = admission.dropped) {
        // Told as every refused client is, so it says the server is busy and tries again: a client whose
        // control hello waits, and one whose hello has not been read yet (under load that takes a while).
        // They linger a moment for it, so only so many at once: a flood's own are shut down beyond that.
        const std::int64_t closeAt = env_.nowMs() + env_.config.refusedCloseDelayMs;
        auto client = dropped->client();
        const bool control = client && dropped->role() == ContextRole::Control;
        bool tell = false;
        if (control || !client) {
            // Counted only while it is listed, so that its end uncounts it exactly once.
            std::lock_guard lock(contextsMutex_);
            tell = lingering_ < kMaxLingeringRefusals &&
                   std::find(contexts_.begin(), contexts_.end(), dropped) != contexts_.end();
            if (tell) {
                ++lingering_;
                dropped->lingers = true;
            }
        }
        if (!tell) {
            // A silent one may be the data connection of a waiting client whose hello its thread has not
            // read yet: that client is told too, or it waits out the data-hello deadline and is lost.
            if (!client) RefusePartnerOf(*dropped);
            // Nothing writes on it meanwhile (a waiting control connection has nothing queued): told at
            // once, before the close.
            if (control || !client) dropped->TellBusyNow();
            dropped->Shutdown();
        } else if (control)
            client->RefuseBusy(closeAt);
        else
            dropped->RefuseBeforeHello(closeAt);
    }
    std::lock_guard lock(contextsMutex_);
    contexts_.push_back(std::move(ctx));
    return true;
}

std::size_t ClientRegistry::ConnectionCount() const {
    std::lock_guard lock(contextsMutex_);
    return contexts_.size();
}

HandshakeResult ClientRegistry::TCPIndyArrival(const std::shared_ptr<TKorvaContext>& ctx,
                                               ConstByteSpan bytes) {
    ctx->TempBuff.insert(ctx->TempBuff.end(), bytes.begin(), bytes.end());
    if (ctx->TempBuff.size() > kFrameSize) return HandshakeResult::Close;
    if (ctx->TempBuff.size() < kFrameSize) return HandshakeResult::Wait;
    const TClientHello hello = TClientHello::decode(ctx->TempBuff);
    if (hello.aMagic != kProtocolMagic) return HandshakeResult::Close;
    if (ctx->refusedBeforeHello()) {
        // Its frame 8 is on its way; the data connection of a waiting client takes that client along.
        if (hello.aCommand == cmdDataHello) RefuseWaitingClient(*ctx, hello.aGUID);
        return HandshakeResult::Wait;
    }
    // Identifier 0 marks "no client" everywhere (even the first datagram of a burst carries it).
    if (hello.aGUID == 0) return HandshakeResult::Close;
    if (hello.aCommand == cmdDataHello) return BindData(ctx, hello);
    if (hello.aCommand == cmdControlHello) return BindControl(ctx, hello);
    return HandshakeResult::Close;
}

HandshakeResult ClientRegistry::RetryHeldDataHello(const std::shared_ptr<TKorvaContext>& ctx) {
    if (ctx->client() || ctx->TempBuff.size() != kFrameSize) return HandshakeResult::Wait;
    const TClientHello hello = TClientHello::decode(ctx->TempBuff);
    if (ctx->refusedBeforeHello()) {
        // Dropped from a full room while it waited: it binds no more, and takes its client along.
        {
            std::lock_guard lock(contextsMutex_);
            ctx->heldDataId = 0;
        }
        RefuseWaitingClient(*ctx, hello.aGUID);
        return HandshakeResult::Wait;
    }
    return BindData(ctx, hello);
}

bool ClientRegistry::TakeSlot() {
    // Check and count in one step, so simultaneous data hellos can never exceed the limit.
    std::int32_t count = env_.controlCount.load();
    do {
        if (count >= env_.config.clientLimit) return false;
    } while (!env_.controlCount.compare_exchange_weak(count, count + 1));
    return true;
}

void ClientRegistry::ReleaseSlot(TServerClient& client) {
    if (client.holdsSlot.exchange(false)) env_.controlCount.fetch_sub(1);
}

std::shared_ptr<TServerClient> ClientRegistry::ControlFor(const TKorvaContext& data, std::uint32_t id,
                                                          std::shared_ptr<TKorvaContext>& control,
                                                          bool& known) const {
    known = false;
    for (const auto& other : contexts_) {
        if (other->role() != ContextRole::Control) continue;
        auto candidate = other->client();
        if (!candidate || candidate->FUniqueClientID() != id) continue;
        known = true;
        // Only the peer that opened the control connection may attach its data connection.
        if (!candidate->HasDataContext() && !candidate->refusedBusy() &&
            candidate->peerAddress() == data.peer) {
            control = other;
            return candidate;
        }
    }
    return nullptr;
}

void ClientRegistry::RefuseWaitingClient(const TKorvaContext& data, std::uint32_t id) {
    std::shared_ptr<TServerClient> client;
    {
        std::lock_guard lock(contextsMutex_);
        std::shared_ptr<TKorvaContext> control;
        bool known = false;
        client = ControlFor(data, id, control, known);
    }
    if (client) client->RefuseBusy(env_.nowMs() + env_.config.refusedCloseDelayMs);
}

void ClientRegistry::RefusePartnerOf(const TKorvaContext& silent) {
    // Only a hello that arrived whole and was not read: peeking leaves it for the connection's own thread,
    // and a part it read already leaves a remainder here that fails the magic.
    Frame frame{};
    const ssize_t n = ::recv(silent.fd(), frame.data(), frame.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n != static_cast<ssize_t>(frame.size())) return;
    const TClientHello hello = TClientHello::decode(frame);
    if (hello.aMagic == kProtocolMagic && hello.aCommand == cmdDataHello && hello.aGUID != 0)
        RefuseWaitingClient(silent, hello.aGUID);
}

bool ClientRegistry::HoldDataHello(const std::shared_ptr<TKorvaContext>& ctx, std::uint32_t id) {
    if (ctx->heldDataId != 0) return false;
    ctx->heldDataId = id;
    const std::int64_t until = env_.nowMs() + env_.config.dataHelloHoldMs;
    if (until < ctx->HelloDeadline.load()) ctx->HelloDeadline.store(until);
    gate_.Protect(ctx.get(), ctx->HelloDeadline.load());
    return true;
}

HandshakeResult ClientRegistry::BindData(const std::shared_ptr<TKorvaContext>& ctx,
                                         const TClientHello& hello) {
    if (!ctx->peer) return HandshakeResult::Close;
    std::shared_ptr<TServerClient> client;
    std::shared_ptr<TKorvaContext> control;
    bool newlyHeld = false;
    {
        std::lock_guard lock(contextsMutex_);
        bool known = false;
        client = ControlFor(*ctx, hello.aGUID, control, known);
        // A client of that identifier that cannot take it will not: closed at once. No client at all:
        // its control hello may still be on its way (the two connections race), so the data hello waits
        // for it a little; the control hello's binding wakes it.
        if (!client && known) return HandshakeResult::Close;
        if (!client) {
            newlyHeld = HoldDataHello(ctx, hello.aGUID);
        } else if (!TakeSlot()) {
            client->RefuseBusy(env_.nowMs() + env_.config.refusedCloseDelayMs);
            return HandshakeResult::Close;
        } else {
            client->holdsSlot.store(true);
            ctx->heldDataId = 0;
            ctx->Bind(client, ContextRole::Data);
        }
    }
    if (!client) {
        if (newlyHeld && env_.log.debugEnabled())
            env_.log.PostDebugLine("Data hello waits for its control hello");
        return HandshakeResult::Wait;
    }
    gate_.Leave(ctx.get());
    gate_.Leave(control.get());
    // Marked before the server hello, so every byte the client receives on it carries its class.
    std::int32_t value = 0;
    SetSocketQoS(ctx->fd(), client->FQoS(), value, ctx->ipv6Binding());
    if (!client->AssignDataContext(ctx)) {
        ReleaseSlot(*client);
        ctx->Unbind();
        return HandshakeResult::Close;
    }
    return HandshakeResult::Bound;
}

HandshakeResult ClientRegistry::BindControl(const std::shared_ptr<TKorvaContext>& ctx,
                                            const TClientHello& hello) {
    // The accepted socket carries the client's traffic class (the listening socket is shared by all),
    // from its first byte of payload on, the refusal included.
    std::int32_t value = 0;
    SetSocketQoS(ctx->fd(), hello.aQoSType, value, ctx->ipv6Binding());
    // No slot yet: a control hello alone proves nothing, so it only registers its identifier and stays
    // in the room of connections without a client, where the data hello is due within its time-out.
    auto client = std::make_shared<TServerClient>(env_, hello.aGUID, ctx->ipv6Binding());
    client->AssignControlContext(ctx, hello.aQoSType, hello.aMediaType);
    // Let in over a full room for a data hello, it brought another client: told the server is busy.
    if (ctx->overRoom) client->RefuseBusy(env_.nowMs() + env_.config.refusedCloseDelayMs);
    gate_.Protect(ctx.get(), client->dataDueMs.load());
    std::vector<std::shared_ptr<TKorvaContext>> waiting;
    {
        std::lock_guard lock(contextsMutex_);
        ctx->Bind(client, ContextRole::Control);
        if (client->peerAddress()) sessionIds_.Add(hello.aGUID, *client->peerAddress(), client);
        for (const auto& other : contexts_)
            if (other->role() == ContextRole::Unbound && other->heldDataId == hello.aGUID)
                waiting.push_back(other);
    }
    for (const auto& other : waiting) other->Wake();
    return HandshakeResult::Bound;
}

void ClientRegistry::DestroyContext(const std::shared_ptr<TKorvaContext>& ctx) {
    gate_.Leave(ctx.get());
    {
        std::lock_guard lock(contextsMutex_);
        contexts_.remove(ctx);
        if (ctx->lingers) --lingering_;
    }
    std::shared_ptr<TServerClient> client;
    {
        std::lock_guard lock(contextsMutex_);
        client = ctx->Unbind();
    }
    if (!client) return;
    if (ctx->role() == ContextRole::Control) sessionIds_.Remove(client->FUniqueClientID(), client.get());
    if (ctx->role() == ContextRole::Data) env_.log.DelistClient(ctx->number());
    // The client is never served again once a connection of it is gone: its slot is free at once.
    ReleaseSlot(*client);
    const int bound = client->DetachAll(ctx.get());
    bool finish = false;
    {
        std::lock_guard lock(finishedMutex_);
        const int destroyed = ++client->FDestroyedContextCount;
        if (destroyed == 1 && client->activeState.exchange(2) == 1) {
            env_.activeCount.fetch_sub(1);
            if (!client->FTimedOut.load())
                env_.log.PostLogLine("Client from " + RemoveScopeID(ctx->IP) + " disconnected.");
        }
        finish = destroyed == 2 || bound <= 1;
    }
    if (finish) Finish(std::move(client));
}

void ClientRegistry::Finish(std::shared_ptr<TServerClient> client) {
    std::lock_guard lock(finishedMutex_);
    if (std::find(finished_.begin(), finished_.end(), client) != finished_.end()) return;
    finished_.push_back(std::move(client));
    if (env_.config.serviceInstance && !cleanupThread_.joinable() && !cleanupStopped_)
        cleanupThread_ = std::jthread([this](std::stop_token stop) { CleanupLoop(stop); });
}

void ClientRegistry::DisconnectAllClients() {
    std::lock_guard lock(contextsMutex_);
    for (const auto& ctx : contexts_) ctx->Shutdown();
}

void ClientRegistry::WakeAll() {
    std::lock_guard lock(contextsMutex_);
    for (const auto& ctx : contexts_) ctx->Wake();
}

std::size_t ClientRegistry::FinishedCount() const {
    std::lock_guard lock(finishedMutex_);
    return finished_.size();
}

void ClientRegistry::CleanupPass() {
    std::vector<std::shared_ptr<TServerClient>> released;
    {
        std::lock_guard lock(finishedMutex_);
        const std::int64_t now = env_.nowMs();
        for (auto it = finished_.end(); it != finished_.begin();) {
            --it;
            if ((*it)->IsClientDetached() &&
                now - (*it)->FLastActivity.load() > env_.config.cleanupIntervalMs) {
                released.push_back(std::move(*it));
                it = finished_.erase(it);
            }
        }
    }
    // Destroyed outside the lock: the last owner may be elsewhere anyway.
    if (released.empty()) return;
    released.clear();
    // The allocator keeps what a crowd of clients freed in its per-thread arenas; give it back, so a
    // server that served many is back to its idle size once they have gone.
    ::malloc_trim(0);
}

void ClientRegistry::CleanupLoop(std::stop_token stop) {
    // Notified under the lock, so a stop between the check and the wait is not missed.
    const std::stop_callback wake(stop, [this] {
        std::lock_guard lock(finishedMutex_);
        cleanupWake_.notify_all();
    });
    std::unique_lock lock(finishedMutex_);
    while (!stop.stop_requested()) {
        lock.unlock();
        CleanupPass();
        lock.lock();
        cleanupWake_.wait_for(lock, std::chrono::milliseconds(env_.config.cleanupIntervalMs),
                              [&stop] { return stop.stop_requested(); });
    }
}

void ClientRegistry::StopCleanup() {
    {
        std::lock_guard lock(finishedMutex_);
        cleanupStopped_ = true;
    }
    // No thread starts from here on, so the handle is no longer written.
    cleanupThread_.request_stop();
    if (cleanupThread_.joinable()) cleanupThread_.join();
}

}  // namespace kv

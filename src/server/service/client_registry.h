// The server's open connections and finished clients: binds connections to clients by their hellos,
// finds the client of a UDP datagram, unbinds a connection that ends, and frees finished clients on a
// clean-up thread once they have been idle for the clean-up interval. Thread-safe.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "server/service/hello_gate.h"
#include "server/service/korva_context.h"
#include "server/service/server_client.h"
#include "server/service/server_env.h"
#include "server/service/session_id_map.h"

namespace kv {

enum class HandshakeResult { Wait, Bound, Close };

class ClientRegistry {
  public:
    explicit ClientRegistry(ServerEnv& env)
        : env_(env), sessionIds_(static_cast<std::size_t>(std::max(env.connectionCap, 1))) {}
    ~ClientRegistry();
    ClientRegistry(const ClientRegistry&) = delete;
    ClientRegistry& operator=(const ClientRegistry&) = delete;

    // Takes a new connection into the list, as hello-less, into a room as large as the server's
    // connection cap less its bound connections. A connection that has to make room is shut down, or
    // when it is a control connection waiting for its data hello, told the server is busy. False when
    // the newcomer itself cannot be taken (the caller refuses it; it is in no list).
    bool Add(std::shared_ptr<TKorvaContext> ctx);
    std::size_t ConnectionCount() const;
    std::size_t HelloLessCount() const { return gate_.Count(); }

    // The handshake of an unbound connection, on its thread: gathers 64 bytes, then binds it as control
    // or data connection or asks for it to be closed. A control hello takes no slot: the slot is taken,
    // or frame 8 sent on the control connection when none is free, as the data hello binds. A data hello
    // whose control hello has not bound yet waits for it (Wait) until dataHelloHoldMs after it came.
    HandshakeResult TCPIndyArrival(const std::shared_ptr<TKorvaContext>& ctx, ConstByteSpan bytes);
    // A waiting data hello tries again (its control hello may have bound meanwhile); connection thread.
    HandshakeResult RetryHeldDataHello(const std::shared_ptr<TKorvaContext>& ctx);

    // The connection has ended: reports a gone client row, unbinds it and its client, finishes the client.
    // Removes the context from the list. Called once, by the connection's thread.
    void DestroyContext(const std::shared_ptr<TKorvaContext>& ctx);

    // The client with this identifier whose control connection comes from `from`; null when none. Any
    // thread; takes no lock for an identifier no session has.
    std::shared_ptr<TServerClient> FindClientForDatagram(std::uint32_t id, const IPAddress& from) const {
        return id == 0 ? nullptr : sessionIds_.Find(id, from);
    }

    // Shuts every connection down (their threads then end and destroy their contexts).
    void DisconnectAllClients();
    // Wakes every connection to look at its deadlines again: a clock moved by hand wakes no one itself.
    void WakeAll();
    void StopCleanup();

    std::size_t FinishedCount() const;
    // One clean-up pass now (tests); the thread calls it every cleanupIntervalMs.
    void CleanupPass();

  private:
    HandshakeResult BindData(const std::shared_ptr<TKorvaContext>& ctx, const TClientHello& hello);
    HandshakeResult BindControl(const std::shared_ptr<TKorvaContext>& ctx, const TClientHello& hello);
    // Under the connection-list lock: the client whose control connection `data`'s hello may join
    // (`control` set to it); `known` says whether any client has that identifier.
    std::shared_ptr<TServerClient> ControlFor(const TKorvaContext& data, std::uint32_t id,
                                              std::shared_ptr<TKorvaContext>& control, bool& known) const;
    // A data hello came on a connection refused before it: its waiting client is refused too.
    void RefuseWaitingClient(const TKorvaContext& data, std::uint32_t id);
    void RefusePartnerOf(const TKorvaContext& silent);
    // Under the connection-list lock: lets a data hello wait for its control hello; true the first time.
    bool HoldDataHello(const std::shared_ptr<TKorvaContext>& ctx, std::uint32_t id);
    bool TakeSlot();
    void ReleaseSlot(TServerClient& client);
    void Finish(std::shared_ptr<TServerClient> client);
    void CleanupLoop(std::stop_token stop);

    // Connections dropped from a full room that linger to tell their clients the server is busy. With
    // those let in over the room they live on the descriptors the connection cap keeps in reserve.
    static constexpr std::int32_t kMaxLingeringRefusals = 8;
    std::int32_t lingering_ = 0;  // under contextsMutex_

    ServerEnv& env_;
    HelloGate gate_;
    SessionIdMap sessionIds_;  // every bound control connection's client, until that connection ends
    mutable std::mutex contextsMutex_;
    std::list<std::shared_ptr<TKorvaContext>> contexts_;

    mutable std::mutex finishedMutex_;
    std::vector<std::shared_ptr<TServerClient>> finished_;
    std::condition_variable cleanupWake_;
    bool cleanupStopped_ = false;  // under finishedMutex_: no clean-up thread starts once set
    std::jthread cleanupThread_;   // last: stopped and joined before what it waits on goes
};

}  // namespace kv

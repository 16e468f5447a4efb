// The server's open connections and finished clients: binds connections to clients by their hellos,
// finds the client of a UDP datagram, unbinds a connection that ends, and frees finished clients on a
// clean-up thread once they have been idle for the clean-up interval. Thread-safe.
#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/service/korva_context.h"
#include "server/service/server_client.h"
#include "server/service/server_env.h"

namespace kv {

enum class HandshakeResult { Wait, Bound, Refused, Close };

class ClientRegistry {
  public:
    explicit ClientRegistry(ServerEnv& env) : env_(env) {}
    ~ClientRegistry();
    ClientRegistry(const ClientRegistry&) = delete;
    ClientRegistry& operator=(const ClientRegistry&) = delete;

    void Add(std::shared_ptr<TKorvaContext> ctx);
    std::size_t ConnectionCount() const;

    // The handshake of an unbound connection, on its thread: gathers 64 bytes, then binds it as control
    // or data connection, refuses it (frame 8 at the client limit) or asks for it to be closed.
    HandshakeResult TCPIndyArrival(const std::shared_ptr<TKorvaContext>& ctx, ConstByteSpan bytes);

    // The connection has ended: reports a gone client row, unbinds it and its client, finishes the client.
    // Removes the context from the list. Called once, by the connection's thread.
    void DestroyContext(const std::shared_ptr<TKorvaContext>& ctx);

    // The client with this identifier whose control connection comes from `from`; null when none.
    std::shared_ptr<TServerClient> FindClientForDatagram(std::uint32_t id, const IPAddress& from) const;

    // Shuts every connection down (their threads then end and destroy their contexts).
    void DisconnectAllClients();
    void StopCleanup();

    std::size_t FinishedCount() const;
    // One clean-up pass now (tests); the thread calls it every cleanupIntervalMs.
    void CleanupPass();

  private:
    HandshakeResult BindData(const std::shared_ptr<TKorvaContext>& ctx, const TClientHello& hello);
    HandshakeResult BindControl(const std::shared_ptr<TKorvaContext>& ctx, const TClientHello& hello);
    void Finish(std::shared_ptr<TServerClient> client);
    void CleanupLoop();

    ServerEnv& env_;
    mutable std::mutex contextsMutex_;
    std::list<std::shared_ptr<TKorvaContext>> contexts_;

    mutable std::mutex finishedMutex_;
    std::vector<std::shared_ptr<TServerClient>> finished_;
    std::thread cleanupThread_;
    std::condition_variable cleanupWake_;
    bool cleanupStop_ = false;
};

}  // namespace kv

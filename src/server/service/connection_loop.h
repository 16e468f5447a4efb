// The life of one TCP connection on its own thread: sleeps in poll on its socket and its wake-up until
// bytes arrive, other threads queue frames or a download, or its next deadline comes (the hello deadline
// of an unbound connection, the data hello and the idle time-out of a bound one); feeds the handshake or
// the bound client, sends queued frames and runs a pending download. Returns when the connection is to be
// closed; the caller destroys the context.
#pragma once

#include <memory>

#include "server/service/client_registry.h"
#include "server/service/korva_context.h"
#include "server/service/server_env.h"

namespace kv {

void RunConnection(ServerEnv& env, ClientRegistry& registry, const std::shared_ptr<TKorvaContext>& ctx);

}  // namespace kv

// The life of one TCP connection on its own thread: waits up to 2 ms for bytes, applies the idle
// time-outs, feeds the handshake or the bound client, sends frames queued for the connection and runs a
// pending download. Returns when the connection is to be closed; the caller destroys the context.
#pragma once

#include <memory>

#include "server/service/client_registry.h"
#include "server/service/korva_context.h"
#include "server/service/server_env.h"

namespace kv {

void RunConnection(ServerEnv& env, ClientRegistry& registry, const std::shared_ptr<TKorvaContext>& ctx);

}  // namespace kv

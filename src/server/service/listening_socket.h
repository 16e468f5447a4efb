// The server's bound sockets, one per family on the wildcard address: what both listeners, the TCP one
// and the UDP one, open their port with. Reentrant; the descriptor is the caller's.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "common/unique_fd.h"

namespace kv {

// Why a socket could not be set up: the failing call's errno and the system's text for it, and whether it was
// bind().
struct SocketError : Error {
    bool bindFailed = false;
};

// Opens a socket of the family bound to the wildcard address and port (IPv6 only on IPv6).
// `type` SOCK_STREAM (then listening with backlog 50) or SOCK_DGRAM. `sharePort` joins the port's
// SO_REUSEPORT group (every socket of the group must).
Result<UniqueFd, SocketError> OpenBoundSocket(int family, int type, std::uint16_t port,
                                              bool sharePort = false);

}  // namespace kv

// The peer address text the server shows and logs for a connection.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

#include "common/socket_utils.h"

namespace kv {

// IPv4: four decimals joined by "."; IPv6: eight groups in upper-case hexadecimal without leading zeros
// joined by ":", where the longest run of zero groups is written "::" when it spans six groups or more
// ("::1", "10::1", but "2001:DB8:0:0:0:0:0:1"). Any other family or a short length gives "".
std::string IPAddressToText(const sockaddr* sa, socklen_t len);

// IPAddressToText of the socket's peer; "" when getpeername fails.
std::string GetPeerIPText(int fd);

// The socket's peer in binary form, IPv4-mapped addresses held as IPv4; nullopt when unreadable.
std::optional<IPAddress> GetPeerAddress(int fd);

// The key under which the server counts a peer's connections that hold no client slot: an IPv4 address
// on its own, an IPv6 address by its /64 (one host is usually given a whole /64 and can pick any address
// in it), written "2001:db8:1:2::/64".
std::string PeerShareKey(const IPAddress& address);

// The text up to a "%" (exclusive), or the whole text.
std::string RemoveScopeID(const std::string& text);

}  // namespace kv

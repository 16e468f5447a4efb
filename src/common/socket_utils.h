// Socket, route and address services both programs share: traffic-class marking, thread priority, the
// MTU and kind of the interface that routes to a host, numeric address parsing and the local-host test.
//
// Everything here is reentrant and may be called from any thread. Nothing runs a child process: route
// facts come from socket options on a connected (never sending) UDP socket and from /sys/class/net.
// Host texts are only ever handed to inet_pton / getaddrinfo, never to a command line or a path.
#pragma once

#include <pthread.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// ---- traffic class -------------------------------------------------------------------------------

// DSCP value of a traffic class code: 0 Best Effort 0, 1 Background 8, 2 Excellent Effort 24,
// 3 AudioVideo 32, 4 Voice 46, 5 Control 48, 6..69 user-defined (code - 6), anything else 0.
// Codes 70 would give DSCP 64, which does not fit the six DSCP bits; it gives 0 as well.
int DscpForQoSCode(std::int32_t code);

// Marks `fd` with the code's DSCP (DSCP << 2, ECN bits 0): IPV6_TCLASS on an IPv6 socket, and IP_TOS
// as well so IPv4 traffic over a dual-stack socket carries it too; IP_TOS on an IPv4 socket. `value` is
// set to 0 first and, on success, to the traffic-class byte written. Returns true when the option that
// matters for the socket's family was set; a refusal only shows in the result (the socket stays as is).
bool SetSocketQoS(int fd, std::int32_t code, std::int32_t& value, bool ipv6);

// Puts the socket back to the default class (traffic-class byte 0), for a socket that lives on after
// the marked traffic. True when the option that matters for the socket's family was set.
bool ResetSocketQoS(int fd, bool ipv6);

// True when this host can use IPv6: an IPv6 socket opens and either binds to ::1 or the host lists an
// IPv6 address on some interface.
bool IsIPv6Available();

// ---- thread priority -----------------------------------------------------------------------------

// Puts the thread under SCHED_RR at that policy's highest priority. A refusal (no CAP_SYS_NICE, a
// container without real-time budget) is ignored: the thread then keeps its normal scheduling.
void SetMaxThreadPriority(pthread_t thread);
inline void SetMaxThreadPriority() {
    SetMaxThreadPriority(pthread_self());
}

// ---- numeric addresses ---------------------------------------------------------------------------

// One IP address in binary form. An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is always held as the
// IPv4 address it carries, so every notation of one host compares equal. `scope` is the IPv6 zone
// (interface index) of a link-local address, 0 when none.
struct IPAddress {
    int family = AF_INET;                  // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four
    std::uint32_t scope = 0;

    bool operator==(const IPAddress&) const = default;
};

// Parses a numeric IPv4 or IPv6 text, optionally in brackets, IPv6 optionally with "%zone" (an interface
// name or a decimal index). Host names and anything else give nullopt. Never resolves.
std::optional<IPAddress> ParseIPAddress(std::string_view text);

// Canonical text: dotted quad, or the shortest IPv6 form in lower case with "%zone" (interface name when
// it still exists, else the index) when a scope is set.
std::string FormatIPAddress(const IPAddress& address);

// The address (and, when `port` is given, the port in host order) of a socket address of either family;
// nullopt for any other family or a length too short for it.
std::optional<IPAddress> AddressFromSockaddr(const sockaddr* sa, socklen_t len,
                                             std::uint16_t* port = nullptr);

// Fills `out` for a connect/sendto to address:port and returns its length. `v6Socket` asks for an IPv6
// socket address even for an IPv4 address (written IPv4-mapped), for a dual-stack socket.
socklen_t ToSockaddr(const IPAddress& address, std::uint16_t port, sockaddr_storage& out,
                     bool v6Socket = false);

// True when both texts parse as numeric addresses that denote the same host (IPv4-mapped and plain
// IPv4 forms are the same address; zones must match).
bool SameIPAddress(std::string_view a, std::string_view b);

// Why an IPv6 literal (optionally in brackets, optionally with "%zone") cannot be reached as typed:
// "a link-local address needs its interface (fe80::1%eth0)" for a link-local address (fe80::/10)
// without a zone, "unknown interface NAME" for a zone that names no interface of this host. Empty when
// nothing is wrong, and for every text that is not an IPv6 literal (host names, IPv4).
std::string LinkScopeProblem(std::string_view host);

// 127.0.0.0/8, ::1 and their IPv4-mapped forms.
bool IsLoopbackAddress(const IPAddress& address);

// True when the text is a numeric loopback address or equals one of this host's interface addresses.
// A host name is never local here (callers pass the address they are connected to).
bool IsLocalAddress(std::string_view text);

// ---- route ---------------------------------------------------------------------------------------

// Resolves `host` (numeric first; a name through getaddrinfo) for the family AF_INET or AF_INET6;
// AF_UNSPEC picks IPv6 when the text contains ':' and IPv4 otherwise. nullopt when nothing resolves.
std::optional<IPAddress> ResolveHost(std::string_view host, int family = AF_UNSPEC);

// Path MTU in bytes of the route to `host` (IP_MTU / IPV6_MTU of a connected UDP socket), or -1 when the
// host does not resolve or has no route. Sends nothing. May block on name resolution.
int GetRouteMTU(std::string_view host, int family = AF_UNSPEC);

// Name of the interface whose address the kernel picks as source for `host`; empty when none.
std::string GetRouteInterface(std::string_view host, int family = AF_UNSPEC);

// True for a name the kernel could have given an interface: 1..15 bytes, printable, no '/', no blank,
// not "." or "..". Only such names are ever used to build a /sys path.
bool IsValidInterfaceName(std::string_view name);

// Interface kind: 1 Wi-Fi (a wireless or phy80211 entry in /sys/class/net/NAME), 2 Ethernet (hardware
// type 1), 0 anything else, a missing interface or an invalid name.
int GetInterfaceTypeByBSDName(std::string_view name);

// True when the interface that routes to `host` is Wi-Fi.
bool IsRouteOverWiFi(std::string_view host);

// `aMediaType` of the control hello for the server address: 2 when it is a loopback address or one of
// ours, otherwise 1 when the route to it runs over Wi-Fi, otherwise 0.
std::uint8_t HelloMediaType(std::string_view serverAddress);

}  // namespace kv

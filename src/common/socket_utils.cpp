/*
 * Wraps the POSIX socket and interface calls the programs use. These parse and print numeric
 * addresses with IPv6 zones, convert between IPAddress and sockaddr, mark sockets with a traffic
 * class, raise thread priority, and find the route MTU and interface type towards a host. FromV6
 * folds IPv4-mapped addresses to IPv4, and only ToSockaddr maps them back. Route queries resolve
 * the host, open a connected UDP socket so the kernel picks a route, and read the MTU or source
 * address from it.
 */
#include "common/socket_utils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "common/unique_fd.h"

namespace kv {

namespace {

// The 12-byte prefix of an IPv4-mapped IPv6 address. FromV6 tests for it and ToSockaddr writes it.
constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

IPAddress FromV4(const in_addr& a) {
    IPAddress r;
    r.family = AF_INET;
    std::memcpy(r.bytes.data(), &a, 4);
    return r;
}

IPAddress FromV6(const in6_addr& a, std::uint32_t scope) {
    IPAddress r;
    if (std::memcmp(a.s6_addr, kMappedPrefix, sizeof kMappedPrefix) == 0) {
        r.family = AF_INET;
        std::memcpy(r.bytes.data(), a.s6_addr + 12, 4);
        return r;
    }
    r.family = AF_INET6;
    std::memcpy(r.bytes.data(), a.s6_addr, 16);
    r.scope = scope;
    return r;
}

// An all-digit zone is taken as the index without checking that the interface exists, and "0"
// yields 0; any other text must name a current interface. The length limit keeps the digit count
// small enough that the 64-bit n cannot overflow before the 32-bit check.
std::optional<std::uint32_t> ParseZone(std::string_view zone) {
    if (zone.empty() || zone.size() >= IF_NAMESIZE) return std::nullopt;
    bool digits = true;
    std::uint64_t n = 0;
    for (char c : zone) {
        if (c < '0' || c > '9')
            digits = false;
        else
            n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (digits)
        return n <= 0xffffffffu ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(n)) : std::nullopt;
    const std::string name(zone);
    const unsigned index = if_nametoindex(name.c_str());
    if (index == 0) return std::nullopt;
    return index;
}

// A connected UDP socket towards the host; connect() on UDP only picks a route, nothing is sent.
UniqueFd ConnectedProbeSocket(const IPAddress& address) {
    // Returns an empty UniqueFd when the socket cannot be made or connect fails, so callers test
    // it before use.
    UniqueFd fd(::socket(address.family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    sockaddr_storage ss;
    const socklen_t len = ToSockaddr(address, 9, ss);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&ss), len) != 0) fd.reset();
    return fd;
}

// Only the first line is read, without its newline, so a one-value sysfs file compares directly.
bool ReadSysFile(const std::string& path, std::string& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::getline(in, out);
    return true;
}

bool PathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// ---- traffic class -------------------------------------------------------------------------------

int DscpForQoSCode(std::int32_t code) {
    // Codes 0 to 5 each select a fixed DSCP; for example, 4 gives 46.
    switch (code) {
        case 0:
            return 0;
        case 1:
            return 8;
        case 2:
            return 24;
        case 3:
            return 32;
        case 4:
            return 46;
        case 5:
            return 48;
        default:
            break;
    }
    // Codes 6 to 69 carry the DSCP offset by 6, so 6 gives 0 and 69 gives 63. Any other code,
    // negative included, gives 0.
    if (code >= 6 && code <= 69) return code - 6;
    return 0;
}

// value is cleared first and set only on success. The DSCP fills the upper six bits and the two
// ECN bits stay 0: code 4 gives 46, which shifts to 184. For IPv6 only IPV6_TCLASS decides the
// result.
bool SetSocketQoS(int fd, std::int32_t code, std::int32_t& value, bool ipv6) {
    value = 0;
    const int tclass = DscpForQoSCode(code) << 2;
    bool ok;
    if (ipv6) {
        ok = ::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tclass, sizeof tclass) == 0;
        // IPv4 traffic of a dual-stack socket takes its mark from IP_TOS; a V6ONLY socket may refuse it.
        (void)::setsockopt(fd, IPPROTO_IP, IP_TOS, &tclass, sizeof tclass);
    } else {
        ok = ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tclass, sizeof tclass) == 0;
    }
    if (ok) value = tclass;
    return ok;
}

// Code 0 maps to DSCP 0, so this clears the mark; the reported value is discarded.
bool ResetSocketQoS(int fd, bool ipv6) {
    std::int32_t value = 0;
    return SetSocketQoS(fd, 0, value, ipv6);
}

// Binding ::1 with port 0 tests IPv6 without claiming a fixed port. If that fails, any IPv6
// interface address, link-local included, still counts.
bool IsIPv6Available() {
    // A kernel without IPv6, or with it switched off, either refuses the socket or has no address to bind.
    const UniqueFd fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_loopback;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0) return true;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next)
        found = a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET6;
    ::freeifaddrs(list);
    return found;
}

// ---- thread priority -----------------------------------------------------------------------------

void SetMaxThreadPriority(pthread_t thread) {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_RR);
    // A negative maximum means the query failed, so the thread is left as it is.
    if (param.sched_priority < 0) return;
    (void)pthread_setschedparam(thread, SCHED_RR, &param);  // EPERM without privilege: keep normal scheduling
}

// ---- numeric addresses ---------------------------------------------------------------------------

std::optional<IPAddress> ParseIPAddress(std::string_view text) {
    // Brackets are removed once, so "[fe80::1%2]" parses as fe80::1 with scope 2. The text splits
    // at the first '%', and an empty zone is refused.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    if (text.empty() || text.size() > INET6_ADDRSTRLEN + IF_NAMESIZE) return std::nullopt;
    std::string_view zone;
    if (const auto pct = text.find('%'); pct != std::string_view::npos) {
        zone = text.substr(pct + 1);
        text = text.substr(0, pct);
        if (zone.empty()) return std::nullopt;
    }
    const std::string core(text);
    if (zone.empty()) {
        in_addr v4;
        if (inet_pton(AF_INET, core.c_str(), &v4) == 1) return FromV4(v4);
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, core.c_str(), &v6) != 1) return std::nullopt;
    std::uint32_t scope = 0;
    if (!zone.empty()) {
        const auto z = ParseZone(zone);
        if (!z) return std::nullopt;
        scope = *z;
    }
    return FromV6(v6, scope);
}

// IPv4 ignores scope. IPv6 appends a nonzero scope as the interface name, or as the bare number
// when no interface has that index; either form parses back to the same scope.
std::string FormatIPAddress(const IPAddress& address) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (address.family == AF_INET) {
        inet_ntop(AF_INET, address.bytes.data(), buf, sizeof buf);
        return buf;
    }
    inet_ntop(AF_INET6, address.bytes.data(), buf, sizeof buf);
    std::string text = buf;
    if (address.scope != 0) {
        char name[IF_NAMESIZE] = {};
        text += '%';
        text += if_indextoname(address.scope, name) ? std::string(name) : std::to_string(address.scope);
    }
    return text;
}

// The length is checked before the copy. The port is written only when the pointer is non-null and
// the family is one of the two handled.
std::optional<IPAddress> AddressFromSockaddr(const sockaddr* sa, socklen_t len, std::uint16_t* port) {
    if (sa == nullptr) return std::nullopt;
    if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in in;
        std::memcpy(&in, sa, sizeof in);
        if (port) *port = ntohs(in.sin_port);
        return FromV4(in.sin_addr);
    }
    if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 in6;
        std::memcpy(&in6, sa, sizeof in6);
        if (port) *port = ntohs(in6.sin6_port);
        return FromV6(in6.sin6_addr, in6.sin6_scope_id);
    }
    return std::nullopt;
}

// out is zeroed first. An IPv4 address for an IPv6 socket is written as ::ffff:a.b.c.d with no
// scope. The returned length goes with out to bind or connect.
socklen_t ToSockaddr(const IPAddress& address, std::uint16_t port, sockaddr_storage& out, bool v6Socket) {
    std::memset(&out, 0, sizeof out);
    if (address.family == AF_INET && !v6Socket) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        std::memcpy(&in.sin_addr, address.bytes.data(), 4);
        std::memcpy(&out, &in, sizeof in);
        return sizeof in;
    }
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    if (address.family == AF_INET) {
        std::memcpy(in6.sin6_addr.s6_addr, kMappedPrefix, sizeof kMappedPrefix);
        std::memcpy(in6.sin6_addr.s6_addr + 12, address.bytes.data(), 4);
    } else {
        std::memcpy(in6.sin6_addr.s6_addr, address.bytes.data(), 16);
        in6.sin6_scope_id = address.scope;
    }
    std::memcpy(&out, &in6, sizeof in6);
    return sizeof in6;
}

// Both texts are parsed first, so spellings that parse to the same IPAddress match, such as
// "[::1]" and "::1". If either fails to parse, the result is false.
bool SameIPAddress(std::string_view a, std::string_view b) {
    const auto x = ParseIPAddress(a);
    const auto y = ParseIPAddress(b);
    return x && y && *x == *y;
}

// Empty means nothing to report, including text that is not IPv6. Any zone must name an existing
// interface, so "fe80::1%0" gives "unknown interface 0".
std::string LinkScopeProblem(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const auto pct = host.find('%');
    const std::string core(host.substr(0, pct));
    in6_addr v6;
    if (core.size() > INET6_ADDRSTRLEN || inet_pton(AF_INET6, core.c_str(), &v6) != 1) return {};
    const bool linkLocal = v6.s6_addr[0] == 0xfe && (v6.s6_addr[1] & 0xc0) == 0x80;
    const std::string_view zone = pct == std::string_view::npos ? std::string_view() : host.substr(pct + 1);
    if (zone.empty()) return linkLocal ? "a link-local address needs its interface (fe80::1%eth0)" : "";
    const auto index = ParseZone(zone);
    char name[IF_NAMESIZE];
    if (index && *index != 0 && if_indextoname(*index, name) != nullptr) return {};
    return "unknown interface " + std::string(zone);
}

bool IsLoopbackAddress(const IPAddress& address) {
    if (address.family == AF_INET) return address.bytes[0] == 127;
    static constexpr std::array<std::uint8_t, 16> kV6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return address.bytes == kV6Loopback;
}

bool IsLocalAddress(std::string_view text) {
    const auto address = ParseIPAddress(text);
    if (!address) return false;
    if (IsLoopbackAddress(*address)) return true;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr) continue;
        // The length follows the family so AddressFromSockaddr's size check passes. Entries of
        // other families come back empty and are skipped.
        const socklen_t len = i->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        const auto own = AddressFromSockaddr(i->ifa_addr, len);
        if (!own) continue;
        // A link-local address given without a zone still names our own interface address.
        found = own->family == address->family && own->bytes == address->bytes &&
                (address->scope == 0 || own->scope == address->scope);
    }
    freeifaddrs(list);
    return found;
}

// ---- route ---------------------------------------------------------------------------------------

std::optional<IPAddress> ResolveHost(std::string_view host, int family) {
    // With AF_UNSPEC the family is guessed from a ':' in the text, so a host name resolves only to
    // IPv4 unless IPv6 is asked for.
    if (family == AF_UNSPEC) family = host.find(':') != std::string_view::npos ? AF_INET6 : AF_INET;
    if (auto numeric = ParseIPAddress(host)) {
        // An IPv4 address asked for over IPv6 travels IPv4-mapped; keep it as IPv4 (ToSockaddr maps it).
        if (family == AF_INET && numeric->family != AF_INET) return std::nullopt;
        return numeric;
    }
    // A text with ':' or '%' is no host name; it failed as an address, so never let it reach DNS.
    if (host.empty() || host.size() > 253 || host.find_first_of(":%") != std::string_view::npos)
        return std::nullopt;
    // Only the first getaddrinfo answer is kept; a failed lookup or an empty list gives nullopt.
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    const std::string name(host);
    if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return std::nullopt;
    auto address = AddressFromSockaddr(res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    return address;
}

// Returns the kernel's MTU for the connected route, or -1 on any failure, including a host that
// does not resolve.
int GetRouteMTU(std::string_view host, int family) {
    if (family == AF_UNSPEC) family = host.find(':') != std::string_view::npos ? AF_INET6 : AF_INET;
    const auto address = ResolveHost(host, family);
    if (!address) return -1;
    // The socket's family follows the address; a mapped IPv4 address is asked over IPv4.
    const UniqueFd fd = ConnectedProbeSocket(*address);
    if (!fd) return -1;
    int mtu = 0;
    socklen_t len = sizeof mtu;
    const int rc = address->family == AF_INET6 ? ::getsockopt(fd.get(), IPPROTO_IPV6, IPV6_MTU, &mtu, &len)
                                               : ::getsockopt(fd.get(), IPPROTO_IP, IP_MTU, &mtu, &len);
    return rc == 0 && mtu > 0 ? mtu : -1;
}

// Learns the source address the kernel chose for the route, then names the interface holding it.
// Returns empty on any failure or when no interface matches.
std::string GetRouteInterface(std::string_view host, int family) {
    const auto address = ResolveHost(host, family);
    if (!address) return {};
    const UniqueFd fd = ConnectedProbeSocket(*address);
    if (!fd) return {};
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
    const auto source = AddressFromSockaddr(reinterpret_cast<const sockaddr*>(&ss), len);
    if (!source) return {};
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string name;
    for (const ifaddrs* i = list; i && name.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_name) continue;
        const socklen_t l = i->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        const auto own = AddressFromSockaddr(i->ifa_addr, l);
        if (own && own->family == source->family && own->bytes == source->bytes &&
            (source->scope == 0 || own->scope == source->scope))
            name = i->ifa_name;
    }
    freeifaddrs(list);
    // An IPv4 alias is listed as "eth0:1"; the device itself is the part before the colon.
    if (const auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    return name;
}

// Keeps the name one component under /sys/class/net: it allows no '/', no "." or "..", no space,
// control or non-ASCII byte, and no ':'.
bool IsValidInterfaceName(std::string_view name) {
    if (name.empty() || name.size() >= IF_NAMESIZE || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c <= ' ' || c >= 0x7f || c == '/' || c == ':') return false;
    return true;
}

// Returns 1 when the sysfs entry has a wireless or phy80211 node, 2 when its type file reads
// exactly "1", and otherwise 0, invalid names included.
int GetInterfaceTypeByBSDName(std::string_view name) {
    if (!IsValidInterfaceName(name)) return 0;
    const std::string base = "/sys/class/net/" + std::string(name);
    if (PathExists(base + "/wireless") || PathExists(base + "/phy80211")) return 1;
    std::string type;
    if (ReadSysFile(base + "/type", type) && type == "1") return 2;
    return 0;
}

bool IsRouteOverWiFi(std::string_view host) {
    const std::string name = GetRouteInterface(host);
    return !name.empty() && GetInterfaceTypeByBSDName(name) == 1;
}

// The local check runs first, so a server on this host gives 2 without a route lookup.
std::uint8_t HelloMediaType(std::string_view serverAddress) {
    if (IsLocalAddress(serverAddress)) return 2;
    return IsRouteOverWiFi(serverAddress) ? 1 : 0;
}

}  // namespace kv

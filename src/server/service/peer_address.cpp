/*
 * Turns peer addresses into text and keys. IPAddressToText formats IPv4 and IPv6 sockaddrs. The
 * two peer readers call getpeername into a sockaddr_storage and pass on the length it reports.
 * PeerShareKey groups IPv6 peers by their /64.
 */
#include "server/service/peer_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>

namespace kv {

std::string IPAddressToText(const sockaddr* sa, socklen_t len) {
    if (sa == nullptr) return {};
    // The length check keeps a short address from being read past its end.
    if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        return text;
    }
    if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        const auto* b = in6->sin6_addr.s6_addr;
        unsigned groups[8];
        // Each group joins two bytes in network order, high byte first, so the bytes 0x20 0x01
        // give 0x2001.
        for (int i = 0; i < 8; ++i) groups[i] = (b[2 * i] << 8) | b[2 * i + 1];
        // Only a long run of zero groups (six or more, as in "::1" and "10::1") is shortened.
        int zeroRun = -1, zeroLen = 0;
        // Finds the first longest zero run. The index jumps past each run, or moves by one on a
        // non-zero group. A later run of equal length does not replace the first, because the test
        // is strictly greater.
        for (int i = 0; i < 8;) {
            int j = i;
            while (j < 8 && groups[j] == 0) ++j;
            if (j - i > zeroLen) {
                zeroRun = i;
                zeroLen = j - i;
            }
            i = j == i ? i + 1 : j;
        }
        // For 2001:DB8:0:0:0:0:0:1 the run is five groups, so it is written out in full. For
        // 0:0:0:0:0:0:0:1 the run is seven groups, which gives "::1".
        if (zeroLen < 6) zeroRun = -1;
        std::string text;
        char group[8];
        for (int i = 0; i < 8; ++i) {
            if (i == zeroRun) {
                text += "::";
                i += zeroLen - 1;
                continue;
            }
            // For "10::1", the group 10 is written, then "::", then 1 with no extra colon, because
            // the text already ends in one. An all-zero address gives "::".
            if (!text.empty() && text.back() != ':') text += ':';
            std::snprintf(group, sizeof group, "%X", groups[i]);
            text += group;
        }
        return text;
    }
    return {};
}

std::string GetPeerIPText(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
    return IPAddressToText(reinterpret_cast<sockaddr*>(&ss), len);
}

std::optional<IPAddress> GetPeerAddress(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return AddressFromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
}

std::string PeerShareKey(const IPAddress& address) {
    if (address.family != AF_INET6) return FormatIPAddress(address);
    IPAddress prefix = address;
    // Zeroes the interface half and the scope, so every address in one /64 gives the same key.
    std::fill(prefix.bytes.begin() + 8, prefix.bytes.end(), std::uint8_t{0});
    prefix.scope = 0;
    return FormatIPAddress(prefix) + "/64";
}

std::string RemoveScopeID(const std::string& text) {
    const auto pos = text.find('%');
    return pos == std::string::npos ? text : text.substr(0, pos);
}

}  // namespace kv

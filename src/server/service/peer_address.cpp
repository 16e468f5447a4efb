#include "server/service/peer_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>

namespace kv {

std::string IPAddressToText(const sockaddr* sa, socklen_t len) {
    if (sa == nullptr) return {};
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
        for (int i = 0; i < 8; ++i) groups[i] = (b[2 * i] << 8) | b[2 * i + 1];
        int zeroRun = -1;  // first group of seven consecutive zero groups
        for (int start = 0; start <= 1 && zeroRun < 0; ++start) {
            bool allZero = true;
            for (int i = start; i < start + 7; ++i) allZero = allZero && groups[i] == 0;
            if (allZero) zeroRun = start;
        }
        std::string text;
        char group[8];
        for (int i = 0; i < 8; ++i) {
            if (i == zeroRun) {
                text += "::";
                i += 6;
                continue;
            }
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

std::string RemoveScopeID(const std::string& text) {
    const auto pos = text.find('%');
    return pos == std::string::npos ? text : text.substr(0, pos);
}

}  // namespace kv

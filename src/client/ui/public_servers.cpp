/*
 * Builds public server host names from a fixed label table and the build's domain, checks any host
 * for that domain without regard to case, and keeps the last confirmed dialog index in a global.
 */
#include "client/ui/public_servers.h"

#include <algorithm>
#include <cctype>

namespace kv {
namespace {

constexpr std::array<const char*, kPublicServerCount> kLabels = {"us6", "us4", "eu6", "eu4", "jp6", "jp4"};

int gLastIndex = 0;

// The unsigned char cast keeps std::tolower defined for bytes above 127.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string PublicServerDomain() {
    return KV_PUBLIC_SERVER_DOMAIN;
}

std::string GetPublicServerHost(int index) {
    const bool known = index >= 0 && index < kPublicServerCount;
    return std::string(known ? kLabels[static_cast<std::size_t>(index)] : "") + "." + PublicServerDomain();
}

bool IsPublicServerHost(const std::string& host) {
    const std::string domain = Lower(PublicServerDomain());
    // The empty check matters because find("") would match every host.
    return !domain.empty() && Lower(host).find(domain) != std::string::npos;
}

bool IsPublicServerHost(const QString& host) {
    return IsPublicServerHost(host.toStdString());
}

int LastPublicServerIndex() {
    return gLastIndex;
}

void SetLastPublicServerIndex(int index) {
    gLastIndex = index;
}

}  // namespace kv

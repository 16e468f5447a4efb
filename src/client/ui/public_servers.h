// The public test servers: six hosts, a label each under one domain set at build time, all on port
// 32500. A public host never enters the host history or the saved settings. Pure functions, except the
// program-wide index of the server last confirmed in the dialog (main thread only).
#pragma once

#include <QString>
#include <array>
#include <string>

#include "common/protocol_constants.h"

namespace kv {

inline constexpr int kPublicServerCount = 6;
inline constexpr int kPublicServerPort = kDefaultPort;

// The dialog's texts, index 0..5.
inline constexpr std::array<const char*, kPublicServerCount> kPublicServerTexts = {
    "United States - IPv6", "United States - IPv4", "Europe - IPv6",
    "Europe - IPv4",        "Japan - IPv6",         "Japan - IPv4"};

// The domain the build names (a name under ".example" when no public servers are run).
std::string PublicServerDomain();
// Label "." domain; an index outside 0..5 has no label and gives "." + domain.
std::string GetPublicServerHost(int index);
// True when the host, lower-cased, contains the lower-cased domain anywhere.
bool IsPublicServerHost(const std::string& host);
bool IsPublicServerHost(const QString& host);

// The index last confirmed in the dialog; 0 at every start.
int LastPublicServerIndex();
void SetLastPublicServerIndex(int index);

}  // namespace kv

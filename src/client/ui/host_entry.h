// What the user typed into the host box, read as the host to test against: trimmed; "name:port" or
// "IPv4:port" split into host and port; an IPv6 address kept whole; an empty box, a bracketed address
// with a port or a port that is not a number refused with the sentence the window shows. Pure; any thread.
#pragma once

#include <QString>
#include <optional>

namespace kv {

struct HostEntry {
    QString host;             // trimmed, without a port
    std::optional<int> port;  // the port typed after the host, when one was
    QString refusal;          // empty when the entry can be used
};

inline constexpr const char* kEmptyHostText = "Enter a server address or host name";
inline constexpr const char* kPortInHostText = "Type the server alone: the port goes in the Server port box";

// maxPort: the port box's maximum; a port past it (or 0) is refused with the box's range.
HostEntry ReadHostEntry(const QString& typed, int maxPort);

}  // namespace kv

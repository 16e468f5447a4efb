// Texts of the client's numbered status events and the rules about which of them the live record keeps.
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Status codes raised by the engine (1..7, 10..13), the scheduler (8, 9) and the program (14).
enum class StatusCode : int {
    Error = 1,
    Connecting = 2,
    VersionMismatch = 3,
    Connected = 4,
    Disconnected = 5,
    TimeoutReconnecting = 6,
    ServerBusy = 7,
    TaskStarting = 8,
    TaskFinished = 9,
    ConnectedCustom = 10,
    ClientCount = 11,
    ConnectionLost = 12,
    Timeout = 13,
    PlainText = 14,
};

// The number a code keeps outside the program (the live record's Status field); fixed per code.
constexpr int StatusNumber(StatusCode code) {
    return static_cast<int>(code);
}

// The text shown for a status event; `text` fills its "%s". A code outside 1..14 gives "".
std::string StatusText(StatusCode code, std::string_view text, bool consoleMode);

// Codes whose number is also kept in the live record's Status field: 1..7, 12 and 13.
bool IsStoredStatus(StatusCode code);

// A resolver message ("... Cannot convert host address NAME - details") becomes
// "Cannot resolve hostname NAME."; any other message is returned unchanged.
std::string RewriteResolverError(std::string_view message);

// A text that came from the peer, made safe to show on a terminal: bytes that are not well-formed UTF-8
// and every control character (U+0000..U+001F, U+007F..U+009F: C0, DEL and C1 such as CSI, C2 9B) are
// dropped; everything else is kept as it arrived.
std::string StripControlChars(std::string_view text);

}  // namespace kv

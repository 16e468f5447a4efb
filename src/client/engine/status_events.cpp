#include "client/engine/status_events.h"

#include "common/transfer.h"

namespace kv {

namespace {

constexpr std::string_view kResolverPhrase = "Winsock Resolve Host: Cannot convert host address";
constexpr std::string_view kVersionMismatch =
    "Client and server protocol versions don't match. Please update the server and/or the client to the "
    "latest version.";

std::string Fill(std::string_view templ, std::string_view text) {
    return ReplacePlaceholder(templ, text);
}

}  // namespace

std::string RewriteResolverError(std::string_view message) {
    const auto at = message.find(kResolverPhrase);
    if (at == std::string_view::npos) return std::string(message);
    std::string result = "Cannot resolve hostname";
    result += message.substr(at + kResolverPhrase.size());
    const auto dash = result.rfind('-');
    if (dash != std::string::npos) {
        // The dash and the blank before it go with the details after them.
        result.resize(dash >= 1 ? dash - 1 : 0);
        result += '.';
    }
    return result;
}

std::string StatusText(int code, std::string_view text, bool consoleMode) {
    switch (code) {
        case stError:
            return Fill("Error: %s", RewriteResolverError(text));
        case stConnecting:
            return Fill("Connecting to %s ...", text);
        case stVersionMismatch:
            if (text.empty()) return std::string(kVersionMismatch);
            return std::string(kVersionMismatch) + " Server version: " + std::string(text) + ".";
        case stConnected:
            return Fill(consoleMode ? "Connected over %s. Running tests. Press Ctrl+C to finish."
                                    : "Connected over %s. Running tests. Click \"Disconnect\" to finish.",
                        text);
        case stDisconnected:
            return text.empty() ? std::string("Disconnected") : std::string(text);
        case stTimeoutReconnecting:
            return "Connection to server closed by timeout. Reconnecting...";
        case stServerBusy:
            return "Server busy: too many clients.";
        case stTaskStarting:
            return Fill("Starting task \"%s\" ...", text);
        case stTaskFinished:
            return Fill("Task \"%s\" finished.", text);
        case stConnectedCustom:
            return Fill(
                "Connected over %s. Running tests. Using custom payload settings! Click \"Disconnect\" "
                "to finish.",
                text);
        case stClientCount:
            return Fill("Current client count: %s.", text);
        case stConnectionLost:
            return "Connection to server lost.";
        case stTimeout:
            return "Connection to server closed by timeout.";
        case stPlainText:
            return std::string(text);
        default:
            return {};
    }
}

bool IsStoredStatus(int code) {
    return (code >= stError && code <= stServerBusy) || code == stConnectionLost || code == stTimeout;
}

std::string StripControlChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) out += c;
    }
    return out;
}

}  // namespace kv

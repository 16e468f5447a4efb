/*
 * Turns numbered status events into display text and cleans text received from a peer before it is
 * shown. StatusText picks a template per code and fills its placeholder through Fill, first
 * passing error messages through RewriteResolverError. StripControlChars walks its input with
 * DecodeUtf8 one well-formed sequence at a time and keeps the original bytes of each sequence that
 * is not a control character. No state is shared, so the functions may be called in any order.
 */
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

// Example: "Winsock Resolve Host: Cannot convert host address nowhere.test - Host not found" keeps
// " nowhere.test - Host not found" after the new prefix. The last dash then cuts it to "
// nowhere.test" and a period is added. Without a dash the tail stays whole and gets no period.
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

// Error text goes through the resolver rewrite before it is filled in. Disconnected and PlainText
// show the text itself, and a value with no case, such as 0 or 15, falls to the default and gives
// an empty string.
std::string StatusText(StatusCode code, std::string_view text, bool consoleMode) {
    switch (code) {
        case StatusCode::Error:
            return Fill("Error: %s", RewriteResolverError(text));
        case StatusCode::Connecting:
            return Fill("Connecting to %s ...", text);
        case StatusCode::VersionMismatch:
            if (text.empty()) return std::string(kVersionMismatch);
            return std::string(kVersionMismatch) + " Server version: " + std::string(text) + ".";
        case StatusCode::Connected:
            return Fill(consoleMode ? "Connected over %s. Running tests. Press Ctrl+C to finish."
                                    : "Connected over %s. Running tests. Click \"Disconnect\" to finish.",
                        text);
        case StatusCode::Disconnected:
            return text.empty() ? std::string("Disconnected") : std::string(text);
        case StatusCode::TimeoutReconnecting:
            return "Connection to server closed by timeout. Reconnecting...";
        case StatusCode::ServerBusy:
            return "Server busy: too many clients.";
        case StatusCode::TaskStarting:
            return Fill("Starting task \"%s\" ...", text);
        case StatusCode::TaskFinished:
            return Fill("Task \"%s\" finished.", text);
        case StatusCode::ConnectedCustom:
            return Fill(
                "Connected over %s. Running tests. Using custom payload settings! Click \"Disconnect\" "
                "to finish.",
                text);
        case StatusCode::ClientCount:
            return Fill("Current client count: %s.", text);
        case StatusCode::ConnectionLost:
            return "Connection to server lost.";
        case StatusCode::Timeout:
            return "Connection to server closed by timeout.";
        case StatusCode::PlainText:
            return std::string(text);
        default:
            return {};
    }
}

// The range test relies on Error..ServerBusy being numbered 1..7 with nothing between them, so a
// code numbered inside that range would be stored too.
bool IsStoredStatus(StatusCode code) {
    return (code >= StatusCode::Error && code <= StatusCode::ServerBusy) ||
           code == StatusCode::ConnectionLost || code == StatusCode::Timeout;
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of s and its code point; 0 when the bytes there
// are not one (a stray continuation byte, a cut-off or overlong sequence, a surrogate, beyond U+10FFFF).
std::size_t DecodeUtf8(std::string_view s, char32_t& cp) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    struct Form {
        unsigned char first, last;  // lead bytes
        std::size_t len;
        char32_t bits, min;
    };
    // Each row gives a lead-byte range, the sequence length, the mask of payload bits in the lead
    // byte and the smallest code point that length may carry. Leads 0x80..0xC1 and 0xF5..0xFF
    // match no row.
    static constexpr Form kForms[] = {
        {0xC2, 0xDF, 2, 0x1F, 0x80}, {0xE0, 0xEF, 3, 0x0F, 0x800}, {0xF0, 0xF4, 4, 0x07, 0x10000}};
    const Form* form = nullptr;
    for (const Form& f : kForms)
        if (lead >= f.first && lead <= f.last) form = &f;
    if (form == nullptr) return 0;
    const std::size_t len = form->len;
    const char32_t min = form->min;
    cp = lead & form->bits;
    // s must be non-empty on entry, since b(0) is read unchecked. A sequence cut short by the end
    // of s counts as malformed.
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((b(i) & 0xC0u) != 0x80u) return 0;
        cp = (cp << 6) | (b(i) & 0x3Fu);
    }
    // The minimum catches overlong forms: E0 80 9B builds 0x1B, below 0x800, so it is rejected
    // rather than passed on as an escape.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool IsControl(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

std::string StripControlChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t cp = 0;
        const std::size_t len = DecodeUtf8(text, cp);
        if (len == 0) {
            text.remove_prefix(1);  // one bad byte goes; decoding starts again at the next
            continue;
        }
        if (!IsControl(cp)) out.append(text.substr(0, len));
        text.remove_prefix(len);
    }
    return out;
}

}  // namespace kv

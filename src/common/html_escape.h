// Escaping outside text for HTML: the one table of characters that must not stand for themselves, for
// text content and for double-quoted attribute values. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Where an escaped text goes. An attribute value is always written between double quotes, so the
// apostrophe may stand for itself there.
enum class HtmlPlace { Text, Attribute };

// The entity written for `c`, or empty when `c` stands for itself: & < > " and, in text, the apostrophe.
constexpr std::string_view HtmlEntityFor(char32_t c, HtmlPlace place = HtmlPlace::Text) {
    switch (c) {
        case U'&':
            return "&amp;";
        case U'<':
            return "&lt;";
        case U'>':
            return "&gt;";
        case U'"':
            return "&quot;";
        case U'\'':
            return place == HtmlPlace::Text ? "&#39;" : "";
        default:
            return "";
    }
}

// `text` (UTF-8 or any ASCII-compatible bytes; other bytes pass unchanged) with every character that has
// an entity replaced by it: for text content, and for a double-quoted attribute value.
std::string EscapeHtml(std::string_view text);
std::string EscapeHtmlAttribute(std::string_view text);

}  // namespace kv

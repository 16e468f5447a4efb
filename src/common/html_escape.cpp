#include "common/html_escape.h"

namespace kv {
namespace {

std::string Escape(std::string_view text, HtmlPlace place) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Bytes of multi-byte UTF-8 sequences are at or above 0x80 and never match an entity.
        const std::string_view entity = HtmlEntityFor(static_cast<unsigned char>(c), place);
        if (entity.empty())
            out += c;
        else
            out += entity;
    }
    return out;
}

}  // namespace

std::string EscapeHtml(std::string_view text) {
    return Escape(text, HtmlPlace::Text);
}

std::string EscapeHtmlAttribute(std::string_view text) {
    return Escape(text, HtmlPlace::Attribute);
}

}  // namespace kv

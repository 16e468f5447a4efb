// Release notes as a small self-contained HTML page: the feed's plain text becomes paragraphs and bullet
// lists (lines beginning with "*"), web addresses become links, everything else is escaped, and the page
// takes the window's text, background and link colours. Pure functions, any thread.
#pragma once

#include <QString>
#include <cstdint>

namespace kv {

// 0xAARRGGBB; only red, green and blue are used.
using NotesColor = std::uint32_t;

// "#rrggbb" in upper-case hexadecimal digits, e.g. "#4B4B4B".
QString ColorToHTML(NotesColor color);

// Text content: & < > " and the apostrophe, in that order.
QString HTMLEscape(const QString& text);
// Attribute values: & " < >, in that order; the apostrophe stays.
QString HTMLAttrEscape(const QString& text);

// The text escaped, with every http, https or ftp address and every address starting "www." made into
// a link (a "www." address links to "http://" followed by it).
QString LinkifyText(const QString& text);

// CR LF and lone CR both become LF.
QString NormalizeLineBreaks(const QString& text);

// A "." or ")" caught at the end of both a link's target and its text is moved behind the link.
QString FixLinkPunctuation(const QString& html);

// The whole page. An open list is always closed at the end of the text, also when its last line is a
// bare "*", so nothing after the notes is swallowed into it.
QString ReleaseNotesToHTML(const QString& text, NotesColor textColor, NotesColor backgroundColor,
                           NotesColor linkColor);

}  // namespace kv

/*
 * Checks ReleaseNotesToHTML's body against a table of inputs, where the page header places each
 * colour, and the escaping and link-punctuation helpers on their own.
 */
#include "client/update/release_notes.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Returns the text between "<body>" and "</body>"; the 6 skips the length of "<body>". The colours
// are fixed because only the body is compared.
QString Body(const QString& notes) {
    const QString page = ReleaseNotesToHTML(notes, 0xFF000000, 0xFFECECEC, 0xFF4169E1);
    const qsizetype start = page.indexOf(QStringLiteral("<body>")) + 6;
    return page.mid(start, page.indexOf(QStringLiteral("</body>")) - start);
}

struct NotesCase {
    const char* notes;
    const char* body;
};

TEST(ReleaseNotes, BodyTable) {
    // Each case pairs input notes with the exact body expected, covering continuations, links,
    // escaping, blank lines, CR handling and lists left open at the end.
    const NotesCase cases[] = {
        {"* first\n  second line\n\nnext", "<ul><li>first second line</li></ul><p>next</p>"},
        {"* a\n* b\nmore of b\n\nafter", "<ul><li>a</li><li>b more of b</li></ul><p>after</p>"},
        {"See www.example.com.", "<p>See <a href=\"http://www.example.com\">www.example.com</a>.</p>"},
        {"(https://example.com/x)", "<p>(<a href=\"https://example.com/x\">https://example.com/x</a>)</p>"},
        {"<b>bold</b> & \"q\" 'a'", "<p>&lt;b&gt;bold&lt;/b&gt; &amp; &quot;q&quot; &#39;a&#39;</p>"},
        {"\n\n", "<p></p><p></p><p></p>"},
        {"a\r\nb\rc", "<p>a</p><p>b</p><p>c</p>"},
        {"ftp://h/a&b", "<p><a href=\"ftp://h/a&amp;b\">ftp://h/a&amp;b</a></p>"},
        // A trailing bare "*" still closes its list.
        {"* one\n*", "<ul><li>one</li></ul>"},
        {"*", "<ul></ul>"},
        {"* last item", "<ul><li>last item</li></ul>"},
    };
    // The input is streamed into the failure message, so a failing row can be identified.
    for (const NotesCase& c : cases)
        EXPECT_EQ(Body(QString::fromUtf8(c.notes)), QString::fromUtf8(c.body)) << c.notes;
}

TEST(ReleaseNotes, PageCarriesTheColours) {
    // Text, background and link get three distinct colours, so each one is found only in its own
    // place in the style.
    const QString page = ReleaseNotesToHTML("x", 0xFFFFFFFF, 0xFF4B4B4B, 0xFF87CEFA);
    EXPECT_TRUE(
        page.startsWith("<!doctype html><html><head><meta charset=\"utf-8\"><style>body{font-family:"));
    EXPECT_TRUE(page.contains("margin:0;background-color:#4B4B4B;color:#FFFFFF}p{margin:0 0 8px 0}"));
    EXPECT_TRUE(page.contains(
        "a{color:#87CEFA;text-decoration:underline}</style></head><body><p>x</p></body></html>"));
    // Shows zero padding of small bytes and upper-case digits, with the alpha byte dropped.
    EXPECT_EQ(ColorToHTML(0x00010a0f), "#010A0F");
}

TEST(ReleaseNotes, EscapesInTheirOrder) {
    // The "&" of an existing entity is escaped too, so "&lt;" becomes "&amp;lt;".
    EXPECT_EQ(HTMLEscape("&lt;'"), "&amp;lt;&#39;");
    // In attribute values the apostrophe is left as it is, unlike in text.
    EXPECT_EQ(HTMLAttrEscape("a&\"<>'"), "a&amp;&quot;&lt;&gt;'");
    // The ")" ends both the target and the text, so it is moved behind the link.
    EXPECT_EQ(FixLinkPunctuation("<a href=\"x)\">x)</a>"), "<a href=\"x\">x</a>)");
}

}  // namespace
}  // namespace kv

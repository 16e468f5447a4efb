/*
 * Checks EscapeHtml and EscapeHtmlAttribute on characters with and without entities, and that
 * HtmlEntityFor gives an entity to exactly five code points.
 */
#include "common/html_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

struct EscapeCase {
    std::string text;
    std::string inText;
    std::string inAttribute;
};

TEST(EscapeHtml, ReplacesExactlyTheMarkupCharacters) {
    const EscapeCase cases[] = {
        {"&", "&amp;", "&amp;"},
        {"<", "&lt;", "&lt;"},
        {">", "&gt;", "&gt;"},
        {"\"", "&quot;", "&quot;"},
        {"'", "&#39;", "'"},
        {"", "", ""},
        {"plain text 0-9 ;#=/\\`", "plain text 0-9 ;#=/\\`", "plain text 0-9 ;#=/\\`"},
        // Already escaped text is escaped again: the text is shown as it was given.
        {"&lt;&#39;", "&amp;lt;&amp;#39;", "&amp;lt;&amp;#39;"},
        {"<b>\"x\",&co</b>", "&lt;b&gt;&quot;x&quot;,&amp;co&lt;/b&gt;",
         "&lt;b&gt;&quot;x&quot;,&amp;co&lt;/b&gt;"},
        // Multi-byte characters, control characters and a NUL pass as they are.
        {"Gr\xc3\xbc\xc3\x9f\x65 \xe2\x86\x92 \xf0\x9f\x98\x80",
         "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x86\x92 \xf0\x9f\x98\x80",
         "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x86\x92 \xf0\x9f\x98\x80"},
        {std::string("a\tb\nc\0d", 7), std::string("a\tb\nc\0d", 7), std::string("a\tb\nc\0d", 7)},
    };
    // Both functions run on every case; the apostrophe is the only input where their results
    // differ.
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(EscapeHtml(c.text), c.inText) << c.text;
        EXPECT_EQ(EscapeHtmlAttribute(c.text), c.inAttribute) << c.text;
    }
}

TEST(EscapeHtml, NoOtherCodePointHasAnEntity) {
    int withEntity = 0;
    // Walks every code point up to 0x10FFFF in text place: & < > " and the apostrophe make five.
    for (char32_t c = 0; c < 0x110000; ++c)
        if (!HtmlEntityFor(c).empty()) ++withEntity;
    EXPECT_EQ(withEntity, 5);
    // In attribute place the apostrophe has no entity, since it stands for itself between double
    // quotes.
    EXPECT_TRUE(HtmlEntityFor(U'\'', HtmlPlace::Attribute).empty());
}

}  // namespace
}  // namespace kv

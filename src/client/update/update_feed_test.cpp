/*
 * Exercises ParseUpdateInfo on feeds built by Feed against the running version "1.2.300". It
 * covers the build comparison, refusals of malformed or oversized input, the values read and how
 * they are cleaned, the nesting limit and the cut of long notes. It also checks IsSha256Text and
 * tables AutoCheckDue.
 */
#include "client/update/update_feed.h"

#include <gtest/gtest.h>

#include "client/update/auto_check.h"

namespace kv {
namespace {

// Builds a feed whose root first holds a decoy "info" nested under "other", so only the direct
// child of the root should be read. The "datetime" and "url" values are padded with spaces to
// check trimming. The notes are inserted raw, so any markup in them is parsed as XML; by default
// they carry a tab and a line feed.
QByteArray Feed(const QString& c, const QString& a = "1", const QString& b = "2",
                const QString& notes = "line one\n\tline two") {
    // The arguments fill the placeholders in order: %1 the notes, %2 to %4 the versions a, b and
    // c.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><update><other><info><x/></info></other><info>"
               "<datetime> 46000 </datetime><url> https://h/p.tar.gz </url><content-1033>%1</content-1033>"
               "<fileversionA>%2</fileversionA><fileversionB>%3</fileversionB><fileversionC>%4</fileversionC>"
               "<sha256>ABC</sha256></info></update>")
        .arg(notes, a, b, c)
        .toUtf8();
}

struct ParseCase {
    const char* name;
    QByteArray feed;
    bool success;
    bool newer;
};

TEST(UpdateFeed, ParseTable) {
    // Only the build number decides "newer", so lower major and minor still count as newer. Text
    // after the root fails because the whole document is read. A DTD or an undeclared entity is
    // refused. Notes of kMaxFeedBytes characters alone push the feed past the size limit.
    const ParseCase cases[] = {
        {"same build", Feed("300"), true, false},
        {"newer build, lower major and minor", Feed("301", "0", "0"), true, true},
        {"older build", Feed("299", "9", "9"), true, false},
        {"build holds text", Feed("abc"), false, false},
        {"no info", "<update><nfo><fileversionC>301</fileversionC></nfo></update>", false, false},
        {"not XML", "this is not a feed", false, false},
        {"broken after info", Feed("301") + "<trailing>", false, true},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE u [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
         "<u><info><content-1033>&x;</content-1033><datetime>1</datetime><fileversionA>1</fileversionA>"
         "<fileversionB>1</fileversionB><fileversionC>301</fileversionC></info></u>",
         false, false},
        {"undeclared entity", Feed("301", "1", "2", "&x;"), false, false},
        {"too large", Feed("301", "1", "2", QString(kMaxFeedBytes, u'a')), false, false},
    };
    for (const ParseCase& c : cases) {
        // The running build number is 300, the last part of "1.2.300".
        const TParsedResult r = ParseUpdateInfo(c.feed, "1.2.300");
        EXPECT_EQ(r.aSuccess, c.success) << c.name << ": " << r.aText.toStdString();
        // On failure only a non-empty reason is required; the expected "newer" flag of a failing
        // case is not checked.
        if (c.success) {
            EXPECT_EQ(r.aNewerFound, c.newer) << c.name;
        } else {
            EXPECT_FALSE(r.aText.isEmpty()) << c.name;
        }
    }
}

TEST(UpdateFeed, ReadsTheValues) {
    // The version is assembled as "A.B.C" from fileversionA, B and C, here "0.9.301".
    const TParsedResult r = ParseUpdateInfo(Feed("301", "0", "9"), "1.2.300");
    ASSERT_TRUE(r.aSuccess) << r.aText.toStdString();
    EXPECT_EQ(r.aVersion, "0.9.301");
    EXPECT_EQ(r.aURL, "https://h/p.tar.gz");
    // " 46000 " is read after trimming, as the whole number 46000.
    EXPECT_EQ(r.aDate, 46000);
    EXPECT_EQ(r.aText, "line one\r\nline two");  // tabs gone, CR LF between lines
    EXPECT_EQ(r.aSHA256, "ABC");
}

TEST(UpdateFeed, PredefinedEntitiesAndCharacterDataAreText) {
    // The reader resolves the predefined entities and keeps CDATA as text, so the notes become
    // "Q&A <b> <i>".
    const TParsedResult r =
        ParseUpdateInfo(Feed("301", "1", "2", "Q&amp;A &lt;b&gt; <![CDATA[<i>]]>"), "1.2.300");
    ASSERT_TRUE(r.aSuccess) << r.aText.toStdString();
    EXPECT_EQ(r.aText, "Q&A <b> <i>");
}

TEST(UpdateFeed, NestingPastTheLimitIsRefusedWithoutExhaustingTheStack) {
    // Deep enough to have overflowed a recursive reader's stack, inside "info" and beside it.
    const int deep = 75000;
    const QByteArray open = QByteArray("<a>").repeated(deep), close = QByteArray("</a>").repeated(deep);
    const QByteArray feeds[] = {
        Feed("301", "1", "2", QString::fromLatin1(open + close)),
        "<update>" + open + close + "</update>",
    };
    for (const QByteArray& feed : feeds) {
        const TParsedResult r = ParseUpdateInfo(feed, "1.2.300");
        EXPECT_FALSE(r.aSuccess);
        // Both feeds fail with the same message, which names kMaxFeedDepth.
        EXPECT_EQ(r.aText,
                  QStringLiteral("The update feed is nested deeper than %1 elements").arg(kMaxFeedDepth));
    }
    // Up to the limit, the text of nested elements is part of a value, as it always was.
    const QByteArray fits = QByteArray("<b>").repeated(kMaxFeedDepth - 3) + "deep" +
                            QByteArray("</b>").repeated(kMaxFeedDepth - 3);
    const TParsedResult r =
        ParseUpdateInfo(Feed("301", "1", "2", QString::fromLatin1("x " + fits)), "1.2.300");
    ASSERT_TRUE(r.aSuccess) << r.aText.toStdString();
    // The text of nested elements is joined into the value and trimmed: "x " plus "deep" gives "x
    // deep".
    EXPECT_EQ(r.aText, "x deep");
}

TEST(UpdateFeed, LongReleaseNotesAreCut) {
    // 900 KiB of notes stays under the feed's 1 MiB limit but well over kMaxReleaseNotesChars.
    const TParsedResult r = ParseUpdateInfo(Feed("301", "1", "2", QString(900 * 1024, u'n')), "1.2.300");
    ASSERT_TRUE(r.aSuccess) << r.aText.toStdString();
    // The three extra characters are the CR LF and the ellipsis appended after the cut.
    EXPECT_LE(r.aText.size(), kMaxReleaseNotesChars + 3);
    EXPECT_TRUE(r.aText.startsWith(QString(kMaxReleaseNotesChars, u'n')));
    EXPECT_TRUE(r.aText.endsWith(QChar(0x2026)));
}

TEST(UpdateFeed, RunningVersionMustEndInANumber) {
    // The last part "beta" is not a whole number, so the check fails.
    EXPECT_FALSE(ParseUpdateInfo(Feed("301"), "1.2.beta").aSuccess);
}

TEST(UpdateFeed, DigestText) {
    // Accepts 64 lower-case digits and a mix of upper-case letters and digits; rejects 63
    // characters and a non-hex letter.
    EXPECT_TRUE(IsSha256Text(QString(64, u'a')));
    EXPECT_TRUE(IsSha256Text(QString(32, u'F') + QString(32, u'0')));
    EXPECT_FALSE(IsSha256Text(QString(63, u'a')));
    EXPECT_FALSE(IsSha256Text(QString(64, u'g')));
}

// Each case gives AutoCheckFacts in its members' declared order, with whether AutoCheckDue should
// report a check as due.
struct AutoCase {
    const char* name;
    AutoCheckFacts facts;
    bool due;
};

TEST(AutoCheck, Table) {
    // The last two cases use the largest and smallest 32-bit int to cover both ends of the range.
    const AutoCase cases[] = {
        {"third day", {false, 100, 103, true, true, false}, true},
        {"two days ago", {false, 100, 102, true, true, false}, false},
        {"never checked", {false, 0, 46000, true, true, false}, true},
        {"user already checked", {false, 100, 110, true, true, true}, false},
        {"box not ticked", {false, 100, 110, true, false, false}, false},
        {"update waits", {false, 100, 110, false, true, false}, false},
        {"closing", {true, 100, 110, true, true, false}, false},
        {"day in the future", {false, 2147483647, 46000, true, true, false}, false},
        {"far past", {false, -2147483647 - 1, 46000, true, true, false}, true},
    };
    for (const AutoCase& c : cases) EXPECT_EQ(AutoCheckDue(c.facts), c.due) << c.name;
}

}  // namespace
}  // namespace kv

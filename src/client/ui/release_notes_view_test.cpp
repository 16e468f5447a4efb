/*
 * Tests that the release notes view passes web links to its opener and keeps its own page, and
 * that it neither navigates nor loads resources for any other link or request. The fixture builds
 * a shown view whose opener records each URL it gets. One test clicks the drawn link text with the
 * mouse. A last test swaps the desktop opener to check that the view's default opener goes through
 * it.
 */
#include "client/ui/release_notes_view.h"

#include <gtest/gtest.h>

#include <QTest>

#include "common/process_helper.h"
#include "support/qt_widget_app.h"

namespace kv {
namespace {

// The notes hold one web link, one in-page anchor and one remote image, so each test can tell the
// web link apart from the links and resources the view must leave alone.
constexpr const char* kNotes =
    "<h1>Version 1.2</h1><p><a href=\"https://korvelant.example/notes\">notes</a> "
    "<a href=\"#top\">top</a> <img src=\"http://192.0.2.1/pixel.png\"></p>";

class ReleaseNotesViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WidgetTestApp();
        // The opener only records, so a test reads from opened_ how many URLs reached it and which
        // ones.
        view_.SetOpener([this](const std::string& url) { opened_.push_back(url); });
        view_.SetNotes(kNotes);
        // A sized, shown view has laid-out text, which the click test needs in order to turn a
        // document position into a point on the viewport.
        view_.resize(400, 300);
        view_.show();
    }
    ReleaseNotesView view_;
    std::vector<std::string> opened_;
};

TEST_F(ReleaseNotesViewTest, AWebLinkGoesToTheBrowserAndTheViewStaysOnItsPage) {
    const QString before = view_.toPlainText();
    emit view_.anchorClicked(QUrl("https://korvelant.example/notes"));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], "https://korvelant.example/notes");
    // Unchanged text and an empty source mean the click did not make the view navigate to the
    // link.
    EXPECT_EQ(view_.toPlainText(), before);
    EXPECT_TRUE(view_.source().isEmpty());
    EXPECT_TRUE(view_.HasNotes());
}

TEST_F(ReleaseNotesViewTest, OtherLinksStayAndNothingIsNavigatedOrFetched) {
    const QString before = view_.toPlainText();
    emit view_.anchorClicked(QUrl("#top"));
    emit view_.anchorClicked(QUrl("about:blank"));
    EXPECT_TRUE(opened_.empty());
    // Even a direct setSource call must leave the shown notes in place.
    view_.setSource(QUrl("https://korvelant.example/elsewhere"));
    EXPECT_EQ(view_.toPlainText(), before);
    // An invalid result means the view did not fetch the image.
    EXPECT_FALSE(
        view_.loadResource(QTextDocument::ImageResource, QUrl("http://192.0.2.1/pixel.png")).isValid());
}

TEST_F(ReleaseNotesViewTest, AClickOnTheLinkItself) {
    // Where the link's text is drawn: found through the document.
    const QTextCursor found = view_.document()->find("notes");
    ASSERT_FALSE(found.isNull());
    QTextCursor at(view_.document());
    // One character into the match lands inside the link text rather than on its edge.
    at.setPosition(found.selectionStart() + 1);
    const QPoint point = view_.cursorRect(at).center();
    QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, point);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], "https://korvelant.example/notes");
    EXPECT_TRUE(view_.source().isEmpty());
}

// As the program has it: the view's own opener is the desktop's.
TEST(ReleaseNotesViewAlone, OpensWebLinksWithTheDesktopsOpener) {
    test::WidgetTestApp();
    std::vector<std::string> opened;
    // The previous opener is kept so it can be put back before the assertions, and later tests see
    // the usual opener.
    const DesktopOpener previous = SetDesktopOpener([&](const std::string& target) {
        opened.push_back(target);
        return true;
    });
    ReleaseNotesView view;
    view.SetNotes(kNotes);
    emit view.anchorClicked(QUrl("https://korvelant.example/notes"));
    // The in-page anchor must not reach the desktop opener, so only one target is expected.
    emit view.anchorClicked(QUrl("#top"));
    SetDesktopOpener(previous);
    EXPECT_EQ(opened, std::vector<std::string>{"https://korvelant.example/notes"});
}

}  // namespace
}  // namespace kv

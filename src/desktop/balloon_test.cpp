/*
 * Exercises Balloon on a real window with two line edits: its size and placement against the
 * control, one balloon at a time, plain text, and how it leaves the keyboard, clicks and window
 * movement to the window it belongs to. Each test builds its own Form. Tests that type or click
 * activate the window first, so focus and input reach it.
 */
#include "desktop/balloon.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "support/qt_widget_app.h"
#include "support/user_input.h"

namespace kv {
namespace {

// A 400 by 300 window at (100, 100) with two 200 by 24 edits, shown as soon as it is constructed.
struct Form {
    QWidget window;
    QLineEdit* host = new QLineEdit(&window);
    QLineEdit* port = new QLineEdit(&window);
    Form() {
        window.setGeometry(100, 100, 400, 300);
        host->setGeometry(20, 20, 200, 24);
        port->setGeometry(20, 80, 200, 24);
        window.show();
    }
};

TEST(Balloon, SizedToTheWrappedTextAndPlacedUnderTheControl) {
    Form form;
    const QString text = "You need to specify a hostname or IP address to connect to.";
    Balloon* b = Balloon::ShowPopOver(form.host, text, false, 120);
    ASSERT_NE(b, nullptr);
    // 120 pixels of text plus kInset on both sides: 120 + 2 * 10 = 140.
    EXPECT_EQ(b->width(), 120 + 2 * Balloon::kInset);
    const int oneLine = b->fontMetrics().height();
    // The height must exceed two lines plus the insets, so the 120-pixel width made the sentence
    // wrap.
    EXPECT_GT(b->height(), 2 * oneLine + 2 * Balloon::kInset - 1);  // wrapped onto several lines
    // The host is 24 pixels high, so a balloon below it points at (2, 22) inside the edit.
    EXPECT_EQ(b->Anchor(), form.host->mapToGlobal(QPoint(2, form.host->height() - 2)));
    EXPECT_EQ(b->geometry().top(), b->Anchor().y());
    // The text starts at the anchor, and the frame begins kInset to its left.
    EXPECT_EQ(b->geometry().left(), b->Anchor().x() - Balloon::kInset);  // clear of a label on the left
    b->close();

    // With topOfControl and the default width the balloon is 200 + 20 = 220 wide and points at the
    // edit's top edge.
    Balloon* top = Balloon::ShowPopOver(form.host, "short", true);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->width(), Balloon::kDefaultWidth + 2 * Balloon::kInset);
    EXPECT_EQ(top->Anchor(), form.host->mapToGlobal(QPoint(2, 0)));
    top->close();
}

TEST(Balloon, OneAtATime) {
    Form form;
    Balloon* first = Balloon::ShowPopOver(form.host, "host needed");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Balloon::ShowPopOver(form.host, "host needed"), first);  // already up: unchanged
    QPointer<Balloon> old(first);
    Balloon* second = Balloon::ShowPopOver(form.port, "port needed");
    // The first balloon is deleted, not just hidden, when the second one appears.
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(Balloon::Current(), second);
    second->close();
    // Current() is polled through the event loop until it reports no balloon after the close.
    EXPECT_TRUE(test::RunEventsUntil([] { return Balloon::Current() == nullptr; }));
    // Shown again after it closed.
    Balloon* again = Balloon::ShowPopOver(form.port, "port needed");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isVisible());
    again->close();
}

TEST(Balloon, PlainTextAndNothingWithoutControlOrText) {
    Form form;
    // Markup in the text must reach the label as plain text.
    Balloon* b = Balloon::ShowPopOver(form.host, "<b>x</b>");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->findChild<QLabel*>()->textFormat(), Qt::PlainText);
    b->close();
    EXPECT_EQ(Balloon::ShowPopOver(nullptr, "text"), nullptr);
    EXPECT_EQ(Balloon::ShowPopOver(form.host, ""), nullptr);
    // Creating and deleting another control while no balloon is up leaves Current() empty.
    auto* gone = new QLineEdit(&form.window);
    delete gone;
    EXPECT_EQ(Balloon::Current(), nullptr);
}

// What a user does while a balloon is up: keys go to the focused control of the window and the click that
// closes the balloon lands where it was aimed.
TEST(Balloon, TakesNeitherTheKeyboardNorTheClickThatClosesIt) {
    Form form;
    // The window must be active and the host focused before the balloon shows, or the keyboard
    // checks below would prove nothing.
    form.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form.window));
    form.host->setFocus();
    ASSERT_TRUE(test::RunEventsUntil([&] { return QApplication::focusWidget() == form.host; }));
    Balloon* b = Balloon::ShowPopOver(form.host, "You need to specify a hostname or IP address.");
    ASSERT_NE(b, nullptr);
    QPointer<Balloon> up(b);
    // The balloon never becomes the active window, so "abc" typed into the form's window lands in
    // the focused host.
    EXPECT_FALSE(b->isActiveWindow());
    test::TypeInto(form.window.windowHandle(), "abc");
    EXPECT_EQ(form.host->text(), "abc");
    EXPECT_EQ(QApplication::focusWidget(), form.host);
    EXPECT_TRUE(b->isVisible());

    // One click on the port edit both closes the balloon and moves the focus there, which typing
    // "80" then confirms.
    QTest::mouseClick(form.port, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(test::RunEventsUntil([&] { return up.isNull() || !up->isVisible(); }));
    EXPECT_EQ(QApplication::focusWidget(), form.port);  // the click reached the control
    test::TypeInto(form.window.windowHandle(), "80");
    EXPECT_EQ(form.port->text(), "80");
}

// A balloon belongs to its window: it moves with it, leaves when another window takes the keyboard, and
// has no see-through corners (black without a compositor).
TEST(Balloon, GoesWithItsWindow) {
    Form form;
    form.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form.window));
    Balloon* b = Balloon::ShowPopOver(form.host, "You need to type a unique name for the task.");
    ASSERT_NE(b, nullptr);
    QPointer<Balloon> up(b);
    // The corners are cut away by a mask instead of being drawn translucent: (0, 0) lies outside
    // the rounded mask and the centre inside it.
    EXPECT_FALSE(b->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(b->mask().contains(QPoint(0, 0))) << "the corners are cut, not drawn see-through";
    EXPECT_TRUE(b->mask().contains(QPoint(b->width() / 2, b->height() / 2)));
    const QPoint offset = b->pos() - form.window.pos();
    // The balloon's offset from the window must survive a move of the window by (60, 40).
    form.window.move(form.window.pos() + QPoint(60, 40));
    ASSERT_TRUE(
        test::RunEventsUntil([&] { return up != nullptr && up->pos() - form.window.pos() == offset; }));

    // Activating a second window takes the keyboard away from the form, which must close or hide
    // the balloon.
    QWidget other;
    other.setGeometry(600, 100, 200, 100);
    other.show();
    other.activateWindow();
    EXPECT_TRUE(test::RunEventsUntil([&] { return up.isNull() || !up->isVisible(); }));
}

}  // namespace
}  // namespace kv

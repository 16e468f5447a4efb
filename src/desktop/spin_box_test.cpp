/*
 * Checks the wheel and typing behaviour expected of SpinBox. The table pins how WheelSteps turns a
 * wheel delta into steps. ScrolledPage puts a spin box and a combo box on a page that must scroll,
 * so a wheel turn either steps a box or moves the area, and the Wheel helpers send wheel events
 * and report who took them. The last tests cover double-click selection and the clamping of typed
 * numbers when Return or Tab commits them.
 */
#include "desktop/spin_box.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <string_view>

#include "desktop/combo_box.h"
#include "support/qt_widget_app.h"

namespace kv {
namespace {

// By this table a delta of 120 is one step and 240 is two. A part turn of 15 still counts as one
// step in its direction, inversion flips the sign, and a zero or purely horizontal delta gives no
// step.
TEST(SpinBox, WheelStepsTable) {
    const struct {
        QPoint delta;
        bool inverted;
        int steps;
    } cases[] = {
        {{0, 120}, false, 1},  {{0, -120}, false, -1}, {{0, 240}, false, 2}, {{0, 15}, false, 1},
        {{0, -15}, false, -1}, {{0, 120}, true, -1},   {{0, 0}, false, 0},   {{120, 0}, false, 0},
    };
    // The y delta goes into the failure message so a failing row can be told apart from the
    // others.
    for (const auto& c : cases) EXPECT_EQ(WheelSteps(c.delta, c.inverted), c.steps) << c.delta.y();
}

// A page taller than its scroll area, with a spin box and a combo box on it.
struct ScrolledPage {
    QScrollArea area;
    QWidget* page = new QWidget;
    SpinBox* spin = new SpinBox(page);
    ComboBox* combo = new ComboBox(page);

    ScrolledPage() {
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(spin);
        layout->addWidget(combo);
        // The 2000-pixel spacing makes the page far taller than the 150-pixel area, so the
        // vertical scroll bar gets a maximum above zero.
        layout->addSpacing(2000);
        spin->setRange(0, 100);
        spin->setValue(50);
        combo->AddItems({"a", "b", "c"});
        combo->setCurrentIndex(1);
        area.setWidget(page);
        area.resize(200, 150);
        area.show();
        // The layout and scroll range settle only after events run, so waiting here keeps every
        // test from wheeling an area that cannot scroll yet.
        test::RunEventsUntil([&] { return area.verticalScrollBar()->maximum() > 0; });
    }
    int ScrollPosition() const { return area.verticalScrollBar()->value(); }
};

// A turn of the mouse wheel over the middle of `target`; true when the target took it. A turn the widget
// leaves is handed by Qt to its parents, up to the scroll area.
bool Wheel(QWidget* target, int deltaY) {
    // The position is the centre of the target in its own coordinates, and the global position is
    // mapped from that same point.
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, deltaY), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
    // After delivery, the accept flag tells whether the box consumed the turn; false means it was
    // left for the parents.
    return event.isAccepted();
}

bool WheelScrolls(QScrollArea& area, int deltaY) {
    QWheelEvent event(QPointF(5, 5), area.viewport()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, deltaY),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    const int before = area.verticalScrollBar()->value();
    // The event goes to the viewport at (5, 5), like a wheel over the page itself. Success is
    // judged by a moved scroll bar, not by the accept flag.
    QApplication::sendEvent(area.viewport(), &event);
    return area.verticalScrollBar()->value() != before;
}

TEST(SpinBox, WheelOverAnUnfocusedBoxScrollsTheAreaAndKeepsTheValue) {
    ScrolledPage page;
    // Neither box has focus here, so both are expected to leave the turn, which keeps the value at
    // 50 and the index at 1.
    EXPECT_FALSE(Wheel(page.spin, -120));
    EXPECT_FALSE(Wheel(page.combo, -120));
    EXPECT_TRUE(WheelScrolls(page.area, -120));
    EXPECT_EQ(page.spin->value(), 50);
    EXPECT_EQ(page.combo->currentIndex(), 1);
    EXPECT_FALSE(page.spin->hasFocus());
}

TEST(SpinBox, WheelOverTheFocusedBoxSteps) {
    ScrolledPage page;
    page.area.activateWindow();
    page.spin->setFocus();
    // Focus arrives only after events run on the activated window, so the test waits for it before
    // any wheel turn.
    ASSERT_TRUE(test::RunEventsUntil([&] { return page.spin->hasFocus(); }));
    EXPECT_TRUE(Wheel(page.spin, 120));
    EXPECT_EQ(page.spin->value(), 51);
    // A delta of -240 is two steps down, taking 51 to 49. The scroll position stays 0 because the
    // focused box took both turns.
    EXPECT_TRUE(Wheel(page.spin, -240));
    EXPECT_EQ(page.spin->value(), 49);
    EXPECT_EQ(page.ScrollPosition(), 0);
}

TEST(SpinBox, DoubleClickSelectsAllText) {
    SpinBox spin;
    spin.setRange(0, 100000);
    spin.setValue(12345);
    spin.show();
    auto* edit = spin.findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    // The double click lands 4 pixels from the left edge, which is inside the digits.
    QTest::mouseDClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(4, edit->height() / 2));
    EXPECT_EQ(edit->selectedText(), "12345");
}

// A number typed past the range becomes its limit when the box takes it, never a number with a digit
// dropped; Return and moving the focus away both take it.
TEST(SpinBox, ANumberPastTheRangeBecomesItsLimit) {
    test::WidgetTestApp();
    const struct {
        int lo, hi;
        const char* typed;
        int expected;
    } cases[] = {
        {1, 65500, "65501", 65500}, {1, 65500, "70000", 65500}, {1, 50, "51", 50},
        {1, 1440, "2000", 1440},    {1, 65500, "8080", 8080},   {24, 65000, "5", 24},
    };
    // Each case runs twice: once committed with Return, and once with Tab, which moves focus to
    // the second box.
    for (const bool byTab : {false, true}) {
        for (const auto& c : cases) {
            QWidget window;
            auto* column = new QVBoxLayout(&window);
            auto* box = new SpinBox(&window);
            box->setRange(c.lo, c.hi);
            // Starting at lo + 1 gives a value that differs from both the typed text and the
            // expected limits.
            box->setValue(c.lo + 1);
            auto* next = new SpinBox(&window);
            column->addWidget(box);
            column->addWidget(next);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            window.activateWindow();
            // The click focuses the line edit; Ctrl+A then selects its whole text, so the typed
            // digits replace it.
            QTest::mouseClick(box->findChild<QLineEdit*>(), Qt::LeftButton);
            ASSERT_TRUE(test::RunEventsUntil([&] { return box->findChild<QLineEdit*>()->hasFocus(); }));
            QTest::keyClick(window.windowHandle(), Qt::Key_A, Qt::ControlModifier);
            // Keys go to the window handle as a user's typing would, and reach whichever widget
            // has focus.
            for (const char ch : std::string_view(c.typed)) QTest::keyClick(window.windowHandle(), ch);
            EXPECT_EQ(box->findChild<QLineEdit*>()->text().toStdString(), c.typed)
                << "every digit is kept while typing";
            QTest::keyClick(window.windowHandle(), byTab ? Qt::Key_Tab : Qt::Key_Return);
            // Running events lets the commit and the focus change finish before the value is read.
            // For example, range 1 to 65500 with "70000" gives 65500, and range 24 to 65000 with
            // "5" gives 24.
            QCoreApplication::processEvents();
            EXPECT_EQ(box->value(), c.expected) << c.typed << (byTab ? " Tab" : " Return");
        }
    }
}

}  // namespace
}  // namespace kv

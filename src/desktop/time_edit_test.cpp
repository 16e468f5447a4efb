#include "desktop/time_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/form_patcher.h"
#include "support/popup_counter.h"
#include "support/qt_widget_app.h"

namespace kv {
namespace {

// A shown window with the box at 08:00, focused after a click into it as a user's would be.
struct Shown {
    Shown() {
        test::WidgetTestApp();
        auto* column = new QVBoxLayout(&window);
        box = new TimeEdit(QTime(8, 0), &window);
        column->addWidget(box);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QTest::mouseClick(box->findChild<QLineEdit*>(), Qt::LeftButton, {},
                          QPoint(4, box->findChild<QLineEdit*>()->height() / 2));
        EXPECT_TRUE(test::RunEventsUntil([&] { return box->findChild<QLineEdit*>()->hasFocus(); }));
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(window.windowHandle(), key, mods);
        QCoreApplication::processEvents();
    }
    void Type(const QString& text) {
        for (const QChar c : text) {
            QTest::keyClick(window.windowHandle(), c.toLatin1());
            QCoreApplication::processEvents();
        }
    }
    QWidget window;
    TimeEdit* box = nullptr;
};

// Every way a user starts typing over the time gives the time typed, the hour included.
TEST(TimeEdit, TypingAWholeTimeSetsThatTime) {
    struct Case {
        const char* how;
        std::function<void(Shown&)> start;
        const char* typed;
        QTime expected;
    };
    const auto all = [](Shown& s) { s.Key(Qt::Key_A, Qt::ControlModifier); };
    const auto home = [](Shown& s) { s.Key(Qt::Key_Home); };
    const auto hour = [](Shown& s) {
        s.Key(Qt::Key_Home);
        s.Key(Qt::Key_Right, Qt::ShiftModifier);
        s.Key(Qt::Key_Right, Qt::ShiftModifier);
    };
    const auto doubleClick = [](Shown& s) {
        QTest::mouseDClick(s.box->findChild<QLineEdit*>(), Qt::LeftButton, {},
                           QPoint(4, s.box->findChild<QLineEdit*>()->height() / 2));
    };
    const Case cases[] = {
        {"Ctrl+A", all, "05:30", QTime(5, 30)},
        {"Ctrl+A", all, "0530", QTime(5, 30)},
        {"Ctrl+A", all, "04:13", QTime(4, 13)},
        {"Ctrl+A", all, "23:59", QTime(23, 59)},
        {"Ctrl+A", all, "5:30", QTime(5, 30)},
        {"Ctrl+A", all, "1:05", QTime(1, 5)},
        {"Ctrl+A", all, "19:07", QTime(19, 7)},
        {"Home", home, "0530", QTime(5, 30)},
        {"Home", home, "05:30", QTime(5, 30)},
        {"hour selected", hour, "0530", QTime(5, 30)},
        {"double click", doubleClick, "1245", QTime(12, 45)},
    };
    for (const Case& c : cases) {
        Shown s;
        c.start(s);
        s.Type(c.typed);
        EXPECT_EQ(s.box->time(), c.expected)
            << c.how << " then " << c.typed << ": " << s.box->time().toString("HH:mm").toStdString();
    }
}

// The arrow keys still step the section under the caret.
TEST(TimeEdit, UpStepsTheSectionUnderTheCaret) {
    Shown s;
    s.Key(Qt::Key_Home);
    s.Key(Qt::Key_Up);
    EXPECT_EQ(s.box->time(), QTime(9, 0));
    s.Key(Qt::Key_End);
    s.Key(Qt::Key_Up);
    EXPECT_EQ(s.box->time(), QTime(9, 1));
}

// Neither a right click nor the menu key opens an edit menu, after the window's patching as well (a menu
// that did open is closed and counted, so the test cannot hang in it).
TEST(TimeEdit, ShowsNoEditMenu) {
    Shown s;
    PatchFormControls(&s.window, kPatchSizeDelta, false);
    const test::PopupCounter menus;
    QLineEdit* edit = s.box->findChild<QLineEdit*>();
    const QPoint at(4, edit->height() / 2);
    QContextMenuEvent mouse(QContextMenuEvent::Mouse, at, edit->mapToGlobal(at));
    QCoreApplication::sendEvent(edit, &mouse);
    QContextMenuEvent keyboard(QContextMenuEvent::Keyboard, at, edit->mapToGlobal(at));
    QCoreApplication::sendEvent(edit, &keyboard);
    QCoreApplication::processEvents();
    EXPECT_EQ(menus.count(), 0);
}

}  // namespace
}  // namespace kv

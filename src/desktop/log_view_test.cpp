/*
 * Drives a LogView as the central widget of a window that records every key reaching it. The tests
 * check that typing and pasting leave the text alone, that select-all, cut and copy act on the
 * whole text, that F1 and the window's shortcuts still get through, and that an empty context menu
 * never pops up.
 */
#include "desktop/log_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMenu>
#include <QTest>

#include "support/qt_widget_app.h"

namespace kv {
namespace {

class KeyWindow : public QMainWindow {
  public:
    // Keys that reach the window, in order; a key the view accepts never lands here.
    QList<int> keys;

  protected:
    void keyPressEvent(QKeyEvent* event) override { keys << event->key(); }
};

struct LogWindow {
    KeyWindow window;
    // A child of the window, deleted with it.
    LogView* log = new LogView(&window);
    LogWindow() {
        window.setCentralWidget(log);
        // The "\r\n" inside must come out as one line break, as the first test checks.
        log->AppendLine("first line\r\nsecond line");
        window.show();
        window.activateWindow();
        log->setFocus();
        // Focus arrives through the event loop after activation, so the keys below are sent only
        // once the view has it.
        test::RunEventsUntil([&] { return log->hasFocus(); });
    }
};

TEST(LogView, CopyCutAndSelectAllLeaveTheTextAndTypingDoesNothing) {
    LogWindow w;
    EXPECT_EQ(w.log->toPlainText(), "first line\nsecond line");
    QApplication::clipboard()->setText("pasted");
    for (const char* typed : {"abc"}) QTest::keyClicks(w.log, typed);
    QTest::keyClick(w.log, Qt::Key_Return);
    QTest::keyClick(w.log, Qt::Key_V, Qt::ControlModifier);
    // Both paste forms, Ctrl+V and Ctrl+Shift+V, must leave the text as it was.
    QTest::keyClick(w.log, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.log->toPlainText(), "first line\nsecond line");

    QTest::keyClick(w.log, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(w.log->textCursor().selectedText().size(), w.log->toPlainText().size());
    // With everything selected, Ctrl+X must fill the clipboard yet remove nothing.
    QTest::keyClick(w.log, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "first line\nsecond line");
    EXPECT_EQ(w.log->toPlainText(), "first line\nsecond line");
    // Clearing first proves that Ctrl+C itself fills the clipboard and that the text is not left
    // over from Ctrl+X.
    QApplication::clipboard()->clear();
    QTest::keyClick(w.log, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "first line\nsecond line");
    // Not one of these keys may have been passed on to the window.
    EXPECT_TRUE(w.window.keys.isEmpty());
}

TEST(LogView, F1ReachesTheWindowAndItsShortcutsStillFire) {
    LogWindow w;
    QTest::keyClick(w.log, Qt::Key_F1);
    QTest::keyClick(w.log, Qt::Key_F1, Qt::ShiftModifier);  // swallowed
    // Only the plain F1 may appear in the window's list; Shift+F1 stops at the view.
    EXPECT_EQ(w.window.keys, QList<int>{Qt::Key_F1});

    int fired = 0;
    auto* quit = new QAction(&w.window);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    w.window.addAction(quit);
    QObject::connect(quit, &QAction::triggered, [&] { ++fired; });
    // Sent to the focused view, the shortcut must still fire exactly once.
    QTest::keyClick(w.log, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(fired, 1);
}

TEST(LogView, AnEmptyContextMenuShowsNothing) {
    LogWindow w;
    QMenu empty;
    w.log->SetContextMenu(&empty);
    // A mouse context event at (5, 5) is sent to the viewport, where QAbstractScrollArea hands it
    // to the view's contextMenuEvent.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), w.log->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(w.log->viewport(), &event);
    EXPECT_FALSE(empty.isVisible());
    // No popup of any kind may be open, Qt's standard edit menu included.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    QMenu one;
    one.addAction("Copy to clipboard");
    w.log->SetContextMenu(&one);
    QApplication::sendEvent(w.log->viewport(), &event);
    // popup() shows the menu through the event loop, so the test waits for it.
    EXPECT_TRUE(test::RunEventsUntil([&] { return one.isVisible(); }));
    one.close();
}

}  // namespace
}  // namespace kv

/*
 * Tests the window's key filter in two ways. DecideWindowKey is checked directly against a table
 * of key, modifiers and section. A shown ClientWindow then receives presses, either sent straight
 * to a control or typed through the window handle after a real focus change. SetUp swaps in a
 * desktop opener that only records its targets, and TearDown restores the previous one after the
 * window is gone. A KeyRecorder on a control tells consumed keys from keys passed on, and signal
 * spies count hostReturnPressed and deleteTaskRequested.
 */
#include "client/ui/window_keys.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "client/ui/client_window.h"
#include "client/ui/public_server_dialog.h"
#include "common/process_helper.h"
#include "desktop/combo_box.h"
#include "desktop/log_view.h"
#include "desktop/spin_box.h"
#include "desktop/tree_view.h"
#include "support/qt_widget_app.h"
#include "support/user_input.h"

namespace kv {
namespace {

// The rows cover each action, the section gate and the modifier rule. Ctrl with the keypad flag,
// Ctrl+Shift, Ctrl+Alt and a bare digit all pass on, because the modifiers must equal exactly
// Ctrl. Ctrl+5 lies outside 1..4. The chart index is key - Key_1, so Key_1 gives 0.
TEST(DecideWindowKey, ActsOnlyOnItsKeysAndSections) {
    const auto C = Qt::ControlModifier;
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        WindowSection section;
        WindowKeyAction action;
        int chart;
    } cases[] = {
        {Qt::Key_F1, {}, WindowSection::Dashboard, WindowKeyAction::Help, -1},
        {Qt::Key_F1, {}, WindowSection::Settings, WindowKeyAction::Help, -1},
        {Qt::Key_F5, {}, WindowSection::Dashboard, WindowKeyAction::PublicServers, -1},
        {Qt::Key_F5, {}, WindowSection::Reports, WindowKeyAction::PassOn, -1},
        {Qt::Key_1, C, WindowSection::Dashboard, WindowKeyAction::ChartType, 0},
        {Qt::Key_4, C | Qt::KeypadModifier, WindowSection::Dashboard, WindowKeyAction::PassOn, -1},
        {Qt::Key_2, C | Qt::ShiftModifier, WindowSection::Dashboard, WindowKeyAction::PassOn, -1},
        {Qt::Key_2, C | Qt::AltModifier, WindowSection::Dashboard, WindowKeyAction::PassOn, -1},
        {Qt::Key_2, {}, WindowSection::Dashboard, WindowKeyAction::PassOn, -1},
        {Qt::Key_5, C, WindowSection::Dashboard, WindowKeyAction::PassOn, -1},
        {Qt::Key_2, C, WindowSection::Schedule, WindowKeyAction::PassOn, -1},
        {Qt::Key_A, {}, WindowSection::Dashboard, WindowKeyAction::PassOn, -1},
    };
    for (const Case& c : cases) {
        const WindowKeyDecision d = DecideWindowKey(c.key, c.mods, c.section);
        // The section index in the message tells which row failed, since a key such as F5 appears
        // in several rows.
        EXPECT_EQ(d.action, c.action) << c.key << " on " << SectionIndex(c.section);
        EXPECT_EQ(d.chartIndex, c.chart) << c.key << " on " << SectionIndex(c.section);
    }
}

// Records the keys that reach a control past the window's filter.
class KeyRecorder : public QObject {
  public:
    // Counts only KeyPress events. The application filter runs before this per-object filter, so a
    // press the window consumes is never counted here.
    int presses = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) ++presses;
        // Never consumes, so the control still handles every key it records.
        return false;
    }
};

class WindowKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WidgetTestApp();
        // The opener records each target and reports success, so nothing is opened on the desktop.
        // The opener it replaces is kept for TearDown.
        previous_ = SetDesktopOpener([this](const std::string& target) {
            opened_.push_back(target);
            return true;
        });
        window_ = std::make_unique<ClientWindow>();
        window_->show();
    }
    void TearDown() override {
        // Deletes any public server dialog a test opened with F5. Deleting null does nothing, so
        // this also holds when no dialog was opened.
        delete PublicServerDialog::Current();
        window_.reset();
        SetDesktopOpener(previous_);
    }
    // sendEvent delivers synchronously through the application's event filters first, so the
    // filter's effect is visible on return. Focus and window activation play no part.
    void Press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &press);
    }

    std::unique_ptr<ClientWindow> window_;
    DesktopOpener previous_;
    std::vector<std::string> opened_;
};

TEST_F(WindowKeysTest, F5OpensThePublicServersOnTheDashboardOnly) {
    window_->SelectSection(WindowSection::Reports);
    KeyRecorder recorder;
    QWidget* hosts = window_->reports().cbHosts;
    hosts->installEventFilter(&recorder);
    Press(hosts, Qt::Key_F5);
    EXPECT_EQ(recorder.presses, 1);  // the key went on to the control
    EXPECT_EQ(PublicServerDialog::Current(), nullptr);

    window_->SelectSection(WindowSection::Dashboard);
    QWidget* port = window_->dashboard().spnPort;
    // The same recorder is reused, so the count stays at 1 only if this second press is consumed
    // before reaching the spin box.
    port->installEventFilter(&recorder);
    Press(port, Qt::Key_F5);
    EXPECT_EQ(recorder.presses, 1);  // consumed
    ASSERT_NE(PublicServerDialog::Current(), nullptr);
    EXPECT_EQ(PublicServerDialog::Current()->parentWidget(), window_.get());
}

TEST_F(WindowKeysTest, CtrlDigitPicksTheMetricOnTheDashboard) {
    ComboBox* metric = window_->dashboard().cbChartType;
    QWidget* target = window_->dashboard().spnPort;
    // Ctrl+2 picks index 1 of the metric box. The following checks expect its text to stay the
    // same whenever the key passes on.
    Press(target, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(metric->currentText(), "UDP Packet Loss");
    Press(target, Qt::Key_3, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(metric->currentText(), "UDP Packet Loss");
    // Only the digits of the main row: Ctrl with a keypad digit is left to the focused control.
    window_->activateWindow();
    target->setFocus();
    // Typed through the window handle to the focused spin box, so the key carries the keypad flag
    // as a real keypad key would. DecideWindowKey then rejects it because the modifiers are no
    // longer exactly Ctrl.
    QTest::keyClick(window_->windowHandle(), Qt::Key_4, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(metric->currentText(), "UDP Packet Loss");
    // On Settings the section gate rejects Ctrl+4 before the modifiers are even checked.
    window_->SelectSection(WindowSection::Settings);
    Press(window_->settings().spTCPChunk, Qt::Key_4, Qt::ControlModifier);
    EXPECT_EQ(metric->currentText(), "UDP Packet Loss");
}

TEST_F(WindowKeysTest, F1OpensHelpOnAnySectionAndAMissingDocumentIsNoError) {
    window_->SelectSection(WindowSection::About);
    KeyRecorder recorder;
    window_->about().btUpdates->installEventFilter(&recorder);
    Press(window_->about().btUpdates, Qt::Key_F1);
    // F1 on a section other than the Dashboard is still consumed before the button sees it.
    EXPECT_EQ(recorder.presses, 0);
    // The test build has no help document beside the program.
    EXPECT_TRUE(opened_.empty());
}

TEST_F(WindowKeysTest, ReturnInTheHostBoxAsksToConnect) {
    QSignalSpy asked(window_.get(), &ClientWindow::hostReturnPressed);
    QLineEdit* edit = window_->dashboard().cbIP->lineEdit();
    // Focus is not in the box, so FirstInHostBox acts when the line edit is the watched object. If
    // the edit passes Return on to the box, the second sighting no longer matches the edit and is
    // not counted again.
    Press(edit, Qt::Key_Return);
    EXPECT_EQ(asked.count(), 1);
    // The port is outside the host box, so Return there is left alone.
    Press(window_->dashboard().spnPort, Qt::Key_Return);
    EXPECT_EQ(asked.count(), 1);
}

// Keys as a user presses them: to the window after a real focus change, which hands them to the focused
// control (the box itself, for an editable box).
bool FocusOn(QWidget& window, QWidget* control) {
    // Returns false if the window never becomes active. Otherwise it waits until focus rests on
    // the control or on its focus proxy.
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) return false;
    control->setFocus(Qt::MouseFocusReason);
    return test::RunEventsUntil([&] {
        return QApplication::focusWidget() == control->focusProxy() || QApplication::focusWidget() == control;
    });
}

// The filter emits for Return but returns false, so the box still gets the key. A real press
// reaches both the box and its edit, yet each keyClick adds exactly one to the count, and keypad
// Enter counts like Return.
TEST_F(WindowKeysTest, ReturnAndKeypadEnterTypedInTheHostBoxAskToConnectOnce) {
    QSignalSpy asked(window_.get(), &ClientWindow::hostReturnPressed);
    ComboBox* host = window_->dashboard().cbIP;
    ASSERT_TRUE(FocusOn(*window_, host));
    test::TypeInto(window_->windowHandle(), "192.0.2.1");
    EXPECT_EQ(host->currentText(), "192.0.2.1");
    QTest::keyClick(window_->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(asked.count(), 1);
    QTest::keyClick(window_->windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(asked.count(), 2);
    // With focus on the port, FirstInHostBox fails and Return emits nothing.
    ASSERT_TRUE(FocusOn(*window_, window_->dashboard().spnPort));
    QTest::keyClick(window_->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(asked.count(), 2);
}

TEST_F(WindowKeysTest, TheLogKeepsTheWindowsShortcutsToItself) {
    ComboBox* metric = window_->dashboard().cbChartType;
    const QString before = metric->currentText();
    ASSERT_TRUE(FocusOn(*window_, window_->dashboard().memLog));
    // Inside the log only an unmodified F1 reaches DecideWindowKey. F5 and Ctrl+2 therefore go to
    // the log and change nothing in the window.
    QTest::keyClick(window_->windowHandle(), Qt::Key_F5);
    QTest::keyClick(window_->windowHandle(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(PublicServerDialog::Current(), nullptr);
    EXPECT_EQ(metric->currentText(), before);
    // Elsewhere on the Dashboard the same keys act.
    ASSERT_TRUE(FocusOn(*window_, window_->dashboard().spnPort));
    QTest::keyClick(window_->windowHandle(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(metric->currentText(), "UDP Packet Loss");
}

TEST_F(WindowKeysTest, DeleteInTheTaskListOnlyWhileDeletingIsPossible) {
    window_->SelectSection(WindowSection::Schedule);
    QSignalSpy asked(window_.get(), &ClientWindow::deleteTaskRequested);
    TreeView* list = window_->schedule().lvTasks;
    // The delete button starts disabled, so the first Delete passes on without a signal.
    Press(list, Qt::Key_Delete);
    EXPECT_EQ(asked.count(), 0);
    window_->schedule().rtDeleteTask->setEnabled(true);
    Press(list, Qt::Key_Delete);
    EXPECT_EQ(asked.count(), 1);
    // The task name edit is outside the task list, so Delete there stays with the edit.
    Press(window_->schedule().edTaskName, Qt::Key_Delete);
    EXPECT_EQ(asked.count(), 1);
}

TEST_F(WindowKeysTest, KeysOfOtherWindowsPassOn) {
    // A separate top-level widget fails InWindow, so both presses reach the recorder even though
    // the Dashboard is shown.
    QWidget other;
    other.show();
    KeyRecorder recorder;
    other.installEventFilter(&recorder);
    Press(&other, Qt::Key_F5);
    Press(&other, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(recorder.presses, 2);
    EXPECT_EQ(PublicServerDialog::Current(), nullptr);
}

TEST_F(WindowKeysTest, LinkLabelsOpenTheMakersPages) {
    // Indices 0 and 1 open the web site and the blog through the recording opener, in that order.
    window_->URLClick(0);
    window_->URLClick(1);
    ASSERT_EQ(opened_.size(), 2u);
    EXPECT_EQ(opened_[0], ClientWindow::WebSiteAddress());
    EXPECT_EQ(opened_[1], ClientWindow::BlogAddress());
}

}  // namespace
}  // namespace kv

/*
 * Tests SettingsHandlers on a real ClientWindow, recording keep-awake calls in awake_ instead of
 * switching the system. Tests that rely on queued handlers call Settle, which waits for a marker
 * timer queued after them. The cases cover the unit ranges, the start-up run, payload clicks, fast
 * toggling of the sleep box, and program changes that must not trigger handlers.
 */
#include "client/ui/settings_handlers.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMenu>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>

#include "client/ui/client_window.h"
#include "desktop/combo_box.h"
#include "desktop/spin_box.h"
#include "support/qt_widget_app.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

class SettingsHandlersTest : public ::testing::Test {
  protected:
    void SetUp() override { test::WidgetTestApp(); }
    // Waits for a marker queued behind every handler queued so far: timers fire in the order they are due.
    static void Settle() {
        bool marked = false;
        // The marker uses the longest handler delay and is queued last, so when it fires every
        // earlier 1 ms or 100 ms timer has already run. 10 s is only the give-up limit.
        QTimer::singleShot(SettingsHandlers::kSettingDelayMs, [&] { marked = true; });
        ASSERT_TRUE(test::RunEventsUntil([&] { return marked; }, 10s));
    }

    ClientWindow window_;
    std::vector<bool> awake_;
    // Records each state passed and reports success, replacing the power layer for every test.
    SettingsHandlers handlers_{window_, [this](bool on) {
                                   awake_.push_back(on);
                                   return true;
                               }};
};

TEST_F(SettingsHandlersTest, ChunkUnitsSetTheChunkRange) {
    SettingsControls& s = window_.settings();
    s.cbTCPUnits->setCurrentIndex(1);
    EXPECT_EQ(s.spTCPChunk->minimum(), 100);
    EXPECT_EQ(s.spTCPChunk->maximum(), 1000);
    s.cbTCPUnits->setCurrentIndex(0);
    EXPECT_EQ(s.spTCPChunk->minimum(), 1);
    EXPECT_EQ(s.spTCPChunk->maximum(), 4000);
}

TEST_F(SettingsHandlersTest, StartUpRunsEachHandlerOnce) {
    SettingsControls& s = window_.settings();
    // setChecked emits no click, so only RunAll can apply this state.
    s.rbTCPCustom->setChecked(true);  // as the settings put it, without a click
    window_.dashboard().chkLimRate->setChecked(false);
    QSignalSpy zero(&handlers_, &SettingsHandlers::zeroBasedChanged);
    handlers_.RunAll();
    Settle();
    EXPECT_TRUE(s.spTCPChunk->isEnabled());
    EXPECT_TRUE(s.cbTCPUnits->isEnabled());
    EXPECT_FALSE(s.spUDPPacketSize->isEnabled());
    EXPECT_FALSE(window_.dashboard().spnLimRate->isEnabled());
    // chkNoSleep starts checked and the handler starts inactive, so the one start-up run sends
    // exactly one true.
    EXPECT_EQ(awake_, std::vector<bool>{true});
    ASSERT_EQ(zero.count(), 1);
    // chkZeroBased starts checked, so the single emission carries true.
    EXPECT_TRUE(zero.at(0).at(0).toBool());
}

TEST_F(SettingsHandlersTest, PayloadClicksEnableTheCustomBoxes) {
    SettingsControls& s = window_.settings();
    s.rbUDPCustom->click();
    Settle();
    EXPECT_TRUE(s.spUDPPacketSize->isEnabled());
    s.rbUDPAuto->click();
    Settle();
    EXPECT_FALSE(s.spUDPPacketSize->isEnabled());
}

// The queued handler reads the box when it runs: off and on again within the delay changes nothing.
TEST_F(SettingsHandlersTest, QuickSleepBoxClicksSettleOnTheLastState) {
    QCheckBox* box = window_.settings().chkNoSleep;
    // Called directly, as RunAll would be, to reach the active state before the clicks.
    handlers_.NoSleepClick();
    Settle();
    ASSERT_EQ(awake_, std::vector<bool>{true});
    box->click();  // off
    box->click();  // on again
    Settle();
    // Each of the two clicks queues a run, but both runs read the box as checked, which equals the
    // active state, so nothing is sent.
    EXPECT_EQ(awake_, std::vector<bool>{true});
    EXPECT_TRUE(handlers_.KeepAwakeActive());
    box->click();
    Settle();
    EXPECT_EQ(awake_, (std::vector<bool>{true, false}));
    EXPECT_FALSE(handlers_.KeepAwakeActive());
}

TEST_F(SettingsHandlersTest, ProgramChangesOfABoxDoNotRunItsHandler) {
    QSignalSpy zero(&handlers_, &SettingsHandlers::zeroBasedChanged);
    // The box starts checked, so this is a real change, yet it emits no click and no handler runs.
    window_.settings().chkZeroBased->setChecked(false);
    Settle();
    EXPECT_EQ(zero.count(), 0);
    window_.settings().chkZeroBased->click();
    Settle();
    EXPECT_EQ(zero.count(), 1);
}

}  // namespace
}  // namespace kv

/*
 * Drives VisibleInstance from a per-test temporary directory against a missing executable, so each
 * launch fails and is only logged. The options replace sleep prevention with a recorder in awake_
 * and the clock with now_, and set a zero apply pause so Apply relaunches on the next pass of the
 * event loop. Tests feed records straight to ProcessInterMsg, use the window's widgets, and read
 * back the log, the client list and the settings file.
 */
#include "server/gui/visible_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>

#include "support/qt_widget_app.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The instance runs against an executable that does not exist, so nothing is ever started or ended.
class VisibleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::TestApp();
        // The pid and test name keep parallel runs and separate tests out of each other's files;
        // removing first drops leftovers.
        dir_ = fs::temp_directory_path() / ("kv_visible_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::unique_ptr<VisibleInstance> Make(bool debug = false) {
        VisibleInstance::Options options;
        options.debug = debug;
        options.settingsPath = (dir_ / kServerSettingsFileName).string();
        options.exePath = (dir_ / "missing" / "KorvelantServer").string();
        options.version = "1.2.3";
        options.keepAwake = [this](bool on) { awake_.push_back(on); };
        // Tests move time by changing now_.
        options.clock = [this] { return now_; };
        // A zero pause makes Apply's relaunch fire on the next event processing.
        options.applyPauseMs = 0;
        return std::make_unique<VisibleInstance>(std::move(options));
    }
    static TInterMsg Msg(std::int32_t kind, std::int64_t number = 0, const std::string& text = {}) {
        TInterMsg msg;
        msg.aCommand = kind;
        msg.iParam1 = number;
        msg.dParam1 = 45000.25;
        msg.SetStr1(text);
        return msg;
    }
    static QString LastLogLine(VisibleInstance& v) {
        // The log's text after its last newline.
        return v.Window().Log()->toPlainText().split('\n').last();
    }

    fs::path dir_;
    std::vector<bool> awake_;
    std::int64_t now_ = 0;
};

TEST_F(VisibleInstanceTest, StartLoadsSettingsAndReportsTheFailedLaunch) {
    // Port 4464, sleep prevention off and a client limit of 9, as the assertions read back.
    SaveServerSettingsFile((dir_ / kServerSettingsFileName).string(), TServerProgSettings{4464, false, 9});
    auto v = Make();
    v->Start();
    EXPECT_EQ(v->Window().Settings().FPort, 4464);
    EXPECT_EQ(v->Window().Settings().FMaxClients, 9);
    EXPECT_FALSE(v->Window().ApplyButton()->isEnabled());
    EXPECT_TRUE(awake_.empty());  // sleep prevention off in the file: nothing to release
    // The launch fails because the executable path does not exist.
    EXPECT_TRUE(LastLogLine(*v).contains("Cannot start the service instance"))
        << LastLogLine(*v).toStdString();
    // The helper keeps watching even after a failed launch.
    EXPECT_TRUE(v->Helper().Watching());
}

TEST_F(VisibleInstanceTest, MessagesReachTheWindow) {
    auto v = Make();
    v->ProcessInterMsg(Msg(imClientAdded, 7, "198.51.100.4"));
    v->ProcessInterMsg(Msg(imClientAdded, 8, "198.51.100.5"));
    ASSERT_EQ(v->Window().ClientList()->topLevelItemCount(), 2);
    v->ProcessInterMsg(Msg(imClientGone, 7));
    // Id 70 was never added, so removing it leaves the count at 1.
    v->ProcessInterMsg(Msg(imClientGone, 70));
    ASSERT_EQ(v->Window().ClientList()->topLevelItemCount(), 1);
    EXPECT_EQ(v->Window().ClientList()->topLevelItem(0)->text(0), "198.51.100.5");
    v->ProcessInterMsg(Msg(imLogLine, 0, "Server started"));
    // The window puts a bracketed time in front of each line, hence endsWith.
    EXPECT_TRUE(LastLogLine(*v).endsWith("] Server started"));
    v->ProcessInterMsg(Msg(imDebugLine, 0, "[01:02:03] not in debug mode"));
    // The debug line stays out of the log outside debug mode and kind 6 hits the default case, so
    // the last line is unchanged.
    v->ProcessInterMsg(Msg(6, 0, "unknown kind"));
    EXPECT_TRUE(LastLogLine(*v).endsWith("] Server started"));
}

TEST_F(VisibleInstanceTest, SleepPreventionFollowsTheBoxWithoutStacking) {
    auto v = Make();
    // With no file the defaults turn prevention on, giving a single true.
    v->Start();  // no file: prevention on
    EXPECT_EQ(awake_, (std::vector<bool>{true}));
    QCheckBox* box = v->Window().NoSleepBox();
    box->setChecked(false);
    // The repeated false changes nothing, so only true, false, true are recorded.
    box->setChecked(false);
    box->setChecked(true);
    EXPECT_EQ(awake_, (std::vector<bool>{true, false, true}));
}

TEST_F(VisibleInstanceTest, ApplySavesLogsAndRelaunchesWithTheNewValues) {
    auto v = Make();
    v->Start();
    v->ProcessInterMsg(Msg(imClientAdded, 1, "192.0.2.9"));
    TServerProgSettings changed;
    changed.FPort = 41000;
    changed.FMaxClients = 12;
    v->Window().SetSettings(changed);
    // Values that differ from the loaded ones enable Apply.
    ASSERT_TRUE(v->Window().ApplyButton()->isEnabled());
    v->Window().ApplyButton()->click();
    EXPECT_FALSE(v->Window().ApplyButton()->isEnabled());
    EXPECT_TRUE(LastLogLine(*v).endsWith("] Applying new settings..."));
    // Apply saves before the delayed relaunch.
    EXPECT_EQ(LoadServerSettingsFile((dir_ / kServerSettingsFileName).string()), changed);
    // Up to 50 rounds of 20 ms for the zero-delay relaunch to run.
    for (int i = 0; i < 50 && v->Window().ClientList()->topLevelItemCount() != 0; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(v->Window().ClientList()->topLevelItemCount(), 0);  // the relaunch cleared the list
}

TEST_F(VisibleInstanceTest, ClosingStoresUnappliedValues) {
    auto v = Make();
    v->Start();
    TServerProgSettings changed;
    changed.FPort = 42000;
    v->Window().SetSettings(changed);
    // Closing emits closing, which saves without Apply.
    v->Window().close();
    EXPECT_EQ(LoadServerSettingsFile((dir_ / kServerSettingsFileName).string()).FPort, 42000);
}

// The relaunch is logged with why; the new instance's listening line, which the log holds already, is not.
TEST_F(VisibleInstanceTest, FirstLogLineAfterWatchRelaunchIsDropped) {
    auto v = Make();
    v->Start();
    // A heartbeat at tick 0 followed by 5 s of silence makes the watch timer relaunch, log the
    // reason and hold back the next log line.
    v->ProcessInterMsg(Msg(imHeartbeat));
    now_ += 5 * kTicksPerSecond;
    v->Helper().OnWatchTimer();
    ASSERT_TRUE(v->Helper().SkipNextLogLine());
    v->ProcessInterMsg(
        Msg(imLogLine, 0, "Listening on port 32500 at the following addresses: of the new instance"));
    // Only the first line is held back; this one shows.
    v->ProcessInterMsg(Msg(imLogLine, 0, "second of the new instance"));
    const QString log = v->Window().Log()->toPlainText();
    EXPECT_TRUE(log.contains("Launching the service instance again: no heartbeat for 5 s."));
    EXPECT_FALSE(log.contains("Listening on port 32500 at the following addresses: of the new instance"));
    EXPECT_TRUE(log.contains("second of the new instance"));
}

}  // namespace
}  // namespace kv

// The client window through appearance changes at run time, as the desktop announces them (a stand-in of
// the portal on a private bus): a window switched into an appearance looks like one started in it, page
// by page and region by region, with the same fonts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidgetItem>

#include "client/engine/client_engine.h"
#include "client/results/database.h"
#include "client/ui/client_window.h"
#include "client/ui/public_server_dialog.h"
#include "client/ui/window_pages.h"
#include "desktop/appearance.h"
#include "desktop/appearance_observer.h"
#include "desktop/combo_box.h"
#include "desktop/log_view.h"
#include "desktop/tree_view.h"
#include "support/fake_portal.h"
#include "support/look_compare.h"
#include "support/qt_widget_app.h"
#include "support/require_tool.h"

namespace kv {
namespace {

// The window with its page controllers over an engine that never connects and an empty database.
struct LiveWindow {
    QTemporaryDir data;
    TClientEventHandler engine;
    ClientWindow window;
    TDataBase database{data.path().toStdString() + "/"};
    WindowPages pages{window, engine, database};
    LiveWindow() {
        DashboardControls& d = window.dashboard();
        d.cbIP->setEditText("192.0.2.10");
        d.memLog->AppendLine("[09:41:05] Connecting to 192.0.2.10:32500 ...");
        d.memLog->AppendLine("[09:41:05] Connected over IPv4. Running tests.");
        if (auto* results = window.findChild<QLabel*>("stResults"))
            results->setText("TCP Up      941.2 Mbit/s   TCP Down    938.7 Mbit/s");
        // A task in the list, so that its rows' text is compared apart from the header's.
        TreeView* tasks = window.schedule().lvTasks;
        tasks->addTopLevelItem(new QTreeWidgetItem(QStringList{"Nightly", "192.0.2.10", "02:00", "10 min",
                                                               "TCP and UDP", "Every day", "No", "HTML"}));
        tasks->viewport()->setObjectName("lvTasksRows");
        window.resize(1100, 760);
        window.show();
    }
    // The pages set the time-zone box's enabled state a moment after they are built; a window is looked at
    // as its user sees it once that moment is past, the box disabled while no zone of its own is chosen.
    bool Settled() {
        const SettingsControls& o = window.settings();
        return test::RunEventsUntil(
            [&] { return o.cbTimeZones->isEnabled() == o.rbTimeSpecific->isChecked(); });
    }
};

const std::vector<std::vector<QString>> kPageRegions = {
    {"memLog", "cbIP", "spnPort", "btnConnect", "stResults", "cbProto"},
    {"cbHosts", "dtpStart", "rbHTML", "btnSaveReport"},
    {"lvTasks", "lvTasksRows", "edTaskName", "spTaskDuration", "spDay1", "lbDaysSelection"},
    {"spTCPChunk", "spUDPPacketSize", "edDocFolder", "cbTimeZones", "chkAutoReconn"},
    {"btUpdates"},
};

TEST(ClientWindowAppearance, ASwitchedWindowLooksLikeOneStartedInItsAppearance) {
    test::WidgetTestApp();
    test::PortalDesk desk;
    KV_SKIP_WITHOUT(desk.Available(), "no dbus-daemon: the portal stand-in needs a private bus");
    for (const auto& c : test::AppearanceCases()) {
        desk.Set(c.startDark, test::Rgb(0.0, 0.478, 1.0));
        AppearanceObserver observer(std::make_unique<PortalAppearanceSource>(desk.Program()));
        observer.Start();
        ASSERT_EQ(CurrentAppearance().CurrentDarkMode, c.startDark) << c.what;
        LiveWindow switched;
        ASSERT_TRUE(switched.Settled()) << c.what;
        for (const test::PortalSwitch& s : c.switches)
            ASSERT_TRUE(test::SwitchAndWait(desk, observer, s)) << c.what;
        // The new palette reaches the window itself through the event loop.
        ASSERT_TRUE(test::RunEventsUntil([&] {
            return switched.window.palette().color(QPalette::Window) ==
                   QApplication::palette().color(QPalette::Window);
        })) << c.what;
        LiveWindow started;
        ASSERT_TRUE(started.Settled()) << c.what;
        EXPECT_EQ(test::CompareFonts(switched.window, started.window), "") << c.what;
        for (int page = 0; page < static_cast<int>(kPageRegions.size()); ++page) {
            switched.window.SelectSection(SectionAt(page));
            started.window.SelectSection(SectionAt(page));
            EXPECT_EQ(test::CompareLooks(switched.window, started.window, kPageRegions[page]), "")
                << c.what << ", page " << page;
        }
    }
}

// The public-server dialog open over the window follows a switch of the appearance as the window does:
// its labels and notice take the new look's text colour.
TEST(ClientWindowAppearance, TheOpenPublicServerDialogFollowsASwitch) {
    test::WidgetTestApp();
    test::PortalDesk desk;
    if (!desk.Available()) GTEST_SKIP() << "no dbus-daemon: the portal stand-in needs a private bus";
    desk.Set(false, test::Rgb(0.0, 0.478, 1.0));
    AppearanceObserver observer(std::make_unique<PortalAppearanceSource>(desk.Program()));
    observer.Start();
    LiveWindow live;
    live.window.OpenPublicServerDialog();
    PublicServerDialog* dialog = PublicServerDialog::Current();
    ASSERT_NE(dialog, nullptr);
    for (const bool dark : {true, false}) {
        ASSERT_TRUE(test::SwitchAndWait(desk, observer, dark ? test::kToDark : test::kToLight));
        const QColor text = ToQColor(GetStyledTextFontColor(dark));
        for (const char* name : {"lblTitle", "lblSelect"}) {
            auto* label = dialog->findChild<QLabel*>(name);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->palette().color(QPalette::WindowText), text)
                << name << (dark ? " dark" : " light");
        }
        auto* notice = dialog->findChild<QPlainTextEdit*>("memWarn");
        EXPECT_EQ(notice->palette().color(QPalette::Text), text) << (dark ? "dark" : "light");
        EXPECT_EQ(notice->font().pixelSize(), 14);
    }
    dialog->reject();
}

}  // namespace
}  // namespace kv

/*
 * Tests WindowPages against a real ClientWindow, engine and temporary database. BoundWindow first
 * sets the folder, the 3D switch and the zero-based box in the controls, then builds the pages,
 * since WindowPages takes the controls as it finds them. The tests check the state taken from the
 * controls, that control and engine signals reach the chart, the folder dialog hooks and the
 * report settings. One test runs a real server process and checks where its cycles land in the
 * chart history.
 */
#include "client/ui/window_pages.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "client/engine/client_engine.h"
#include "client/results/database.h"
#include "client/ui/chart_actions.h"
#include "client/ui/chart_view.h"
#include "client/ui/client_window.h"
#include "client/ui/results_text.h"
#include "client/ui/window_session.h"
#include "desktop/combo_box.h"
#include "desktop/spin_box.h"
#include "support/qt_widget_app.h"
#include "support/server_peer.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

struct BoundWindow {
    // Members are built in declaration order (dir, engine, db, window) and destroyed in reverse.
    // The window, which owns the pages as their QObject parent, therefore goes before the engine
    // and database they borrow.
    BoundWindow() : dir("kv-pages") {
        test::WidgetTestApp();
        db = std::make_unique<TDataBase>(dir.str());
        window = std::make_unique<ClientWindow>();
        window->settings().edDocFolder->setText("/srv/reports");
        window->dashboard().ts3D->setChecked(true);
        window->settings().chkZeroBased->setChecked(false);
        // Built after the controls were set, so the chart starts with 3D on and zero-based off.
        pages = new WindowPages(*window, engine, *db);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    ResultsChart& chart() { return pages->Chart(); }

    test::TempDir dir;
    TClientEventHandler engine;
    std::unique_ptr<TDataBase> db;
    std::unique_ptr<ClientWindow> window;
    WindowPages* pages = nullptr;
};

// A record with only TCP upstream and round trip set, enough to place one sample on the chart.
TThroughputData Cycle(double speed) {
    TThroughputData r;
    r.TCP_Upstream = speed;
    r.RoundTrip = 1;
    return r;
}

TEST(WindowPages, ChartAndResultsSitInTheDashboardAndFollowItsControls) {
    BoundWindow w;
    DashboardControls& d = w.window->dashboard();
    EXPECT_EQ(w.chart().parentWidget(), d.chartHost);
    EXPECT_EQ(w.chart().objectName(), "chMain");
    EXPECT_EQ(w.pages->Results().Label().parentWidget(), d.resultsHost);
    EXPECT_TRUE(w.chart().View3D());      // from the switch's state
    EXPECT_FALSE(w.chart().ZeroBased());  // from the settings page
    EXPECT_EQ(w.pages->ReportsFolder(), "/srv/reports");

    d.cbChartType->setCurrentIndex(2);
    EXPECT_EQ(w.chart().Metric(), 2);
    d.cbUnits->setCurrentIndex(0);
    EXPECT_EQ(w.chart().Unit(), 0);
    d.ts3D->click();
    EXPECT_EQ(w.chart().View3D(), d.ts3D->isChecked());
    w.pages->SetZeroBased(true);
    EXPECT_TRUE(w.chart().ZeroBased());

    // The newest sample goes to slot 24 and the one before it to 23, so after two cycles slot 22
    // is still empty.
    emit w.engine.cycleFinished(Cycle(100));
    emit w.engine.cycleFinished(Cycle(200));
    EXPECT_FALSE(w.chart().History().HasSample(22));
    EXPECT_EQ(w.chart().History().Values(ChartSeries::TcpUp)[23], 100);
    EXPECT_EQ(w.chart().History().Values(ChartSeries::TcpUp)[24], 200);
    emit w.engine.sessionStarted();  // a new session starts with an empty chart
    // After sessionStarted the chart is cleared, so even slot 24 has no sample.
    EXPECT_FALSE(w.chart().History().HasSample(24));

    // The tooltip is emptied first, so the later check proves SetReportsFolder wrote it again.
    w.window->dashboard().sbSave->setToolTip("");
    w.pages->SetReportsFolder("/srv/other");
    EXPECT_EQ(w.window->settings().edDocFolder->text(), "/srv/other");
    EXPECT_TRUE(d.sbSave->toolTip().contains("Save chart image to "));
}

TEST(WindowPages, TwoRealCyclesLandInTheLastTwoSlots) {
    test::ServerOptions so;
    so.debug = false;
    test::ServerProcess srv(so);
    ASSERT_TRUE(srv.listening());
    BoundWindow w;
    // The session drives connect and disconnect over the Dashboard controls the engine reads.
    WindowSession session(*w.window, w.engine, {}, {});
    DashboardControls& d = w.window->dashboard();
    d.cbIP->setEditText("127.0.0.1");
    d.spnPort->setValue(srv.port());
    d.cbProto->setCurrentIndex(1);  // TCP only: short cycles
    std::vector<TThroughputData> finished;
    QObject::connect(&w.engine, &TClientEventHandler::cycleFinished,
                     [&](const TThroughputData& r) { finished.push_back(r); });
    session.ConnectClick();
    ASSERT_TRUE(test::RunEventsUntil([&] { return finished.size() >= 2; }, 60s));
    session.DisconnectClick(true);
    // Each finished cycle is one sample, the newest in slot 24 (a third may have ended meanwhile).
    const ChartHistory& h = w.chart().History();
    const int n = int(finished.size());
    // Samples fill the last n slots. With n = 2, slots 23 and 24 hold the cycles in order and slot
    // 22 is empty.
    EXPECT_FALSE(h.HasSample(kChartSlots - 1 - n));
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(h.HasSample(kChartSlots - n + i));
        EXPECT_EQ(h.Values(ChartSeries::TcpDown)[kChartSlots - n + i], finished[i].TCP_Downstream);
    }
    EXPECT_GT(finished[1].TCP_Downstream, 0);
    EXPECT_TRUE(h.Sample(24).HasTCP);
    EXPECT_FALSE(h.Sample(24).HasUDP);
    EXPECT_EQ(h.Values(ChartSeries::UdpUp)[24], 0);  // never tested: left as it was
    // The results text shows the live record in the chosen unit.
    EXPECT_TRUE(w.pages->Results().Label().text().contains("Mbit/s"))
        << w.pages->Results().Label().text().toStdString();
}

TEST(WindowPages, FolderButtonAndADoubleClickOnTheFolderBoxChooseTheReportsFolder) {
    BoundWindow w;
    SettingsControls& o = w.window->settings();
    int asked = 0;
    // The stub dialog appends "/sub" to its starting folder, so each choice nests one level. The
    // button gives /srv/reports/sub, and the double click gives /srv/reports/sub/sub.
    w.pages->Actions().SetFolderDialog([&](const QString& initial) {
        ++asked;
        return initial + "/sub";
    });
    o.btSelectDocFolder->click();
    EXPECT_EQ(o.edDocFolder->text(), "/srv/reports/sub");
    QTest::mouseDClick(o.edDocFolder, Qt::LeftButton);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(w.pages->ReportsFolder(), "/srv/reports/sub/sub");
    EXPECT_EQ(w.pages->ReportSettings().folder, "/srv/reports/sub/sub");
}

TEST(WindowPages, ReportSettingsComeFromTheSettingsPage) {
    BoundWindow w;
    SettingsControls& o = w.window->settings();
    o.chkReportDark->setChecked(true);
    o.chkSplitTables->setChecked(false);
    o.rbTimeUTC->setChecked(true);
    w.window->dashboard().cbUnits->setCurrentIndex(4);
    TaskReportSettings s = w.pages->ReportSettings();
    EXPECT_TRUE(s.dark);
    EXPECT_FALSE(s.split);
    EXPECT_EQ(s.kind, ttUTC);
    EXPECT_EQ(s.unitIndex, 4);
    EXPECT_EQ(s.folder, "/srv/reports");

    // click() rather than setChecked() is needed, because only the clicked signal reaches
    // TimeZoneSettingsChanged. The box then changes after the 100 ms delay, hence the wait.
    o.rbTimeSpecific->click();
    EXPECT_TRUE(test::RunEventsUntil([&] { return o.cbTimeZones->isEnabled(); }, 5s));
    EXPECT_EQ(w.pages->ReportSettings().kind, ttTimzeZone);
    o.rbTimeLocal->click();
    EXPECT_TRUE(test::RunEventsUntil([&] { return !o.cbTimeZones->isEnabled(); }, 5s));
    EXPECT_EQ(w.pages->ReportSettings().kind, ttLocal);
}

TEST(WindowPages, HostsBoxOfTheReportsPageFollowsTheDatabase) {
    BoundWindow w;
    // Adding a chunk for a new host is enough for the Reports page's hosts box to show it at index
    // 1, with no call to the pages.
    ASSERT_TRUE(w.db->AddNewChunk(Cycle(5), 0, 0, "server.example"));
    EXPECT_EQ(w.window->reports().cbHosts->count(), 2);
    EXPECT_EQ(w.window->reports().cbHosts->itemText(1), "server.example");
}

}  // namespace
}  // namespace kv

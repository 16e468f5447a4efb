// Renders the client window's Dashboard with a chart of real cycles, the Reports page after a report
// and the Schedule page with a task, for the screenshots script. It starts the server's service instance
// on a free loopback port with a home of its own, connects, lets a few cycles run, and keeps no files.
// The appearance comes from KORVELANT_APPEARANCE.
//   kv_figures_shot SERVER_BINARY OUTPUT_PREFIX   writes OUTPUT_PREFIX_dashboard.png, _reports, _schedule
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <array>
#include <cstdio>

#include "client/engine/client_engine.h"
#include "client/results/database.h"
#include "client/tasks/test_scheduler.h"
#include "client/ui/chart_view.h"
#include "client/ui/client_window.h"
#include "client/ui/reports_page.h"
#include "client/ui/window_pages.h"
#include "client/ui/window_session.h"
#include "desktop/appearance_observer.h"
#include "desktop/combo_box.h"
#include "desktop/file_dialogs.h"
#include "desktop/spin_box.h"

namespace {

constexpr int kCycles = 4;
constexpr int kDeadlineMs = 120'000;

quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Runs the loop until done() holds or the deadline passes.
template <typename Pred>
bool Await(Pred done, int ms = kDeadlineMs) {
    QTimer wake;
    wake.start(20);
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

bool Grab(kv::ClientWindow& w, kv::WindowSection section, const QString& file) {
    w.SelectSection(section);
    QTimer settle;
    settle.setSingleShot(true);
    settle.start(300);
    Await([&] { return !settle.isActive(); });
    return w.grab().save(file);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv_figures_shot SERVER_BINARY OUTPUT_PREFIX\n");
        return 2;
    }
    const QString server = QString::fromLocal8Bit(argv[1]);
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    QTemporaryDir home;
    const QString data = home.path() + "/data";
    QDir().mkpath(data);

    const quint16 port = FreePort();
    QProcess srv;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.path() + "/share");
    srv.setProcessEnvironment(env);
    srv.setProcessChannelMode(QProcess::MergedChannels);
    srv.start(server, {QString::number(port), "service", "maxcli4"});
    QByteArray serverOut;
    if (!Await([&] {
            serverOut += srv.readAll();
            return serverOut.contains("Listening on port") || srv.state() == QProcess::NotRunning;
        }) ||
        !serverOut.contains("Listening on port")) {
        std::fprintf(stderr, "kv_figures_shot: the server did not start\n");
        return 1;
    }

    kv::AppearanceObserver appearance(kv::MakeDesktopAppearanceSource());
    appearance.Start();
    kv::TClientEventHandler engine;
    kv::TDataBase db(data.toStdString());
    engine.setCycleStore([&db](const kv::TThroughputData& r, std::uint8_t p, std::uint8_t q,
                               const std::string& h) { db.AddNewChunk(r, p, q, h); });
    kv::ClientWindow window;
    window.SetVersion("1.0.0");
    window.settings().edDocFolder->setText(home.path() + "/reports");
    kv::TScheduleController::Init(data + "/tasks_v2.txt");
    auto* session = new kv::WindowSession(window, engine, {}, {}, &window);
    auto* pages = new kv::WindowPages(window, engine, db);
    kv::TScheduleController::Current().SetUIControl(pages->TaskList());
    window.ApplyDynamicStyle();
    window.move(20, 20);
    window.show();
    Await([&] { return window.windowHandle() != nullptr && window.windowHandle()->isExposed(); }, 10'000);

    // A few real cycles, then the session ends and the last one stays on the chart.
    kv::DashboardControls& d = window.dashboard();
    d.cbIP->setEditText("127.0.0.1");
    d.spnPort->setValue(port);
    int cycles = 0;
    QObject::connect(&engine, &kv::TClientEventHandler::cycleFinished, [&] { ++cycles; });
    session->ConnectClick();
    const bool ran = Await([&] { return cycles >= kCycles; });
    session->DisconnectClick(true);
    if (!ran) std::fprintf(stderr, "kv_figures_shot: only %d cycles ran\n", cycles);
    kv::ResultsChart& chart = pages->Chart();
    // The hint of the cycle before the last, with the pointer over it (the hint's timer looks there).
    const QRectF area = chart.chart()->plotArea();
    const QPointF over(chart.chart()->mapToPosition({23, 0}).x(), area.top() + area.height() / 3);
    QCursor::setPos(chart.viewport()->mapToGlobal(over.toPoint()));
    chart.ShowChartHint(false, over);
    int status = Grab(window, kv::WindowSection::Dashboard, prefix + "_dashboard.png") ? 0 : 1;
    chart.HideChartHint();

    // A report over the last day, saved where the dialog would have put it.
    kv::ReportsPage& reports = pages->Reports();
    reports.SetDialog([&](kv::SaveDialog& dialog) {
        dialog.SetFileName(home.path() + "/Network Test Report.htm");
        return true;
    });
    window.reports().periodButtons[2]->click();
    reports.SaveReport();
    Await([&] { return !reports.QueryRunning(); });
    if (!Grab(window, kv::WindowSection::Reports, prefix + "_reports.png")) status = 1;

    kv::ScheduleControls& s = window.schedule();
    s.edTaskName->setText("Nightly");
    s.edIPorHost->setText("127.0.0.1");
    s.tpStartTime->setTime(QTime(2, 0));
    s.spTaskDuration->setValue(10);
    s.cbReportType->setCurrentIndex(1);
    s.btnAdd->click();
    if (!Grab(window, kv::WindowSection::Schedule, prefix + "_schedule.png")) status = 1;

    srv.terminate();
    srv.waitForFinished(5000);
    return status;
}

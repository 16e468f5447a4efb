// Renders the client window's five pages with sample content into PNG files, for the screenshots script:
// no settings are read, no connection is made and the results database is an empty one that is removed. The
// window starts in the appearance of KORVELANT_APPEARANCE and, when LOOKs follow, is switched through each of
// them at run time (as a desktop switches it) before the first grab.
//   kv_client_shot OUTPUT_PREFIX [LOOK...]   writes OUTPUT_PREFIX_dashboard.png ... OUTPUT_PREFIX_about.png
#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidgetItem>
#include <QWindow>
#include <array>
#include <cstdio>

#include "client/engine/client_engine.h"
#include "client/results/database.h"
#include "client/ui/client_window.h"
#include "client/ui/settings_handlers.h"
#include "client/ui/window_pages.h"
#include "desktop/appearance_observer.h"
#include "desktop/appearance_switch.h"
#include "desktop/combo_box.h"
#include "desktop/log_view.h"
#include "desktop/spin_box.h"
#include "desktop/tree_view.h"

namespace {

constexpr std::array<const char*, 5> kPageNames = {"dashboard", "reports", "schedule", "settings", "about"};

void FillSamples(kv::ClientWindow& w) {
    w.SetVersion("1.0.0");
    kv::DashboardControls& d = w.dashboard();
    d.cbIP->addItem("192.0.2.10");
    d.cbIP->addItem("testserver.lan");
    d.cbIP->setEditText("192.0.2.10");
    d.memLog->setPlainText(
        "Enter the IP address or hostname of the computer running the server application, and click "
        "\"Connect\" to start testing. (Need a quick WAN test? Press F5 for public servers.)");
    d.memLog->AppendLine("[09:41:05] Connecting to 192.0.2.10:32500 ...");
    d.memLog->AppendLine("[09:41:05] Connected over IPv4. Running tests. Click \"Disconnect\" to finish.");
    w.reports().cbHosts->addItem("192.0.2.10");
    const QDateTime now = QDateTime::currentDateTime();
    w.reports().dtpStart->setDateTime(now.addDays(-2));
    w.reports().dtpEnd->setDateTime(now.addDays(1));
    auto* task = new QTreeWidgetItem(
        {"Nightly", "192.0.2.10", "02:00", "10 min", "TCP and UDP", "Every day", "No", "HTML"});
    w.schedule().lvTasks->addTopLevelItem(task);
    w.schedule().lbUTCTime2->setText("01:00");
    w.settings().cbTimeZones->addItem("America/New York (UTC-05:00)");
    w.settings().edDocFolder->setText("~/Documents/Korvelant");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const auto looks = kv::ParseLooks(argc, argv, 2);
    if (argc < 2 || !looks) {
        std::fprintf(stderr, "usage: kv_client_shot OUTPUT_PREFIX [LOOK...]\n");
        return 2;
    }
    const QString prefix = QString::fromLocal8Bit(argv[1]);
    auto source = kv::StartingLookSource();
    kv::FixedAppearanceSource& look = *source;
    kv::AppearanceObserver appearance(std::move(source));
    appearance.Start();
    kv::ClientWindow window;
    // The pages' own controllers, over an engine that never connects and an empty database of its own.
    QTemporaryDir data;
    kv::TClientEventHandler engine;
    kv::TDataBase database(data.path().toStdString() + "/");
    kv::WindowPages pages(window, engine, database);
    FillSamples(window);
    kv::SettingsHandlers handlers(window, [](bool) { return true; });  // boxes as start-up leaves them
    handlers.RunAll();
    window.move(20, 20);
    window.show();
    int status = 0;
    int polls = 0;
    std::size_t page = 0;
    bool switched = false;
    QTimer poll;
    // Each page is grabbed once the screen shows the window and the page had a moment to lay out.
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        const bool exposed = window.windowHandle() != nullptr && window.windowHandle()->isExposed();
        if (!exposed && ++polls < 500) return;
        if (!switched) {
            kv::SwitchThrough(look, *looks);
            switched = true;
            return;
        }
        if (window.section() != kv::SectionAt(static_cast<int>(page))) {
            window.SelectSection(kv::SectionAt(static_cast<int>(page)));
            return;
        }
        const QString file = prefix + QLatin1Char('_') + kPageNames[page] + QStringLiteral(".png");
        if (!window.grab().save(file)) status = 1;
        if (++page == kPageNames.size()) {
            // And the Dashboard as a running test leaves it: the connect controls disabled.
            window.SelectSection(kv::WindowSection::Dashboard);
            kv::DashboardControls& d = window.dashboard();
            for (QWidget* w : std::initializer_list<QWidget*>{d.cbIP, d.spnPort, d.btnConnect, d.cbQoS,
                                                              d.cbProto, d.chkLimRate, d.spnLimRate})
                w->setEnabled(false);
            d.btnDisconnect->setEnabled(true);
            QTimer::singleShot(200, &app, [&] {
                if (!window.grab().save(prefix + QStringLiteral("_dashboard_running.png"))) status = 1;
                app.quit();
            });
            poll.stop();
        }
    });
    poll.start(50);
    app.exec();
    return status;
}

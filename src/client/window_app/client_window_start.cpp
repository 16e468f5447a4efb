#include "client/window_app/client_window_start.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "client/console/console_signals.h"
#include "client/console/stress_mode.h"
#include "client/engine/status_events.h"
#include "client/results/database.h"
#include "client/results/time_zones.h"
#include "client/tasks/scheduled_tasks.h"
#include "client/tasks/test_task.h"
#include "client/ui/about_update_controller.h"
#include "client/ui/client_window.h"
#include "client/ui/page_controls.h"
#include "client/ui/public_servers.h"
#include "client/ui/settings_handlers.h"
#include "client/ui/tray_notifications.h"
#include "client/ui/window_pages.h"
#include "client/ui/window_session.h"
#include "client/ui/window_trace.h"
#include "client/update/net_updater.h"
#include "common/app_folders.h"
#include "common/app_stop.h"
#include "desktop/app_icon.h"
#include "desktop/appearance_observer.h"
#include "desktop/appearance_source.h"
#include "desktop/combo_box.h"
#include "desktop/log_view.h"

namespace kv {
namespace {

constexpr int kCommandLineDelayMs = 300;

// The window's steps run only in the window's list, after FollowAppearance made the parts.
ClientWindowParts& Parts(ClientStartup& s) {
    return static_cast<ClientWindowParts&>(*s.frontEnd);
}

// The user of a window reads why it does not come up in a box too.
void TellRefusalsInABox(ClientStartup& s) {
    s.tellRefusal = [](const std::string& problem) {
        QMessageBox::critical(nullptr, QStringLiteral("Korvelant Client"),
                              QString::fromStdString(problem.substr(0, 1)).toUpper() +
                                  QString::fromStdString(problem.substr(1)));
    };
}

// The style is in place before the window is made; the window follows later changes.
void FollowAppearance(ClientStartup& s) {
    s.frontEnd = std::make_unique<ClientWindowParts>();
    auto& p = Parts(s);
    p.appearance = std::make_unique<AppearanceObserver>(MakeDesktopAppearanceSource());
    p.appearance->Start();
    // Without the desktop's notification service, task notifications become tray balloons.
    UseTrayNotifications();
}

void CreateWindow(ClientStartup& s) {
    auto& p = Parts(s);
    p.window = std::make_unique<ClientWindow>();
    try {
        p.window->SetVersion(GetAppVersion());
    } catch (const std::exception&) {
        // A build without a version shows an empty one.
    }
    ComboBox* zones = p.window->settings().cbTimeZones;
    for (const auto& zone : GetTimeZoneNames()) zones->addItem(QString::fromStdString(zone));
    // Filling selects the first zone; no selection lets the settings, or else the default, choose.
    zones->setCurrentIndex(-1);
    ArrangeDayButtons(p.window->schedule(), FistDayOfAWeek() == 7);
    p.framePath = QString::fromStdString(s.dataFolder + kClientFrameFileName);
}

void LoadWindowSettings(ClientStartup& s) {
    auto& p = Parts(s);
    p.folders = PutSettings(*p.window, s.settings);
    ComboBox* zones = p.window->settings().cbTimeZones;
    if (zones->currentIndex() < 0) zones->setCurrentIndex(std::max(0, DefaultTimeZoneIndex()));
    p.handlers = new SettingsHandlers(*p.window);
    p.handlers->RunAll();
}

void WireSession(ClientStartup& s) {
    auto& p = Parts(s);
    ClientOptions base = s.options;
    base.consoleMode = false;
    base.debug = s.debug;
    base.dump = s.dump;
    const HostHistoryRule history = [](std::vector<std::string>& hosts, const std::string& host) {
        RememberHost(hosts, host, [](const std::string& h) { return IsPublicServerHost(h); });
    };
    p.session = new WindowSession(*p.window, *s.engine, base, history, p.window.get());
    p.session->PushOptions();
    p.tmStress = new QTimer(p.window.get());
    p.tmStress->setObjectName("tmStress");
    p.tmStress->setInterval(p.stressIntervalMs);
    DashboardControls& d = p.window->dashboard();
    WindowSession* session = p.session;
    p.stress = std::make_unique<StressMode>(StressMode::Actions{
        [b = d.btnConnect] { return b->isEnabled(); }, [b = d.btnDisconnect] { return b->isEnabled(); },
        [session] { session->ConnectClick(); }, [session] { session->DisconnectClick(false); }});
    QObject::connect(p.tmStress, &QTimer::timeout, p.window.get(),
                     [stress = p.stress.get()] { stress->Tick(); });
    QObject::connect(p.window.get(), &ClientWindow::closing, p.window.get(), [&s] { ShutDownWindow(s); });
}

void PrepareControls(ClientStartup& s) {
    ClientWindow& w = *Parts(s).window;
    const QDateTime now = QDateTime::currentDateTime();
    w.reports().dtpStart->setDateTime(now.addDays(-2));
    w.reports().dtpEnd->setDateTime(now.addDays(1));
    w.about().aiUpdates->hide();
    w.about().lbUpdatesResult->hide();
    w.dashboard().memLog->setPlainText(QString::fromUtf8(kWelcomeText).remove(QLatin1Char('\r')));
}

// After the settings went into the controls: the controllers take the controls' state as they find it.
void BindPages(ClientStartup& s) {
    auto& p = Parts(s);
    p.pages = new WindowPages(*p.window, *s.engine, *s.database);
    p.pages->SetSaveDialogFolder(p.folders.save);
    QObject::connect(p.handlers, &SettingsHandlers::zeroBasedChanged, p.pages,
                     [pages = p.pages](bool zeroBased) { pages->SetZeroBased(zeroBased); });
    // The scheduler's runs go through the window's controls, its settings page decides the reports, its
    // list shows the rows.
    s.wireTasks = [pages = p.pages](ScheduledTasks::Wiring& w) {
        w.host = pages->RunHost();
        w.list = pages->TaskList();
        w.reportSettings = [pages] { return pages->ReportSettings(); };
    };
}

// The About page's update check over the build's update service; its automatic check is queued.
void WireUpdates(ClientStartup& s) {
    auto& p = Parts(s);
    p.updater = std::make_unique<TNetUpdater>();
    WindowSession* session = p.session;
    auto log = [session](const QString& line) { session->AppendLogLine(line); };
    BindAboutUpdates(*p.window, *p.updater, log, [log](int day) {
        try {
            TClientProgSettings kept = LoadClientSettings();
            kept.FLastCheck = day;
            SaveClientSettings(kept);
        } catch (const std::exception& e) {
            log(QStringLiteral("The day of the update check was not saved: ") + QString::fromUtf8(e.what()));
        }
    });
}

void ApplyCommandLineToWindow(ClientStartup& s) {
    auto& p = Parts(s);
    if (s.debug) return;
    if (s.paramsGiven) {
        PutStartParams(*p.window, s.params);
        p.session->PushOptions();
        const bool stress = s.stress;
        QTimer* timer = p.tmStress;
        WindowSession* session = p.session;
        QTimer::singleShot(kCommandLineDelayMs, p.window.get(), [stress, timer, session] {
            if (stress)
                timer->start();
            else
                session->ConnectClick();
        });
    } else if (s.stress) {
        p.tmStress->start();
    }
}

// SIGINT, SIGTERM and SIGHUP close the window as the user would, with its shut-down steps; one that comes
// while the closing window's message waits confirms the message.
void CloseOnSignals(ClientStartup& s) {
    s.signalWatch = std::make_unique<ConsoleSignals>();
    ClientWindow* window = Parts(s).window.get();
    QObject::connect(s.signalWatch.get(), &ConsoleSignals::received, window, [window](int) {
        if (!window->CloseMessage()) window->close();
    });
}

void ShowClientWindow(ClientStartup& s) {
    auto& p = Parts(s);
    p.window->RestoreFrame(p.framePath);
    p.window->show();
    WindowTrace("shown", p.window->windowTitle().toStdString());
}

}  // namespace

ClientWindowParts::~ClientWindowParts() = default;

std::vector<ClientStartupStep> ClientWindowStartupSteps() {
    return {PrepareProcess,   TellRefusalsInABox, ReadStartWords,     RefuseUntrustedDataFolder,
            LoadSettings,     ApplyCommandLine,   OpenDatabase,       CreateEngine,
            FollowAppearance, CreateWindow,       LoadWindowSettings, WireSession,
            PrepareControls,  BindPages,          WireUpdates,        ApplyCommandLineToWindow,
            CloseOnSignals,   StartScheduler,     ReportDamage,       ShowClientWindow};
}

void ShutDownWindow(ClientStartup& s) {
    auto& p = Parts(s);
    SetAppTerminating();
    p.tmStress->stop();
    if (s.tasks) s.tasks.reset();
    s.engine->stop();
    ComboBox* host = p.window->dashboard().cbIP;
    if (IsPublicServerHost(host->currentText())) host->setEditText(QString());
    if (p.pages != nullptr) p.folders = {p.pages->ReportsFolder(), p.pages->SaveDialogFolder()};
    int code = 0;
    try {
        SaveClientSettings(TakeSettings(*p.window, p.folders));
    } catch (const std::exception& e) {
        // The other steps still run: the session is over and nothing else depends on the file.
        std::fprintf(stderr, "KorvelantClient: the settings were not saved: %s\n", e.what());
        p.session->AppendLogLine(QStringLiteral("The settings were not saved: ") +
                                 QString::fromUtf8(e.what()));
        // The window goes in a moment: the user reads it in a box that waits.
        p.window->TellNotSaved(QString::fromUtf8(e.what()));
        code = kSettingsNotSavedExit;
    }
    s.engine->RemoveLiveStatsMemory();
    if (const QString error = p.window->SaveFrame(p.framePath); !error.isEmpty()) {
        std::fprintf(stderr, "KorvelantClient: the window's place was not saved: %s\n", qPrintable(error));
        p.session->AppendLogLine(QStringLiteral("The window's place was not saved: ") + error);
        p.window->dashboard().memLog->repaint();
    }
    WindowTrace("closed", "");
    // The window's close would otherwise end the loop with 0 as the last window goes, after this.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
}

int RunWindowClient(int& argc, char** argv, const ArgList& args) {
    PrepareClientApplication();
    QApplication app(argc, argv);
    UseAppIcon(AppIconKind::Client);
    return RunClientSteps(app, args, ClientWindowStartupSteps());
}

}  // namespace kv

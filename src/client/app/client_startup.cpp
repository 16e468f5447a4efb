#include "client/app/client_startup.h"

#include <signal.h>

#include <QTimer>
#include <cstdio>

#include "client/app/client_usage.h"
#include "client/console/console_session.h"
#include "client/console/console_signals.h"
#include "client/console/console_writer.h"
#include "client/engine/live_stats_memory.h"
#include "client/engine/status_events.h"
#include "client/results/database.h"
#include "client/tasks/scheduled_tasks.h"
#include "common/app_folders.h"
#include "common/power/keep_awake.h"
#include "common/program_switches.h"

#if KV_WITH_WINDOWS
#include <QApplication>
#include <QMessageBox>

#include "client/app/client_window_start.h"
#include "client/ui/client_window.h"
#include "client/ui/tray_notifications.h"
#include "client/ui/window_pages.h"
#include "desktop/app_icon.h"
#include "desktop/appearance_observer.h"
#include "desktop/appearance_source.h"
#endif

namespace kv {

#if !KV_WITH_WINDOWS
// A build without windows has no window parts; the start-up's holder of them stays empty.
struct ClientWindowParts {};
class AppearanceObserver {};
#endif

namespace {

// Lets the event loop hand the last frames to the kernel before the program ends.
constexpr int kExitGraceMs = 150;

const char kNoWindowText[] =
    "KorvelantClient: console mode needs a host.\n"
    "  KorvelantClient -c HOST -w [-p PORT] [-r tu|t|u] [-q 0..6] [-l RATE] [-x CYCLES] [-s]\n";

#if !KV_WITH_WINDOWS
const char kNoWindowsBuildText[] =
    "KorvelantClient: this build has no windows; run console mode.\n"
    "  KorvelantClient -c HOST -w [-p PORT] [-r tu|t|u] [-q 0..6] [-l RATE] [-x CYCLES] [-s]\n";
#endif

void PrepareProcess(ClientStartup&) {
    // A closed output pipe must show up as a failed write, not kill the program.
    ::signal(SIGPIPE, SIG_IGN);
    DisableAppNap();
}

void ReadStartWords(ClientStartup& s) {
    s.debug = HasStartWord(s.args, "debug");
    s.dump = HasStartWord(s.args, "dump");
}

// Settings and tasks someone else could have planted are never read: the program ends saying why.
void RefuseUntrustedDataFolder(ClientStartup& s) {
    const std::string problem = DataFolderTrustProblem(GetAppDataFolder(true));
    if (problem.empty()) return;
    std::fprintf(stderr, "KorvelantClient: %s\n", problem.c_str());
#if KV_WITH_WINDOWS
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
        QMessageBox::critical(nullptr, QStringLiteral("Korvelant Client"),
                              QString::fromStdString(problem.substr(0, 1)).toUpper() +
                                  QString::fromStdString(problem.substr(1)));
#endif
    s.exitCode = kExitSessionError;
    s.stop = true;
}

void LoadSettings(ClientStartup& s) {
    s.dataFolder = GetAppDataFolder(true);
    SettingsRead read = ReadClientSettings();
    s.settings = std::move(read.settings);
    for (const auto& text : read.notices) std::fprintf(stderr, "KorvelantClient: %s\n", text.c_str());
    s.startNotices = std::move(read.notices);
    s.options = OptionsFromSettings(s.settings);
}

void ApplyCommandLine(ClientStartup& s) {
    if (s.debug) return;  // with the debug word no switch is applied
    s.paramsGiven = ParseStartParams(s.args, s.params);
    if (s.paramsGiven) {
        ApplyStartParams(s.params, s.options);
        s.stress = s.params.Stress;
        s.consoleMode = s.params.ConsoleMode;
        if (!s.consoleMode) return;
        // A window may ignore a bad value or a switch the user sees corrected in it; a script must not
        // get a test of something it did not ask for. A bad value is named first: "-x -1" is "-x" without
        // its value rather than a switch "-1".
        const auto bad = BadSwitchValues(s.args);
        for (const auto& text : bad) std::fprintf(stderr, "KorvelantClient: %s\n", text.c_str());
        const auto unknown = bad.empty() ? FirstUnknownSwitch(s.args) : std::nullopt;
        if (unknown) std::fputs(UnknownSwitchText(*unknown).c_str(), stderr);
        if (bad.empty() && !unknown) return;
        s.exitCode = kExitBadSwitch;
        s.stop = true;
    } else {
        s.stress = HasFlagSwitch(s.args, 's');
    }
}

void RequireConsoleMode(ClientStartup& s) {
    if (s.consoleMode) return;
    std::fputs(kNoWindowText, stderr);
    s.exitCode = kExitNoWindow;
    s.stop = true;
}

void OpenDatabase(ClientStartup& s) {
    s.database = std::make_unique<TDataBase>(s.dataFolder);
}

void CreateEngine(ClientStartup& s) {
    s.options.consoleMode = s.consoleMode;
    s.options.debug = s.debug;
    s.options.dump = s.dump;
    s.engine = std::make_unique<TClientEventHandler>();
    s.engine->setOptions(s.options);
    TDataBase* db = s.database.get();
    TClientEventHandler* engine = s.engine.get();
    db->OnError = [&s, engine](const std::string& text) {
        engine->ReportStatus(StatusCode::PlainText, QString::fromStdString(text));
        if (s.console) s.console->noteCycleNotStored();
    };
    db->OnNotice = [engine](const std::string& text) {
        engine->ReportStatus(StatusCode::PlainText, QString::fromStdString(text));
    };
    s.engine->setCycleStore([db](const TThroughputData& record, std::uint8_t proto, std::uint8_t qos,
                                 const std::string& host) { db->AddNewChunk(record, proto, qos, host); });
    std::string refusal;
    if (!s.engine->CreateLiveStatsMemory(kLiveStatsName, &refusal) && !refusal.empty()) {
        std::fprintf(stderr, "KorvelantClient: %s\n", refusal.c_str());
        s.startNotices.push_back(refusal);
    }
}

void StartConsole(ClientStartup& s) {
    s.writer = std::make_unique<ConsoleWriter>(1);
    s.writer->setCycleLimit(s.params.Cycles);
    s.console = std::make_unique<ConsoleSession>(*s.engine, *s.writer, UnitIndexFromSettings(s.settings));
    s.signalWatch = std::make_unique<ConsoleSignals>();
    ConsoleSession* console = s.console.get();
    QObject::connect(s.signalWatch.get(), &ConsoleSignals::received, console, &ConsoleSession::handleSignal);
    QObject::connect(console, &ConsoleSession::finished, console, [](int code) {
        RedirectOutputToNull();
        QTimer::singleShot(kExitGraceMs, QCoreApplication::instance(),
                           [code] { QCoreApplication::exit(code); });
    });
}

// What start-up found damaged goes into the log (console mode: its output) once that can show it; the
// results file is checked here too, so that a repair is told there and every record is found by the
// first report.
void ReportDamage(ClientStartup& s) {
    for (const auto& text : s.startNotices)
        s.engine->ReportStatus(StatusCode::PlainText, QString::fromStdString(text));
    s.database->CheckFile();
}

void KeepAwakeWhileTesting(ClientStartup& s) {
    if (!s.settings.FNoSleep) return;
    QTimer::singleShot(100, QCoreApplication::instance(), [] { KeepAwake(true); });
}

void StartScheduler(ClientStartup& s) {
    ScheduledTasks::Wiring w;
    w.engine = s.engine.get();
    w.database = s.database.get();
    w.dataFolder = s.dataFolder;
    const TaskReportSettings reports = ReportSettingsFromClientSettings(s.settings);
    w.reportSettings = [reports] { return reports; };
    // Console mode goes on with its own cycles once a run and its report are over.
    ConsoleSession* console = s.console.get();
    if (console != nullptr) w.runOver = [console] { console->resumeAfterRun(); };
#if KV_WITH_WINDOWS
    // The window's runs go through its controls, its settings page decides the reports, its list shows the
    // rows.
    if (s.windowParts && s.windowParts->pages != nullptr) {
        WindowPages* pages = s.windowParts->pages;
        w.host = pages->RunHost();
        w.list = pages->TaskList();
        w.reportSettings = [pages] { return pages->ReportSettings(); };
    }
#endif
    s.tasks = std::make_unique<ScheduledTasks>(w);
    ScheduledTasks* tasks = s.tasks.get();
    if (console != nullptr) console->setSessionHeldElsewhere([tasks] { return tasks->runInProgress(); });
}

void StartWork(ClientStartup& s) {
    s.console->start(s.stress);
}

#if KV_WITH_WINDOWS
// The style is in place before the window is made; the window follows later changes.
void FollowAppearance(ClientStartup& s) {
    s.appearance = std::make_unique<AppearanceObserver>(MakeDesktopAppearanceSource());
    s.appearance->Start();
    // Without the desktop's notification service, task notifications become tray balloons.
    UseTrayNotifications();
}

// SIGINT, SIGTERM and SIGHUP close the window as the user would, with its shut-down steps; one that comes
// while the closing window's message waits confirms the message.
void CloseOnSignals(ClientStartup& s) {
    s.signalWatch = std::make_unique<ConsoleSignals>();
    ClientWindow* window = s.windowParts->window.get();
    QObject::connect(s.signalWatch.get(), &ConsoleSignals::received, window, [window](int) {
        if (!window->CloseMessage()) window->close();
    });
}
#endif

}  // namespace

ClientStartup::ClientStartup() = default;
ClientStartup::~ClientStartup() {
    // Session and scheduler first (they borrow the engine and the writer), then the engine's threads.
    tasks.reset();
    console.reset();
    windowParts.reset();
    if (engine) engine->stop();
    engine.reset();
}

std::vector<ClientStartupStep> ClientStartupSteps() {
    return {PrepareProcess, ReadStartWords,   RefuseUntrustedDataFolder,
            LoadSettings,   ApplyCommandLine, RequireConsoleMode,
            OpenDatabase,   CreateEngine,     StartConsole,
            ReportDamage,   StartScheduler,   KeepAwakeWhileTesting,
            StartWork};
}

#if KV_WITH_WINDOWS
std::vector<ClientStartupStep> ClientWindowStartupSteps() {
    std::vector<ClientStartupStep> steps = {PrepareProcess, ReadStartWords,   RefuseUntrustedDataFolder,
                                            LoadSettings,   ApplyCommandLine, OpenDatabase,
                                            CreateEngine,   FollowAppearance};
    for (auto& step : ClientWindowSteps()) steps.push_back(std::move(step));
    steps.push_back(CloseOnSignals);
    steps.push_back(StartScheduler);
    steps.push_back(ReportDamage);
    steps.push_back(ShowClientWindow);
    return steps;
}
#endif

bool WantsConsoleMode(const ArgList& args) {
    if (HasStartWord(args, "debug")) return false;
    StartParams params;
    return ParseStartParams(args, params) && params.ConsoleMode;
}

bool AsksConsoleWithoutHost(const ArgList& args) {
    if (HasStartWord(args, "debug") || !HasFlagSwitch(args, 'w')) return false;
    StartParams params;
    return !ParseStartParams(args, params);
}

int RunClient(int argc, char** argv) {
    ArgList raw;
    for (int i = 1; i < argc; ++i) raw.emplace_back(argv[i]);
    // Qt's own event dispatcher wakes faster than the glib one; the control connection's round trip is
    // measured through it. Set before any thread exists, and only when the user has not chosen.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
    // Asked before anything is built: these need neither a display nor the settings.
    switch (FindInfoSwitch(argc, argv)) {
        case InfoSwitch::Help:
            std::fputs(ClientHelpText().c_str(), stdout);
            return 0;
        case InfoSwitch::Version:
            std::fputs(ClientVersionText().c_str(), stdout);
            return 0;
        case InfoSwitch::None:
            break;
    }
    const ArgList args = WithoutToolkitOptions(raw);
    // A script that asked for console mode must not get a window, nor hang where there is no display.
    if (AsksConsoleWithoutHost(args)) {
        std::fputs(kNoWindowText, stderr);
        return kExitNoWindow;
    }
    const bool console = WantsConsoleMode(args);
#if KV_WITH_WINDOWS
    // The toolkit would abort the process for want of a display; say what works instead.
    if (!console && !HasDisplay(argc, argv)) {
        std::fputs(kClientNoDisplayText, stderr);
        return kExitNoWindow;
    }
    std::unique_ptr<QCoreApplication> app;
    if (console)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else {
        app = std::make_unique<QApplication>(argc, argv);
        UseAppIcon(AppIconKind::Client);
    }
    const auto steps = console ? ClientStartupSteps() : ClientWindowStartupSteps();
#else
    if (!console) {
        std::fputs(kNoWindowsBuildText, stderr);
        return kExitNoWindow;
    }
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    const auto steps = ClientStartupSteps();
#endif
    ClientStartup s;
    s.args = args;
    for (const auto& step : steps) {
        step(s);
        if (s.stop) return s.exitCode;
    }
    const int code = app->exec();
    return s.console && s.console->isFinished() ? s.console->exitCode() : code;
}

}  // namespace kv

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

namespace kv {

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
    if (s.tellRefusal) s.tellRefusal(problem);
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

// What start-up found damaged goes into the log (console mode: its output) once that can show it; the
// results file is checked here too, so that a repair is told there and every record is found by the
// first report.
void ReportDamage(ClientStartup& s) {
    for (const auto& text : s.startNotices)
        s.engine->ReportStatus(StatusCode::PlainText, QString::fromStdString(text));
    s.database->CheckFile();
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
    if (s.wireTasks) s.wireTasks(w);
    s.tasks = std::make_unique<ScheduledTasks>(w);
    ScheduledTasks* tasks = s.tasks.get();
    if (console != nullptr) console->setSessionHeldElsewhere([tasks] { return tasks->runInProgress(); });
}

namespace {

// Lets the event loop hand the last frames to the kernel before the program ends.
constexpr int kExitGraceMs = 150;

void RequireConsoleMode(ClientStartup& s) {
    if (s.consoleMode) return;
    std::fputs(kClientNoHostText, stderr);
    s.exitCode = kExitNoWindow;
    s.stop = true;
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

void KeepAwakeWhileTesting(ClientStartup& s) {
    if (!s.settings.FNoSleep) return;
    QTimer::singleShot(100, QCoreApplication::instance(), [] { KeepAwake(true); });
}

void StartWork(ClientStartup& s) {
    s.console->start(s.stress);
}

}  // namespace

ClientStartup::ClientStartup() = default;
ClientStartup::~ClientStartup() {
    // Session and scheduler first (they borrow the engine and the writer), then the engine's threads.
    tasks.reset();
    console.reset();
    frontEnd.reset();
    if (engine) engine->stop();
    engine.reset();
}

std::vector<ClientStartupStep> ConsoleStartupSteps() {
    return {PrepareProcess, ReadStartWords,   RefuseUntrustedDataFolder,
            LoadSettings,   ApplyCommandLine, RequireConsoleMode,
            OpenDatabase,   CreateEngine,     StartConsole,
            ReportDamage,   StartScheduler,   KeepAwakeWhileTesting,
            StartWork};
}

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

ArgList ClientArguments(int argc, const char* const* argv) {
    ArgList raw;
    for (int i = 1; i < argc; ++i) raw.emplace_back(argv[i]);
    return WithoutToolkitOptions(raw);
}

void PrepareClientApplication() {
    // Qt's own event dispatcher wakes faster than the glib one; the control connection's round trip is
    // measured through it. Set before any thread exists, and only when the user has not chosen.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
}

int RunClientSteps(QCoreApplication& app, const ArgList& args, const std::vector<ClientStartupStep>& steps) {
    ClientStartup s;
    s.args = args;
    for (const auto& step : steps) {
        step(s);
        if (s.stop) return s.exitCode;
    }
    const int code = app.exec();
    return s.console && s.console->isFinished() ? s.console->exitCode() : code;
}

int RunConsoleClient(int& argc, char** argv, const ArgList& args) {
    PrepareClientApplication();
    QCoreApplication app(argc, argv);
    return RunClientSteps(app, args, ConsoleStartupSteps());
}

}  // namespace kv

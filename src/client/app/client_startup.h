// KorvelantClient's start-up: the order in which the program reads its switches and settings, builds
// the engine and the results database, and starts work. Each step is one function over a
// ClientStartup; a front end lists the steps it runs in their order (console mode's are
// ConsoleStartupSteps(), the window's are in client/window_app), so a later piece (a scheduler, the
// window) adds a step without reshuffling the rest. Nothing here knows the window: what a front end
// needs at a shared step it hands in through ClientStartup's hooks.
//
// Main thread only. Errors of a step that must not stop the program (settings, database, live
// statistics) are absorbed there; RunClientSteps returns the process exit code.
#pragma once

#include <QCoreApplication>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/app/client_settings.h"
#include "client/app/client_startup_options.h"
#include "client/app/command_line.h"
#include "client/engine/client_engine.h"
#include "client/tasks/scheduled_tasks.h"

namespace kv {

class ConsoleSession;
class ConsoleSignals;
class ConsoleWriter;
class TDataBase;

// What a front end builds over the engine and owns until the program ends (the window and its parts).
class ClientFrontEnd {
  public:
    virtual ~ClientFrontEnd() = default;
};

struct ClientStartup {
    ArgList args;  // the program's arguments, without its path and the toolkit's own options
    bool debug = false;
    bool dump = false;
    StartParams params;
    bool paramsGiven = false;  // -c named a host
    bool stress = false;
    bool consoleMode = false;
    TClientProgSettings settings;
    std::vector<std::string> startNotices;  // what reading the settings found damaged, for the log
    ClientOptions options;
    std::string dataFolder;  // with a trailing "/"

    std::unique_ptr<TClientEventHandler> engine;
    std::unique_ptr<TDataBase> database;
    std::unique_ptr<ConsoleWriter> writer;
    std::unique_ptr<ConsoleSignals> signalWatch;
    std::unique_ptr<ConsoleSession> console;
    std::unique_ptr<ScheduledTasks> tasks;
    // Released after the scheduler and the console session (which may borrow it), before the engine stops.
    std::unique_ptr<ClientFrontEnd> frontEnd;

    // Besides standard error, how the front end shows a refusal that ends the program (the window: a box).
    std::function<void(const std::string& text)> tellRefusal;
    // The front end's part of the scheduler's wiring (the window: its controls run the tasks, its
    // settings decide the reports, its list shows the rows); empty: the engine's options are driven.
    std::function<void(ScheduledTasks::Wiring& wiring)> wireTasks;

    int exitCode = 0;
    bool stop = false;  // a step decided that the program ends with exitCode now

    ClientStartup();
    ~ClientStartup();
};

using ClientStartupStep = std::function<void(ClientStartup&)>;

// The steps both front ends run; each front end lists them in its own order.
void PrepareProcess(ClientStartup& s);             // SIGPIPE ignored
void ReadStartWords(ClientStartup& s);             // "debug" and "dump"
void RefuseUntrustedDataFolder(ClientStartup& s);  // one others could plant files in ends the program
void LoadSettings(ClientStartup& s);               // the settings file into settings and options
void ApplyCommandLine(ClientStartup& s);           // the switches over them; console mode checks them
void OpenDatabase(ClientStartup& s);
void CreateEngine(ClientStartup& s);    // the engine, its store into the database, the live statistics
void StartScheduler(ClientStartup& s);  // the scheduled tasks over the engine (and wireTasks)
void ReportDamage(ClientStartup& s);    // what start-up found damaged, into the log

// The steps of console mode in order: process set-up, start words, settings, switches, mode check,
// database, engine, console output, start of work.
std::vector<ClientStartupStep> ConsoleStartupSteps();

// Console mode was asked for: -c with a host and -w, without the debug word.
bool WantsConsoleMode(const ArgList& args);
// -w without a host to test (no -c, or -c without a value), without the debug word: an error, not a
// window.
bool AsksConsoleWithoutHost(const ArgList& args);

// The program's arguments without its path and the toolkit's own options.
ArgList ClientArguments(int argc, const char* const* argv);

// What the process settles before its application object exists (no thread runs yet).
void PrepareClientApplication();
// Runs the steps over a fresh ClientStartup, then app's event loop; the process exit code (console
// mode's own when its session finished). app outlives everything the steps built.
int RunClientSteps(QCoreApplication& app, const ArgList& args, const std::vector<ClientStartupStep>& steps);

// Console mode, asked for by args (WantsConsoleMode): its application object, steps and event loop.
// argc and argv are main's, alive until the program ends.
int RunConsoleClient(int& argc, char** argv, const ArgList& args);

}  // namespace kv

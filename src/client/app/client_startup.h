// KorvelantClient's start-up: the order in which the program reads its switches and settings, builds
// the engine and the results database, and starts work. Each step is one function over a
// ClientStartup, run in the order of ClientStartupSteps(), so a later piece (a scheduler, the window)
// adds a step without reshuffling the rest.
//
// Main thread only. Errors of a step that must not stop the program (settings, database, live
// statistics) are absorbed there; RunClient returns the process exit code.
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

namespace kv {

class ConsoleSession;
class ConsoleSignals;
class ConsoleWriter;
class TDataBase;
class ScheduledTasks;
class AppearanceObserver;
struct ClientWindowParts;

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
    std::unique_ptr<AppearanceObserver> appearance;  // the window's
    std::unique_ptr<ClientWindowParts> windowParts;

    int exitCode = 0;
    bool stop = false;  // a step decided that the program ends with exitCode now

    ClientStartup();
    ~ClientStartup();
};

using ClientStartupStep = std::function<void(ClientStartup&)>;

// The steps of console mode in order: process set-up, start words, settings, switches, mode check,
// database, engine, console output, start of work.
std::vector<ClientStartupStep> ClientStartupSteps();
// The steps of the windowed client: the same set-up, then the window over the engine and the scheduler.
// Not in a build without windows.
std::vector<ClientStartupStep> ClientWindowStartupSteps();

// Console mode was asked for: -c with a host and -w, without the debug word.
bool WantsConsoleMode(const ArgList& args);
// -w without a host to test (no -c, or -c without a value), without the debug word: an error, not a
// window.
bool AsksConsoleWithoutHost(const ArgList& args);

// The whole program: builds the application object (a widget application for the window), runs the
// steps and the event loop. A build without windows refuses anything but console mode (exit 2).
int RunClient(int argc, char** argv);

}  // namespace kv

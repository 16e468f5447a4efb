// The windowed client's start-up and shut-down steps, over the steps both front ends share
// (client/app): the desktop's appearance is followed, the window is built, the settings go into its
// controls and take effect through their handlers, the switches go over them, and work starts as they
// ask; a refusal at start-up is shown in a box too, and SIGINT, SIGTERM and SIGHUP close the window as
// the user would. Closing the window saves the settings (a failed write is shown in the window's log,
// the other steps still run and the program ends with kSettingsNotSavedExit), stops the session and its
// threads, removes the live statistics, keeps the window's place, and ends the event loop with 0. Main
// thread only.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "client/app/client_startup.h"
#include "client/window_app/client_window_settings.h"

class QTimer;

namespace kv {

class AppearanceObserver;
class ClientWindow;
class SettingsHandlers;
class StressMode;
class TNetUpdater;
class TimeChangeWatch;
class WindowPages;
class WindowSession;

inline constexpr int kSettingsNotSavedExit = 1;
inline constexpr const char* kClientFrameFileName = "client_window.ini";  // the window's place
inline constexpr const char* kWelcomeText =
    "Enter the IP address or hostname of the computer running the server application, and click "
    "\"Connect\" to start testing. (Need a quick WAN test? Press F5 for public servers.)\r\n";

// The front end the window's steps build (ClientStartup::frontEnd).
struct ClientWindowParts : ClientFrontEnd {
    std::unique_ptr<AppearanceObserver> appearance;  // outlives the window, which follows it
    std::unique_ptr<TNetUpdater> updater;            // outlives the window's update controller
    std::unique_ptr<ClientWindow> window;
    WindowSession* session = nullptr;  // owned by the window
    WindowPages* pages = nullptr;      // owned by the window: chart, results, reports, schedule, runs
    SettingsHandlers* handlers = nullptr;
    QTimer* tmStress = nullptr;
    std::unique_ptr<StressMode> stress;
    DialogFolders folders;
    QString framePath;
    int stressIntervalMs = 1000;
    ~ClientWindowParts() override;
};

// The steps of the windowed client in order: the shared set-up, database and engine, then the window
// over them, the scheduler over its controls, and the window shown at the end.
std::vector<ClientStartupStep> ClientWindowStartupSteps();

// The shut-down steps; run once, by the window's close.
void ShutDownWindow(ClientStartup& s);

// The window, asked for by args (not console mode, a display there): its widget application, steps and
// event loop. argc and argv are main's, alive until the program ends.
int RunWindowClient(int& argc, char** argv, const ArgList& args);

}  // namespace kv

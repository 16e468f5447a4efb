#include "server/gui/visible_main.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <exception>

#include "common/app_folders.h"
#include "common/power/keep_awake.h"
#include "common/socket_utils.h"
#include "desktop/appearance_observer.h"
#include "server/gui/server_args.h"
#include "server/gui/server_settings.h"
#include "server/gui/visible_instance.h"

namespace kv {
namespace {

int gSignalPipe[2] = {-1, -1};

void OnCloseSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

// Turns the close signals into a close of the window on the main thread.
void WatchCloseSignals(QObject* owner, QWidget& window) {
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [&window] {
        char buffer[16];
        while (::read(gSignalPipe[0], buffer, sizeof buffer) > 0) {
        }
        window.close();
    });
}

}  // namespace

int RunVisibleInstance(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    SetMaxThreadPriority();  // where the system allows it; a refusal changes nothing
    const std::vector<std::string> args = ArgumentList(argc, argv);
    // The style is in place before the window is made; the window follows later changes.
    AppearanceObserver appearance(MakeDesktopAppearanceSource());
    appearance.Start();

    VisibleInstance::Options options;
    options.debug = HasBareWord(args, "debug");
    options.settingsPath = ServerSettingsPath();
    options.framePath = GetAppDataFolder(true) + kServerFrameFileName;
    options.exePath = OwnExecutablePath();
    try {
        options.version = GetAppVersion();
    } catch (const std::exception&) {
        // A build without a version shows an empty one.
    }
    options.keepAwake = [](bool on) { KeepAwake(on); };
    VisibleInstance instance(std::move(options));
    WatchCloseSignals(&app, instance.Window());
    instance.Start();
    return app.exec();
}

}  // namespace kv

#include "server/gui/visible_main.h"

#include <signal.h>

#include <QApplication>
#include <QSocketNotifier>
#include <exception>
#include <optional>

#include "common/app_folders.h"
#include "common/power/keep_awake.h"
#include "common/signal_pipe.h"
#include "common/socket_utils.h"
#include "desktop/app_icon.h"
#include "desktop/appearance_observer.h"
#include "server/gui/server_args.h"
#include "server/gui/server_settings.h"
#include "server/gui/visible_instance.h"

namespace kv {
namespace {

// Turns the close signals into a close of the window on the main thread.
void WatchCloseSignals(SignalPipe& pipe, QObject* owner, QWidget& window) {
    if (!pipe.installed()) return;
    auto* notifier = new QSocketNotifier(pipe.fd(), QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [&pipe, &window] {
        pipe.TakeLast();
        window.close();
    });
}

}  // namespace

int RunVisibleInstance(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // Outlives the application and so the notifier the application owns.
    std::optional<SignalPipe> closeSignals;
    QApplication app(argc, argv);
    UseAppIcon(AppIconKind::Server);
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
    closeSignals.emplace({SIGTERM, SIGINT, SIGHUP});
    WatchCloseSignals(*closeSignals, &app, instance.Window());
    instance.Start();
    return app.exec();
}

}  // namespace kv

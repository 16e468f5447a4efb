// KorvelantClient: with -c HOST -w it runs in console mode, under a plain event loop and without any
// window; otherwise it is the window. A build without windows has only console mode and says so when
// asked for the window. -h and -V are answered before either, and so is -w without a host.
#include <cstdio>

#include "client/app/client_startup.h"
#include "client/app/client_usage.h"
#include "client/console/console_session.h"
#include "common/program_switches.h"
#if KV_WITH_WINDOWS
#include "client/window_app/client_window_start.h"
#endif

namespace {

#if !KV_WITH_WINDOWS
int RefuseWindow() {
    std::fputs(
        "KorvelantClient: this build has no windows; run console mode.\n"
        "  KorvelantClient -c HOST -w [-p PORT] [-r tu|t|u] [-q 0..6] [-l RATE] [-x CYCLES] [-s]\n",
        stderr);
    return kv::kExitNoWindow;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // Asked before anything is built: these need neither a display nor the settings.
    switch (kv::FindInfoSwitch(argc, argv)) {
        case kv::InfoSwitch::Help:
            std::fputs(kv::ClientHelpText().c_str(), stdout);
            return 0;
        case kv::InfoSwitch::Version:
            std::fputs(kv::ClientVersionText().c_str(), stdout);
            return 0;
        case kv::InfoSwitch::None:
            break;
    }
    const kv::ArgList args = kv::ClientArguments(argc, argv);
    // A script that asked for console mode must not get a window, nor hang where there is no display.
    if (kv::AsksConsoleWithoutHost(args)) {
        std::fputs(kv::kClientNoHostText, stderr);
        return kv::kExitNoWindow;
    }
    if (kv::WantsConsoleMode(args)) return kv::RunConsoleClient(argc, argv, args);
#if KV_WITH_WINDOWS
    // The toolkit would abort the process for want of a display; say what works instead.
    if (!kv::HasDisplay(argc, argv)) {
        std::fputs(kv::kClientNoDisplayText, stderr);
        return kv::kExitNoWindow;
    }
    return kv::RunWindowClient(argc, argv, args);
#else
    return RefuseWindow();
#endif
}

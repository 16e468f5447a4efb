// KorvelantServer: with the bare word "service" (any case) it is the headless service instance, which
// creates no Qt object; otherwise it is the visible instance. A build without windows has only the
// service instance and says so when asked for the window. -h and -V are answered before either.
#include <cstdio>

#include "common/program_switches.h"
#if KV_WITH_WINDOWS
#include "server/gui/visible_main.h"
#endif
#include "server/service/server_usage.h"
#include "server/service/service_main.h"

namespace {

constexpr int kExitNoWindow = 2;

#if !KV_WITH_WINDOWS
int RefuseWindow() {
    std::fputs(
        "KorvelantServer: this build has no windows; run the service instance.\n"
        "  KorvelantServer PORT service [debug] maxcli<N>\n",
        stderr);
    return kExitNoWindow;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    switch (kv::FindInfoSwitch(argc, argv)) {
        case kv::InfoSwitch::Help:
            std::fputs(kv::ServerHelpText().c_str(), stdout);
            return 0;
        case kv::InfoSwitch::Version:
            std::fputs(kv::ServerVersionText().c_str(), stdout);
            return 0;
        case kv::InfoSwitch::None:
            break;
    }
    if (kv::HasServiceSwitch(argc, argv)) return kv::RunServiceInstance(argc, argv);
#if KV_WITH_WINDOWS
    // The toolkit would abort the process for want of a display; say what works instead.
    if (!kv::HasDisplay(argc, argv)) {
        std::fputs(kv::kServerNoDisplayText, stderr);
        return kExitNoWindow;
    }
    return kv::RunVisibleInstance(argc, argv);
#else
    return RefuseWindow();
#endif
}

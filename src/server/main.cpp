// KorvelantServer: with the bare word "service" (any case) it is the headless service instance, which
// creates no Qt object; otherwise it is the visible instance. A build without windows has only the
// service instance and says so when asked for the window.
#if KV_WITH_WINDOWS
#include "server/gui/visible_main.h"
#else
#include <cstdio>
#endif
#include "server/service/service_main.h"

namespace {

#if !KV_WITH_WINDOWS
constexpr int kExitNoWindows = 2;

int RefuseWindow() {
    std::fputs(
        "KorvelantServer: this build has no windows; run the service instance.\n"
        "  KorvelantServer PORT service [debug] maxcli<N>\n",
        stderr);
    return kExitNoWindows;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (kv::HasServiceSwitch(argc, argv)) return kv::RunServiceInstance(argc, argv);
#if KV_WITH_WINDOWS
    return kv::RunVisibleInstance(argc, argv);
#else
    return RefuseWindow();
#endif
}

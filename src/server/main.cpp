// KorvelantServer: with the bare word "service" (any case) it is the headless service instance, which
// creates no Qt object; otherwise it is the visible instance.
#include <cstdio>

#include "server/service/service_main.h"

int main(int argc, char** argv) {
    if (kv::HasServiceSwitch(argc, argv)) return kv::RunServiceInstance(argc, argv);
    std::fprintf(stderr,
                 "KorvelantServer: the server window is not available in this build.\n"
                 "Run the headless server with: KorvelantServer PORT service [debug] maxcli<N>\n");
    return 2;
}

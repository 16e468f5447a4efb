// KorvelantServer: with the bare word "service" (any case) it is the headless service instance, which
// creates no Qt object; otherwise it is the visible instance.
#include "server/gui/visible_main.h"
#include "server/service/service_main.h"

int main(int argc, char** argv) {
    if (kv::HasServiceSwitch(argc, argv)) return kv::RunServiceInstance(argc, argv);
    return kv::RunVisibleInstance(argc, argv);
}

#include "server/service/service_main.h"

#include <strings.h>

namespace kv {

bool HasServiceSwitch(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (strcasecmp(argv[i], "service") == 0) return true;
    return false;
}

int RunServiceInstance(int, char**) { return 2; }

}  // namespace kv

// KorvelantClient: the network test client: the window, or console mode with -c HOST -w.
#include "client/app/client_startup.h"

int main(int argc, char** argv) {
    return kv::RunClient(argc, argv);
}

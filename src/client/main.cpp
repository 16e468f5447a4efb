// KorvelantClient: the network test client. Console mode only for now (-c HOST -w ...).
#include "client/app/client_startup.h"

int main(int argc, char** argv) {
    return kv::RunClient(argc, argv);
}

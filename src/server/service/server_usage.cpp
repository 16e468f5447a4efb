/*
 * Builds the text printed for help and version, and the one line for a window asked for without a
 * display. The help text is a fixed block with the user guide's path appended, computed afresh on
 * each call.
 */
#include "server/service/server_usage.h"

#include "common/app_folders.h"

#ifndef KV_APP_VERSION
#define KV_APP_VERSION ""
#endif

namespace kv {

namespace {

// One literal made of adjacent strings joined at compile time. Every line, the last included, ends
// in its own newline, so the guide line can be appended with no separator.
const char kHelpText[] =
    "Usage: KorvelantServer [debug]\n"
    "       KorvelantServer PORT service [debug] maxcli<N>\n"
    "       KorvelantServer -h | --help | -V | --version\n"
    "Network throughput and latency test server for KorvelantClient, on one port over TCP and UDP, IPv4\n"
    "and IPv6. Without service it opens its window (port, client limit, connected clients, log) and\n"
    "starts and supervises the service instance that serves. With service it is that instance alone,\n"
    "headless, printing its log lines to standard output: the way to serve without a display.\n"
    "\n"
    "  PORT       the port to serve on, 1 to 65535 (the clients' default is 32500); the first argument\n"
    "  service    run headless as the service instance\n"
    "  maxcli<N>  serve up to N clients at once (maxcli5); without it every client is refused\n"
    "  debug      debug lines in the log\n"
    "  -h, --help     this text\n"
    "  -V, --version  the version\n"
    "The words match in either case. The service exits 2 when PORT is not a port number; it runs until\n"
    "it is ended by a signal (SIGTERM, SIGINT) or, when the window started it, with the window.\n"
    "Files: ~/.local/share/Korvelant/server_opt.txt (the window's settings);\n"
    "/etc/default/korvelant-server (port and limit of the system service korvelant-server.service).\n"
    "See KorvelantServer(1).\n";

}  // namespace

std::string ServerHelpText() {
    // The parentheses make the right side a std::string before it meets the char array. Without
    // them, kHelpText + "User guide (F1): " would be an addition of two pointers and would not
    // compile.
    return kHelpText + ("User guide (F1): " + HelpDocumentPath() + "\n");
}

const char kServerNoDisplayText[] =
    "KorvelantServer: no display; to serve without one run: KorvelantServer PORT service maxcli<N>\n";

std::string ServerVersionText() {
    // Wrapping the prefix in std::string lets the KV_APP_VERSION literal and the newline append to
    // it.
    return std::string("KorvelantServer ") + KV_APP_VERSION + "\n";
}

}  // namespace kv

/*
 * Holds the fixed texts the client prints about its command line and builds the few that need a
 * value at run time: the help text with the user guide's path, the version line and the
 * unknown-switch message. The console usage line is shared by the unknown-switch message and
 * matches the help's second usage line.
 */
#include "client/app/client_usage.h"

#include "common/app_folders.h"

namespace kv {

namespace {

// ClientHelpText prints this with one more line appended; every line here ends in \n, so that
// added line starts on its own.
const char kHelpText[] =
    "Usage: KorvelantClient [-c HOST [-p PORT] [-r tu|t|u] [-q 0..6] [-l RATE]] [-s] [debug] [dump]\n"
    "       KorvelantClient -c HOST -w [-p PORT] [-r tu|t|u] [-q 0..6] [-l RATE] [-x CYCLES] [-s]\n"
    "       KorvelantClient -h | --help | -V | --version\n"
    "Network throughput and latency test client: TCP and UDP throughput both ways, UDP loss and jitter,\n"
    "and the round trip to a KorvelantServer. Without -w it opens its window, set to test HOST when -c\n"
    "names one; with -c HOST -w it runs in console mode, without a window.\n"
    "\n"
    "  -c HOST    the server's host name or address; the switches below count only with it\n"
    "  -p PORT    the server's port, 1 to 65534 (default 32500)\n"
    "  -r tu|t|u  TCP and UDP (default), TCP only, or UDP only\n"
    "  -q 0..6    traffic class: 0 Best Effort (default), 1 Background, 2 Excellent Effort,\n"
    "             3 AudioVideo, 4 Voice, 5 Control, 6 User-defined\n"
    "  -l RATE    rate limit in Mbit/s, 1 to 20000; 0 or none given: no limit\n"
    "  -w         console mode: one line per event and per cycle, then exit\n"
    "  -x CYCLES  test cycles in console mode, from 1 up (default 10)\n"
    "  -s         stress mode: connect for 5 to 64 s, disconnect for 3 s, again and again\n"
    "             (without -c: with the host and port last saved by the window)\n"
    "  debug      trace lines of every step in the log; no switch is applied\n"
    "  dump       the developers' dump hook (no output in this build)\n"
    "  -h, --help     this text\n"
    "  -V, --version  the version\n"
    "Letters match in either case; a value follows its letter, after \":\" or as the next argument\n"
    "(-p5000, -p:5000, -p 5000); debug and dump are also taken as /debug and /dump.\n"
    "\n"
    "Console mode exits 0 after its cycles, 1 when the session stopped on an error, 2 on an unknown\n"
    "switch or a bad switch value, 3 when standard output went away, 4 when a cycle could not be stored,\n"
    "130 on Ctrl+C and 143 on SIGTERM or SIGHUP.\n"
    "Files: ~/.local/share/Korvelant/ (results, settings, tasks). See KorvelantClient(1).\n";

}  // namespace

std::string ClientHelpText() {
    // The parentheses make the right side a std::string first; kHelpText plus a string literal
    // alone would be pointer arithmetic, not concatenation.
    return kHelpText + ("User guide (F1): " + HelpDocumentPath() + "\n");
}

const char kClientConsoleUsage[] =
    "Usage: KorvelantClient -c HOST -w [-p PORT] [-r tu|t|u] [-q 0..6] [-l RATE] [-x CYCLES] [-s]\n";

const char kClientNoDisplayText[] =
    "KorvelantClient: no display; to test without one run: KorvelantClient -c HOST -w\n";

// Its second line repeats the console usage, indented and without the Usage: word.
const char kClientNoHostText[] =
    "KorvelantClient: console mode needs a host.\n"
    "  KorvelantClient -c HOST -w [-p PORT] [-r tu|t|u] [-q 0..6] [-l RATE] [-x CYCLES] [-s]\n";

std::string ClientVersionText() {
    // The version comes from GetAppVersion() at each call.
    return "KorvelantClient " + GetAppVersion() + "\n";
}

std::string UnknownSwitchText(const std::string& argument) {
    // The argument is shown exactly as typed, so -SW keeps its case.
    return "KorvelantClient: unknown switch " + argument + "\n" + kClientConsoleUsage;
}

}  // namespace kv

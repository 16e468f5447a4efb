// What KorvelantClient says about itself on its command line: the usage that -h prints, the version
// that -V prints, and the texts for a command line it cannot run. The switches are listed as the manual
// page KorvelantClient(1) has them.
#pragma once

#include <optional>
#include <string>

#include "client/app/command_line.h"

namespace kv {

// -h and --help: the whole usage, for standard output, ending with where the user guide lies.
std::string ClientHelpText();
// The console form's usage line, after "unknown switch": "Usage: KorvelantClient -c HOST -w ...\n".
extern const char kClientConsoleUsage[];
// No display for the window: one line naming the console form.
extern const char kClientNoDisplayText[];
// -w without a host to test: what is missing, and the console form.
extern const char kClientNoHostText[];

// -V and --version: "KorvelantClient 1.0.0\n".
std::string ClientVersionText();

// "KorvelantClient: unknown switch -z\n" and the console usage line.
std::string UnknownSwitchText(const std::string& argument);

}  // namespace kv

// What KorvelantServer says about itself on its command line: the usage that -h prints, the version that
// -V prints, and the line for a window asked for where there is no display. The words are listed as the
// manual page KorvelantServer(1) has them. No Qt.
#pragma once

#include <string>

namespace kv {

// -h and --help: the whole usage, for standard output, ending with where the user guide lies.
std::string ServerHelpText();
// No display for the window: one line naming the headless form.
extern const char kServerNoDisplayText[];

// -V and --version: "KorvelantServer 1.0.0\n".
std::string ServerVersionText();

}  // namespace kv

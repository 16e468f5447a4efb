// Entry of KorvelantServer's visible instance (the command line holds no bare word `service`).
#pragma once

namespace kv {

// Runs the window and the supervision of the service instance until the window is closed (also on
// SIGTERM, SIGINT or SIGHUP, which close it as the user would). Returns the process's exit code.
int RunVisibleInstance(int argc, char** argv);

}  // namespace kv

// Entry of the service instance: `KorvelantServer PORT service [debug] maxcli<N>`.
#pragma once

namespace kv {

// True when an argument after the program name is the bare word "service", any case (a leading dash
// or slash does not count).
bool HasServiceSwitch(int argc, char** argv);

// Runs the service instance until the process is ended (parent gone, signal, crash handler). Returns the
// exit code only when start-up fails: 2 for a bad port argument.
int RunServiceInstance(int argc, char** argv);

}  // namespace kv

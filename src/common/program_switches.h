// What every program answers before it builds anything: -h/--help, -V/--version, and whether a window
// can be shown at all. No Qt: these are asked before any application object exists, since the toolkit
// aborts the process when it finds no display.
#pragma once

namespace kv {

enum class InfoSwitch { None, Help, Version };

// The first of -h, --help, -V and --version among the arguments after the program's path; None when
// there is none.
InfoSwitch FindInfoSwitch(int argc, const char* const* argv);

// A window can be tried: the environment names a display (WAYLAND_DISPLAY, DISPLAY) or the user chose
// the toolkit's platform himself (QT_QPA_PLATFORM, or the toolkit's -platform option), which the
// toolkit then answers for.
bool HasDisplay(int argc, const char* const* argv);

}  // namespace kv

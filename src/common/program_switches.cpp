/*
 * Scans argv and the environment for what a program must know before it starts its toolkit:
 * whether an information switch was given, and whether a window can be tried.
 */
#include "common/program_switches.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace kv {
namespace {

// A variable set to the empty string counts as unset.
bool IsSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

bool Is(const char* arg, const char* text) {
    return std::strcmp(arg, text) == 0;
}

bool NamesPlatform(const char* arg) {
    for (const char* option : {"-platform", "--platform"}) {
        const std::size_t n = std::strlen(option);
        // Matches the option alone or followed by =value, so -platformx does not count; the
        // single-dash and double-dash spellings are both accepted.
        if (std::strncmp(arg, option, n) == 0 && (arg[n] == '\0' || arg[n] == '=')) return true;
    }
    return false;
}

}  // namespace

InfoSwitch FindInfoSwitch(int argc, const char* const* argv) {
    // Starts at 1 to skip the program's path. Arguments are compared whole and case-sensitively.
    for (int i = 1; i < argc; ++i) {
        if (Is(argv[i], "-h") || Is(argv[i], "--help")) return InfoSwitch::Help;
        if (Is(argv[i], "-V") || Is(argv[i], "--version")) return InfoSwitch::Version;
    }
    return InfoSwitch::None;
}

bool HasDisplay(int argc, const char* const* argv) {
    if (IsSet("WAYLAND_DISPLAY") || IsSet("DISPLAY") || IsSet("QT_QPA_PLATFORM")) return true;
    for (int i = 1; i < argc; ++i)
        if (NamesPlatform(argv[i])) return true;
    return false;
}

}  // namespace kv

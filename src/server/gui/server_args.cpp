/*
 * Compares command-line words without regard to ASCII case, copies argv into strings, and builds
 * the argument list for the service instance.
 */
#include "server/gui/server_args.h"

#include <algorithm>

namespace kv {
namespace {

char LowerAscii(char c) {
    // Only A to Z are changed, so bytes outside ASCII compare exactly.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

}  // namespace

bool HasBareWord(const std::vector<std::string>& argv, std::string_view word) {
    // Element 0 is the program name, so a list of size 0 or 1 never matches.
    return argv.size() > 1 && std::any_of(argv.begin() + 1, argv.end(), [&](const std::string& arg) {
               return EqualsIgnoringCase(arg, word);
           });
}

std::vector<std::string> ArgumentList(int argc, char** argv) {
    std::vector<std::string> list;
    // Copying stops at argc or at the first null entry, whichever comes first.
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) list.emplace_back(argv[i]);
    return list;
}

std::vector<std::string> BuildServiceArguments(std::uint16_t port, std::int32_t clientLimit, bool debug) {
    // The port comes first, then "service", then "debug" only when asked, then "maxcli" with the
    // limit appended, as in "maxcli5".
    std::vector<std::string> args{std::to_string(port), "service"};
    if (debug) args.emplace_back("debug");
    args.push_back("maxcli" + std::to_string(clientLimit));
    return args;
}

}  // namespace kv

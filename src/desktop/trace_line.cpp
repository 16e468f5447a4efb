#include "desktop/trace_line.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace kv {

bool TraceEnabled(const char* envName) {
    // Read once per name: a program's trace does not switch on or off while it runs.
    static std::map<std::string, bool> known;
    const auto it = known.find(envName);
    if (it != known.end()) return it->second;
    const char* value = std::getenv(envName);
    return known[envName] = value != nullptr && *value != '\0';
}

void WriteTraceLine(const char* envName, std::string_view tag, std::string_view text) {
    if (!TraceEnabled(envName)) return;
    std::string line(tag);
    line += ' ';
    for (const char c : text) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace kv

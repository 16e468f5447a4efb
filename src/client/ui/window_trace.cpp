#include "client/ui/window_trace.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kv {

bool WindowTraceEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv(kWindowTraceEnv);
        return value != nullptr && *value != '\0';
    }();
    return enabled;
}

void WindowTrace(std::string_view tag, std::string_view text) {
    if (!WindowTraceEnabled()) return;
    std::string line(tag);
    line += ' ';
    for (const char c : text) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace kv

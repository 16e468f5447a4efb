/*
 * Forwards the window-trace check and trace lines to the shared trace helpers, keyed by
 * KV_CLIENT_WINDOW_TRACE.
 */
#include "client/ui/window_trace.h"

#include "desktop/trace_line.h"

namespace kv {

bool WindowTraceEnabled() {
    return TraceEnabled(kWindowTraceEnv);
}

void WindowTrace(std::string_view tag, std::string_view text) {
    WriteTraceLine(kWindowTraceEnv, tag, text);
}

}  // namespace kv

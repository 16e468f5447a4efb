/*
 * Ties the shared trace helpers to the server window's environment variable.
 */
#include "server/gui/gui_trace.h"

#include "desktop/trace_line.h"

namespace kv {

bool GuiTraceEnabled() {
    return TraceEnabled(kGuiTraceEnv);
}

void GuiTrace(std::string_view tag, std::string_view text) {
    WriteTraceLine(kGuiTraceEnv, tag, text);
}

}  // namespace kv

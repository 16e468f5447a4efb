// A trace of what the server window shows, for tests that drive the real program: when the environment
// variable KV_SERVER_GUI_TRACE is set to a non-empty value at start, every log line, client-row change,
// service launch and the first heartbeat after a launch is also written to standard output as one line.
// Main thread only.
#pragma once

#include <string_view>

namespace kv {

inline constexpr const char* kGuiTraceEnv = "KV_SERVER_GUI_TRACE";

bool GuiTraceEnabled();
// Writes "tag text\n" and flushes, when tracing is on.
void GuiTrace(std::string_view tag, std::string_view text);

}  // namespace kv

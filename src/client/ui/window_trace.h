// A trace of what the client window shows, for tests that drive the real program: when the environment
// variable KV_CLIENT_WINDOW_TRACE is set to a non-empty value at start, the window's showing and closing
// and every log line are also written to standard output, one line each ("tag text"). Main thread only.
#pragma once

#include <string_view>

namespace kv {

inline constexpr const char* kWindowTraceEnv = "KV_CLIENT_WINDOW_TRACE";

bool WindowTraceEnabled();
// Writes "tag text\n" (line breaks inside become blanks) and flushes, when tracing is on.
void WindowTrace(std::string_view tag, std::string_view text);

}  // namespace kv

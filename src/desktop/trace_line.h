// Trace lines for tests that drive a real program: when the environment variable named by the caller is
// set to a non-empty value at the first call, "tag text" lines (line breaks inside become blanks) go to
// standard output, flushed at once. Main thread only.
#pragma once

#include <string_view>

namespace kv {

bool TraceEnabled(const char* envName);
void WriteTraceLine(const char* envName, std::string_view tag, std::string_view text);

}  // namespace kv

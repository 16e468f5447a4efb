// The system's text for an errno value, as strerror gives it, but safe on any thread: strerror may hand
// back a buffer another thread's call overwrites, so this copies the text out of a buffer of our own.
#pragma once

#include <string>

namespace kv {

// "No such file or directory" for ENOENT; "Unknown error N" for a number the system has no text for.
std::string ErrorText(int errnum);

}  // namespace kv

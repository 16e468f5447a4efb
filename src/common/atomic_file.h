// Writing a file completely or not at all: the content goes to a temporary file beside the target
// (created exclusively, so no link is followed, mode 0600), is flushed to disk and then renamed over the
// target. A failure leaves the target as it was and removes the temporary file. Any thread.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

namespace kv {

// mode: the permissions the finished file gets. Returns "" on success, else the reason.
std::string WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode);

// The whole content of a file, never read through a symbolic link (a link at `path` is an error).
// False when it cannot be read; *missing tells whether it did not exist.
bool ReadWholeFile(const std::string& path, std::string& content, bool* missing = nullptr);

}  // namespace kv

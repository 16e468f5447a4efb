// Writing a file completely or not at all: the content goes to a temporary file beside the target
// (created exclusively, so no link is followed, mode 0600), is flushed to disk and then renamed over the
// target. A failure leaves the target as it was and removes the temporary file. Any thread.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace kv {

// mode: the permissions the finished file gets. Returns "" on success, else the reason.
std::string WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode);

// The same for content made in pieces (a report of millions of lines is never held whole): each piece
// is written as it comes, and the disk is set writing early so that the final flush has little left.
// Destroyed without a successful commit, it removes the temporary file. One thread at a time.
class AtomicFileWriter {
  public:
    explicit AtomicFileWriter(std::string path);  // a failure to create the temporary shows in commit
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // False once anything failed; the rest is then dropped.
    bool write(std::string_view piece);
    // Flushes, sets mode and renames over the target: "" on success, else the reason.
    std::string commit(mode_t mode);

  private:
    std::string path_;
    std::string tmp_;
    UniqueFd fd_;
    std::string error_;
    off_t written_ = 0;
    off_t flushedFrom_ = 0;  // start of the bytes the disk was not yet set writing
};

// The whole content of a file, never read through a symbolic link (a link at `path` is an error).
// False when it cannot be read; *missing tells whether it did not exist.
bool ReadWholeFile(const std::string& path, std::string& content, bool* missing = nullptr);

}  // namespace kv

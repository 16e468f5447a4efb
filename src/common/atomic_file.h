// Writing a file completely or not at all: the content goes to a temporary file beside the target
// (created exclusively, so no link is followed, mode 0600), is flushed to disk and then renamed over the
// target. Every write, the flush and the close are checked before the rename: a failure (a full disk)
// leaves the target as it was and removes the temporary file. Reasons name the target, the file the
// caller knows, never the temporary: "Cannot write PATH: No space left on device". Any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace kv {

// mode: the permissions the finished file gets. Returns "" on success, else the reason; *errorNumber
// gets the errno of the failed step (0 on success).
std::string WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode,
                                int* errorNumber = nullptr);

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
    // The errno of the step that failed; 0 while nothing did.
    int errorNumber() const { return errno_; }

  private:
    void fail(const char* what);  // keeps the first failure, naming the target
    std::string path_;
    std::string tmp_;
    UniqueFd fd_;
    std::string error_;
    int errno_ = 0;
    off_t written_ = 0;
    off_t flushedFrom_ = 0;  // start of the bytes the disk was not yet set writing
};

// The whole content of a file, never read through a symbolic link (a link at `path` is an error).
// False when it cannot be read; *missing tells whether it did not exist.
bool ReadWholeFile(const std::string& path, std::string& content, bool* missing = nullptr);

enum class SmallFileRead { Ok, Missing, Unreadable, NotRegular, TooLarge };

// The content of a regular file of at most maxBytes, links followed. Opened without blocking, so a FIFO
// in its place never hangs the caller, and a device (a link to /dev/zero) is refused before a byte is
// read; a file that grows past maxBytes while it is read is refused too.
SmallFileRead ReadSmallRegularFile(const std::string& path, std::size_t maxBytes, std::string& content);

}  // namespace kv

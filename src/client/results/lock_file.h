// An advisory flock on a lock file shared by the processes of one user. The file is created when
// missing (mode 0600) and never followed through a symbolic link; its content is never used.
// The lock is released when the object is destroyed. Any thread; one object per holder.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "common/unique_fd.h"

namespace kv {

class LockFile {
  public:
    enum class Mode { Shared, Exclusive };

    // Tries without blocking up to `attempts` times with `pauseMs` between tries; stops early when
    // a stop is requested through `cancel`. Null when the file cannot be opened or the lock was not granted.
    static std::unique_ptr<LockFile> Acquire(const std::string& path, Mode mode, int attempts, int pauseMs,
                                             std::stop_token cancel = {});
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

  private:
    explicit LockFile(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace kv

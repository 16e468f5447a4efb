// Sole owner of one file descriptor: closes it exactly once, when the owner is destroyed or given
// another descriptor. Move-only; a moved-from or released owner holds -1 and closes nothing.
// Not synchronised: one thread owns it at a time (others may only shutdown() a socket they can see).
#pragma once

#include <unistd.h>

#include <utility>

namespace kv {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the held descriptor (if any) and takes `fd`. Returns close()'s result for the old one
    // (0 when there was none), for callers that must know whether buffered writes reached the file.
    int reset(int fd = -1) noexcept {
        const int old = std::exchange(fd_, fd);
        return old >= 0 && old != fd ? ::close(old) : 0;
    }

  private:
    int fd_ = -1;
};

}  // namespace kv

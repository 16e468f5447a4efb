// A wake-up another thread can poll for: an eventfd that Signal() makes readable until Clear(). Signal
// is safe from any thread and never blocks; poll fd() for POLLIN.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "common/unique_fd.h"

namespace kv {

class WakeEvent {
  public:
    // Throws std::system_error when no eventfd can be made (no descriptor left).
    WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (!fd_) throw std::system_error(errno, std::generic_category(), "eventfd");
    }

    int fd() const { return fd_.get(); }
    void Signal() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd_.get(), &one, sizeof one);  // fails only when saturated
    }
    void Clear() const {
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(fd_.get(), &value, sizeof value);
    }

  private:
    UniqueFd fd_;
};

}  // namespace kv

// Holds the kernel's receive stamping on for as long as it lives. The kernel turns stamping on for the
// whole system only once some socket asks for it, and then through deferred work: until that work has
// run, and again whenever the last stamped socket on the host closes, what arrives carries no stamp. A
// test that checks stamps keeps one of these alive and waits for active() first; its UDP socket on
// loopback sends itself a datagram until one comes back stamped (bounded). Header-only.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>

#include "common/receive_stamps.h"
#include "common/unique_fd.h"

namespace kv::test {

class KernelStamping {
  public:
    KernelStamping() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        if (!fd_ || !EnableReceiveStamps(fd_.get())) return;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
            ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        std::array<std::uint8_t, 8> buffer{};
        for (int i = 0; i < 2000 && !active_; ++i) {
            if (::send(fd_.get(), buffer.data(), buffer.size(), 0) < 0) return;
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, 1000) != 1) return;
            active_ = ReceiveStamped(fd_.get(), buffer, MSG_DONTWAIT).kernelStamp;
            if (!active_) ::poll(nullptr, 0, 1);  // give the deferred switch a moment
        }
    }
    bool active() const { return active_; }

  private:
    UniqueFd fd_;
    bool active_ = false;
};

}  // namespace kv::test

// The socket of this process at the other end of a loopback connection whose one end a test holds. The
// code under test keeps its sockets to itself; the kernel still answers for their options.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace kv::test {

// The fd whose local and peer addresses are peerFd's peer and local ones; -1 when there is none.
inline int FindSocketFacing(int peerFd) {
    sockaddr_storage near{}, far{};
    socklen_t nearLen = sizeof near, farLen = sizeof far;
    if (::getsockname(peerFd, reinterpret_cast<sockaddr*>(&near), &nearLen) != 0 ||
        ::getpeername(peerFd, reinterpret_cast<sockaddr*>(&far), &farLen) != 0)
        return -1;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        const int fd = std::atoi(it->path().filename().c_str());
        if (fd == peerFd) continue;
        sockaddr_storage local{}, remote{};
        socklen_t localLen = sizeof local, remoteLen = sizeof remote;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLen) != 0)
            continue;
        if (localLen == farLen && remoteLen == nearLen && std::memcmp(&local, &far, farLen) == 0 &&
            std::memcmp(&remote, &near, nearLen) == 0)
            return fd;
    }
    return -1;
}

// Whether the socket hands every write to the network at once rather than holding a small one back
// until what it sent before is acknowledged.
inline bool SendsEachWriteAtOnce(int fd) {
    int on = 0;
    socklen_t len = sizeof on;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
}

}  // namespace kv::test

/*
 * Creates one socket per call. It is made close-on-exec, given its reuse options, bound to the
 * family's wildcard address on the port, and, for stream sockets, set listening. A failure returns
 * errno, its text, and whether bind was the failing call; UniqueFd closes the descriptor.
 */
#include "server/service/listening_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/error_text.h"

namespace kv {
namespace {

constexpr int kListenQueue = 50;

}  // namespace

Result<UniqueFd, SocketError> OpenBoundSocket(int family, int type, std::uint16_t port, bool sharePort) {
    auto fail = [](bool bindFailed) {
        SocketError error;
        // errno is read first, before ErrorText or another call can change it.
        error.code = errno;
        error.bindFailed = bindFailed;
        error.message = ErrorText(error.code);
        return error;
    };
    UniqueFd fd(::socket(family, type | SOCK_CLOEXEC, 0));
    if (!fd) return fail(false);
    int one = 1;
    // SO_REUSEADDR lets a restarted listener bind while old connections are still in TIME_WAIT. A
    // failure to set it is ignored.
    if (type == SOCK_STREAM) setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Only sockets of the same user may join the group, and only while one of it is bound.
    if (sharePort && setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
        return fail(false);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET6) {
        // IPV6_V6ONLY keeps the IPv6 socket off IPv4, so the IPv4 socket can bind the same port.
        setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_any;
        a->sin6_port = htons(port);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        a->sin_port = htons(port);
        len = sizeof *a;
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) return fail(true);
    if (type == SOCK_STREAM && ::listen(fd.get(), kListenQueue) != 0) return fail(false);
    return fd;
}

}  // namespace kv

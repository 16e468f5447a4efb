/*
 * Sets UDP_GRO so the kernel may coalesce the socket's received datagrams; true when setsockopt
 * succeeds.
 */
#include "common/udp_segments.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

namespace kv {

bool EnableReceiveOffload(int fd) noexcept {
    const int on = 1;
    return ::setsockopt(fd, IPPROTO_UDP, UDP_GRO, &on, sizeof on) == 0;
}

}  // namespace kv

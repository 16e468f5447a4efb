// Raw sockets on loopback for tests: a reserved free port, waiting for a listener, a TCP peer that sends and
// receives bytes and 64-byte frames with time-outs, and a UDP socket. Every wait is bounded.
// Header-only.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "support/poll_until.h"

namespace kv::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A socket address for a numeric loopback text ("127.0.0.1", "::1").
inline socklen_t LoopbackAddress(const std::string& host, std::uint16_t port, sockaddr_storage& ss) {
    ss = {};
    if (host.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
        return sizeof *a;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    return sizeof *a;
}

// True when a socket of this family and type can bind the port on the wildcard address.
inline bool PortBindable(int family, int type, std::uint16_t port) {
    const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len = LoopbackAddress(family == AF_INET6 ? "::" : "0.0.0.0", port, ss);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
    ::close(fd);
    return ok;
}

// The first port of the kernel's ephemeral range: outgoing connections take their local ports from it.
inline int EphemeralPortsStart() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768;
    in >> low;
    return in ? low : 32768;
}

// Holds port reservations for the life of the test process. A reservation is an exclusive lock on a
// file named by the port in a folder every test process shares; the kernel drops it when the process
// ends, however it ends. The descriptors are close-on-exec, so a server started by the test never
// holds one.
class PortReservations {
  public:
    static PortReservations& Instance() {
        static PortReservations reservations;
        return reservations;
    }
    bool Reserve(std::uint16_t port) {
        std::error_code ec;
        const auto dir = std::filesystem::temp_directory_path() / "korvelant-test-ports";
        if (std::filesystem::create_directory(dir, ec))
            std::filesystem::permissions(
                dir, std::filesystem::perms::all | std::filesystem::perms::sticky_bit, ec);
        const int fd = ::open((dir / std::to_string(port)).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        held_.push_back(fd);
        return true;
    }
    PortReservations(const PortReservations&) = delete;
    PortReservations& operator=(const PortReservations&) = delete;

  private:
    PortReservations() = default;
    ~PortReservations() {
        for (int fd : held_) ::close(fd);
    }
    std::vector<int> held_;
};

// A port for a server the test starts: free for TCP and UDP on both families now, below the ephemeral
// range so no outgoing connection takes it, 1000 ports of room above it (the client's UDP receiver
// binds there), and reserved against every other test process until this one ends. Something outside
// the tests may still bind it before the server does; ServerProcess then starts again on another port.
inline std::uint16_t FreePort() {
    const int end = std::min(EphemeralPortsStart(), 65536) - 1000;
    const int begin = end > 21000 ? 20000 : 1024;
    if (end - begin < 100) return 0;
    std::minstd_rand pick(static_cast<unsigned>(::getpid()) ^
                          static_cast<unsigned>(Clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 2000; ++attempt) {
        const auto port =
            static_cast<std::uint16_t>(begin + static_cast<int>(pick() % static_cast<unsigned>(end - begin)));
        if (PortBindable(AF_INET, SOCK_STREAM, port) && PortBindable(AF_INET, SOCK_DGRAM, port) &&
            PortBindable(AF_INET6, SOCK_STREAM, port) && PortBindable(AF_INET6, SOCK_DGRAM, port) &&
            PortReservations::Instance().Reserve(port))
            return port;
    }
    return 0;
}

class TcpPeer {
  public:
    TcpPeer() = default;
    explicit TcpPeer(const std::string& host, std::uint16_t port) { Connect(host, port); }
    ~TcpPeer() { Close(); }
    TcpPeer(TcpPeer&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    TcpPeer& operator=(TcpPeer&& o) noexcept {
        Close();
        fd_ = std::exchange(o.fd_, -1);
        return *this;
    }

    bool Connect(const std::string& host, std::uint16_t port) {
        Close();
        sockaddr_storage ss;
        const socklen_t len = LoopbackAddress(host, port, ss);
        fd_ = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&ss), len) == 0) return true;
        Close();
        return false;
    }
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool Send(std::span<const std::uint8_t> bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Exactly n bytes, or nothing when the time-out passes or the peer closes first.
    std::optional<std::vector<std::uint8_t>> Receive(std::size_t n, std::chrono::milliseconds timeout) {
        std::vector<std::uint8_t> out(n);
        std::size_t have = 0;
        const auto until = Clock::now() + timeout;
        while (have < n) {
            if (!WaitReadable(until)) return std::nullopt;
            const ssize_t r = ::recv(fd_, out.data() + have, n - have, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return std::nullopt;
            have += static_cast<std::size_t>(r);
        }
        return out;
    }

    // Counts and drops incoming bytes until `n` have arrived, the peer closes or the time-out passes.
    std::size_t Drain(std::size_t n, std::chrono::milliseconds timeout) {
        std::vector<std::uint8_t> buf(1 << 20);
        std::size_t have = 0;
        const auto until = Clock::now() + timeout;
        while (have < n && WaitReadable(until)) {
            const ssize_t r = ::recv(fd_, buf.data(), std::min(buf.size(), n - have), 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            have += static_cast<std::size_t>(r);
        }
        return have;
    }

    std::optional<std::array<std::uint8_t, 64>> ReceiveFrame(std::chrono::milliseconds timeout) {
        auto bytes = Receive(64, timeout);
        if (!bytes) return std::nullopt;
        std::array<std::uint8_t, 64> frame{};
        std::copy(bytes->begin(), bytes->end(), frame.begin());
        return frame;
    }

    // The next frame with this command byte, skipping others (keep-alives) on the way.
    std::optional<std::array<std::uint8_t, 64>> ReceiveFrameOf(std::uint8_t command,
                                                               std::chrono::milliseconds timeout) {
        const auto until = Clock::now() + timeout;
        for (int i = 0; i < 10000; ++i) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) break;
            auto frame = ReceiveFrame(left);
            if (!frame) return std::nullopt;
            if ((*frame)[0] == command) return frame;
        }
        return std::nullopt;
    }

    // True when the peer closes (EOF or reset) within the time-out; bytes arriving meanwhile are dropped.
    bool WaitClosed(std::chrono::milliseconds timeout) {
        const auto until = Clock::now() + timeout;
        std::array<std::uint8_t, 4096> buf;
        while (WaitReadable(until)) {
            const ssize_t r = ::recv(fd_, buf.data(), buf.size(), 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return true;
        }
        return false;
    }

    // The bytes that arrive until the peer closes (EOF or reset); none when it is still open at the
    // time-out. Whatever a peer sends comes before its close, so this is all it ever sent from now on.
    std::optional<std::size_t> CountUntilClosed(std::chrono::milliseconds timeout) {
        const auto until = Clock::now() + timeout;
        std::vector<std::uint8_t> buf(1 << 16);
        std::size_t have = 0;
        while (WaitReadable(until)) {
            const ssize_t r = ::recv(fd_, buf.data(), buf.size(), 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return have;
            have += static_cast<std::size_t>(r);
        }
        return std::nullopt;
    }

    // Closes with a reset instead of an orderly shutdown.
    void Reset() {
        linger l{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        Close();
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    bool WaitReadable(Clock::time_point until) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left));
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
    }

    int fd_ = -1;
};

// Polls until a TCP connect to host:port succeeds.
inline ::testing::AssertionResult WaitForListening(const std::string& host, std::uint16_t port,
                                                   std::chrono::milliseconds timeout) {
    const auto accepts = [&] {
        TcpPeer probe;
        return probe.Connect(host, port);
    };
    return PollUntil(accepts, timeout, host + " listening on port " + std::to_string(port), 20ms);
}

class UdpPeer {
  public:
    explicit UdpPeer(const std::string& host) {
        sockaddr_storage ss;
        const socklen_t len = LoopbackAddress(host, 0, ss);
        fd_ = ::socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int size = 4 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len);
        socklen_t l = sizeof ss;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &l);
        port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    ~UdpPeer() { ::close(fd_); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    std::uint16_t port() const { return port_; }
    int fd() const { return fd_; }

    bool SendTo(const std::string& host, std::uint16_t port, std::span<const std::uint8_t> bytes) {
        sockaddr_storage ss;
        const socklen_t len = LoopbackAddress(host, port, ss);
        return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&ss), len) ==
               static_cast<ssize_t>(bytes.size());
    }

    // The next datagram within the time-out.
    std::optional<std::vector<std::uint8_t>> Receive(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        std::vector<std::uint8_t> buf(65536);
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n < 0) return std::nullopt;
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace kv::test

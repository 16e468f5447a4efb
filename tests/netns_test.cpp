// The namespace link that path tests stand on: traffic crosses it, nftables counts and drops what the
// rules say, the relay holds frames for the delay it was given, and shaping caps the rate.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "support/netns.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

sockaddr_in Address(const std::string& ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// A UDP socket in `ns` bound to `ip:port`.
int BoundUdp(const std::string& ns, const std::string& ip, std::uint16_t port) {
    const int fd = SocketIn(ns, AF_INET, SOCK_DGRAM);
    const sockaddr_in a = Address(ip, port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return -1;
    return fd;
}

bool Readable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

// Sends `count` datagrams of one byte and returns how many arrived (each wait bounded).
int SendAndCount(int from, int to, const sockaddr_in& dest, int count) {
    char byte = 'x';
    for (int i = 0; i < count; ++i)
        ::sendto(from, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&dest), sizeof dest);
    int received = 0;
    while (received < count && Readable(to, 1s)) received += ::recv(to, &byte, 1, 0) == 1;
    return received;
}

TEST(NetnsLink, CountsAndDropsByRule) {
    KV_SKIP_WITHOUT_NETNS();
    NetnsLink link;
    link.CountPort(link.b(), "udp", 4000, "seen");
    link.DropPort(link.b(), "udp", 4000, "dropped", DropRule::EveryNth(5));
    const int rx = BoundUdp(link.b(), link.addressB(), 4000);
    const int tx = BoundUdp(link.a(), link.addressA(), 0);
    ASSERT_GE(rx, 0);
    ASSERT_GE(tx, 0);

    const int received = SendAndCount(tx, rx, Address(link.addressB(), 4000), 50);
    EXPECT_EQ(received, 40);
    EXPECT_EQ(link.Counter(link.b(), "seen").packets, 50u);
    EXPECT_EQ(link.Counter(link.b(), "dropped").packets, 10u);
    EXPECT_EQ(link.Counter(link.b(), "dropped").bytes, 10u * 29);  // IPv4 + UDP headers + one byte
    ::close(rx);
    ::close(tx);
}

TEST(NetnsLink, RelayHoldsEveryFrameForTheDelayAndLogsIt) {
    KV_SKIP_WITHOUT_NETNS();
    const auto log = std::filesystem::temp_directory_path() / ("kv_relay_" + std::to_string(::getpid()));
    NetnsLinkOptions o;
    o.delayUs = 5'000;
    o.jitterUs = 2'000;
    o.relayLog = log.string();
    o.relayLogPort = 4001;
    NetnsLink link(o);
    const int rx = BoundUdp(link.b(), link.addressB(), 4001);
    const int tx = BoundUdp(link.a(), link.addressA(), 0);
    ASSERT_GE(rx, 0);
    ASSERT_GE(tx, 0);

    // The first datagram waits for ARP, which crosses the relay too; the rest go straight.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendAndCount(tx, rx, Address(link.addressB(), 4001), 1), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * 5ms);  // ARP both ways, then the datagram
    EXPECT_EQ(SendAndCount(tx, rx, Address(link.addressB(), 4001), 30), 30);
    link.relay()->Signal(SIGTERM);  // flushes the log
    link.relay()->Wait(10s);

    const auto frames = link.RelayLog();
    ASSERT_EQ(frames.size(), 31u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.direction, "ab");
        EXPECT_EQ(f.dport, 4001);
        EXPECT_EQ(f.length, 1u);
        ASSERT_EQ(f.head.size(), 1u);
        EXPECT_EQ(f.head[0], 'x');
        EXPECT_GE(f.heldNs, 5'000'000);  // never early; lateness is the host's and has no upper bound
    }
    std::filesystem::remove(log);
    ::close(rx);
    ::close(tx);
}

TEST(NetnsLink, ShapingCapsTheRate) {
    KV_SKIP_WITHOUT_NETNS();
    NetnsLinkOptions o;
    o.rateMbit = 20;
    NetnsLink link(o);
    const int listener = SocketIn(link.b(), AF_INET, SOCK_STREAM);
    const sockaddr_in at = Address(link.addressB(), 4002);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const int client = SocketIn(link.a(), AF_INET, SOCK_STREAM);
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    const int server = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);

    // 5 MB at 20 Mbit/s cannot take less than 2 s; the upper side is the host's business.
    const std::size_t total = 5'000'000;
    std::thread writer([&] {
        std::vector<char> chunk(64 * 1024, 'y');
        for (std::size_t sent = 0; sent < total;) {
            const ssize_t n =
                ::send(client, chunk.data(), std::min(chunk.size(), total - sent), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(client, SHUT_WR);
    });
    const auto start = std::chrono::steady_clock::now();
    std::size_t received = 0;
    std::vector<char> buffer(64 * 1024);
    while (received < total && Readable(server, 10s)) {
        const ssize_t n = ::recv(server, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        received += static_cast<std::size_t>(n);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    writer.join();
    EXPECT_EQ(received, total);
    EXPECT_GE(elapsed, 1900ms);
    for (int fd : {listener, client, server}) ::close(fd);
}

}  // namespace
}  // namespace kv::test

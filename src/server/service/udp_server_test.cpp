// The server's UDP readers: a port-sharing group of sockets per family, read in-process over loopback.
#include "server/service/udp_server.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "server/service/client_registry.h"
#include "server/service/inter_msg.h"
#include "server/service/server_env.h"
#include "server/service/service_module.h"
#include "support/server_peer.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// How many UDP sockets of the family's table (/proc/net/udp or udp6) are bound to `port`.
int SocketsOn(const char* table, std::uint16_t port) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    int n = 0;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string slot, local;
        row >> slot >> local;
        if (std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16) == port) ++n;
    }
    return n;
}

// Datagrams from sixteen addresses, four ports each, into a group of four sockets: each address's reach one
// socket whatever their port, and the addresses are spread over more than one.
TEST(SteerBySourceAddress, KeepsEachAddressOnOneSocketAndSpreadsAddresses) {
    constexpr int kSockets = 4;
    constexpr int kAddresses = 16;
    constexpr int kPorts = 4;
    const std::uint16_t port = test::FreePort();
    std::vector<UniqueFd> group;
    for (int i = 0; i < kSockets; ++i) {
        auto opened = OpenBoundSocket(AF_INET, SOCK_DGRAM, port, true);
        ASSERT_TRUE(opened) << i;
        group.push_back(std::move(opened).value());
    }
    ASSERT_TRUE(SteerBySourceAddress(group[0].get(), AF_INET, kSockets));
    for (int a = 0; a < kAddresses; ++a) {
        for (int p = 0; p < kPorts; ++p) {
            test::UdpPeer from("127.0.1." + std::to_string(a + 1));
            const std::vector<std::uint8_t> datagram{static_cast<std::uint8_t>(a)};
            ASSERT_TRUE(from.SendTo("127.0.0.1", port, datagram));
        }
    }
    std::map<int, std::set<int>> socketsOf;  // address -> the sockets its datagrams reached
    int received = 0;
    for (int s = 0; s < kSockets; ++s) {
        for (int i = 0; i < kAddresses * kPorts; ++i) {
            pollfd p{group[static_cast<std::size_t>(s)].get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) break;  // each socket's share is queued by now: sends are local
            std::uint8_t byte = 0;
            if (::recv(p.fd, &byte, 1, MSG_DONTWAIT) != 1) break;
            socketsOf[byte].insert(s);
            ++received;
        }
    }
    EXPECT_EQ(received, kAddresses * kPorts);
    std::set<int> used;
    for (const auto& [address, sockets] : socketsOf) {
        EXPECT_EQ(sockets.size(), 1u) << "address " << address;
        used.insert(sockets.begin(), sockets.end());
    }
    EXPECT_GT(used.size(), 1u);
}

// Clients of both families burst at once, each from a port of its own, as a crowd does: the kernel
// spreads them over the group's readers, and every burst is measured with its own datagrams.
TEST(UdpServerReaders, AGroupPerFamilyMeasuresEveryClientsBurstFromItsOwnPort) {
    constexpr int kReaders = 4;
    constexpr int kClients = 8;
    ServerConfig config;
    config.port = test::FreePort();
    config.clientLimit = kClients;
    config.udpReadersPerFamily = kReaders;
    InterMsgSender console(-1);
    ServiceLog log(console, false);
    TdmMain module(config, log);
    ASSERT_TRUE(module.InitAll());
    EXPECT_EQ(SocketsOn("/proc/net/udp", config.port), kReaders);
    EXPECT_EQ(SocketsOn("/proc/net/udp6", config.port), kReaders);

    std::vector<std::unique_ptr<test::TestClient>> clients;
    std::vector<std::unique_ptr<test::UdpPeer>> sockets;
    for (int i = 0; i < kClients; ++i) {
        const std::string host = i % 2 == 0 ? "127.0.0.1" : "::1";
        clients.push_back(
            std::make_unique<test::TestClient>(host, config.port, 0x4200 + static_cast<std::uint32_t>(i)));
        ASSERT_TRUE(clients.back()->Handshake()) << i;
        sockets.push_back(std::make_unique<test::UdpPeer>(host));
    }
    for (int seq = 1; seq < 250; ++seq) {
        for (int i = 0; i < kClients; ++i) {
            const auto& c = *clients[static_cast<std::size_t>(i)];
            const auto purpose = seq < 50 ? PurposeJitter : PurposeThroughput;
            sockets[static_cast<std::size_t>(i)]->SendTo(
                c.host(), config.port, test::UploadDatagram(c.id(), 1, seq, purpose, seq < 50 ? 200 : 1000));
        }
    }
    for (auto& c : clients) {
        SCOPED_TRACE(c->id());
        const auto frame = c->control.ReceiveFrameOf(cmdUDPReport, 10s);
        ASSERT_TRUE(frame.has_value());
        const auto report = TUDPReport::decode(*frame);
        EXPECT_LT(report.Loss, 0.5);
        // 200 load datagrams of 1000 bytes over a window of at least a second read as at most 1.6 Mbit/s.
        EXPECT_GT(report.LastUDPSpeed, 0.8);
        EXPECT_LE(report.LastUDPSpeed, 1.6);
    }
    module.Stop();
}

// The connection cap is what the open-file limit leaves beside the UDP readers: every descriptor they
// hold must be counted, or a full house of connections runs out of descriptors the cap promised.
TEST(UdpServerReaders, HoldExactlyTheDescriptorsTheConnectionCapLeavesThem) {
    // Sockets and wake-ups only: the block downloads send from is a file of the reserve.
    const auto openDescriptors = [] {
        std::int32_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
            if (target.starts_with("socket:") || target == "anon_inode:[eventfd]") ++n;
        }
        return n;
    };
    for (const std::int32_t readers : {1, 3}) {
        SCOPED_TRACE(readers);
        InterMsgSender console(-1);
        ServiceLog log(console, false);
        ServerConfig config;
        config.port = test::FreePort();
        config.udpReadersPerFamily = readers;
        const std::int32_t before = openDescriptors();
        ServerEnv env(config, log);
        ClientRegistry registry(env);
        UdpServer udp(env, registry);
        ASSERT_TRUE(udp.Start());
        EXPECT_EQ(openDescriptors() - before, UdpDescriptorsFor(readers));
        udp.Stop();
    }
}

}  // namespace
}  // namespace kv

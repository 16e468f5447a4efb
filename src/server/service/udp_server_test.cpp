// The server's UDP readers: a port-sharing group of sockets per family, read in-process over loopback.
#include "server/service/udp_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "server/service/inter_msg.h"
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

}  // namespace
}  // namespace kv

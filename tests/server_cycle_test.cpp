// Whole test cycles against the real service instance, over IPv4 and IPv6 loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "common/udp_sender.h"
#include "support/server_peer.h"

namespace kv::test {
namespace {

class ServerCycle : public ::testing::TestWithParam<const char*> {
  protected:
    static void SetUpTestSuite() { server_ = new ServerProcess(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static ServerProcess* server_;
    std::string host() const { return GetParam(); }
};
ServerProcess* ServerCycle::server_ = nullptr;

TEST_P(ServerCycle, HandshakeAnswersWithServerHello) {
    ASSERT_TRUE(server_->listening());
    TestClient client(host(), server_->port(), 0x1001);
    ASSERT_TRUE(client.Handshake());
    EXPECT_EQ(client.serverHello.aServerProtoVer, 8);
    EXPECT_EQ(client.serverHello.aServerOSType, 1);
    EXPECT_FALSE(client.serverHello.version().empty());
    EXPECT_TRUE(server_->process().WaitForLine("Client connected from " + host() + ".", 5s));
}

TEST_P(ServerCycle, UploadIsReportedAfterExactlyItsLength) {
    TestClient client(host(), server_->port(), 0x1002);
    ASSERT_TRUE(client.Handshake());
    for (std::int64_t total : {std::int64_t{8}, std::int64_t{100'000}, std::int64_t{30'000'000}}) {
        const auto report = client.Upload(total);
        ASSERT_TRUE(report) << total;
        EXPECT_GT(report->LastTCPSpeedAvg, 0) << total;
        EXPECT_GE(report->LastTCPSpeedToReport, report->LastTCPSpeedAvg * 0.999) << total;
    }
}

TEST_P(ServerCycle, DownloadSendsExactlyTheAskedBytes) {
    TestClient client(host(), server_->port(), 0x1003);
    ASSERT_TRUE(client.Handshake());
    struct Case {
        std::uint64_t bytes;
        std::uint64_t rate;
    } cases[] = {{5'000'000, 0}, {1'234'567, 0}, {2'000'000, 100}, {10, 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(client.RequestDownload(c.bytes, c.rate));
        EXPECT_EQ(client.data.Drain(c.bytes, 20s), c.bytes) << c.bytes;
    }
    // Refused sizes send nothing: zero and anything above 4,000,000,000.
    ASSERT_TRUE(client.RequestDownload(0));
    ASSERT_TRUE(client.RequestDownload(4'000'000'001ULL));
    EXPECT_TRUE(client.Ping());  // and the client is still served
    // Ending the client closes its data connection, and all the server sent comes before that close:
    // bytes beyond any request, or for a refused one, are still there to count.
    client.control.Close();
    EXPECT_EQ(client.data.CountUntilClosed(20s), std::optional<std::size_t>(0))
        << "bytes beyond the requests";
}

// Datagrams the kernel dropped at full receive queues of the UDP sockets bound to `port` (both
// families), from the last column of /proc/net/udp and udp6.
std::uint64_t KernelDropsOnPort(std::uint16_t port) {
    std::uint64_t drops = 0;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        for (int i = 0; i < 100'000 && std::getline(in, line); ++i) {
            std::istringstream fields(line);
            std::string slot, local, word, last;
            fields >> slot >> local;
            const auto colon = local.rfind(':');
            if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port)
                continue;
            while (fields >> word) last = word;
            drops += std::stoull(last);
        }
    }
    return drops;
}

TEST_P(ServerCycle, UdpUploadReportsLossNearTheDroppedFraction) {
    TestClient client(host(), server_->port(), 0x1004);
    ASSERT_TRUE(client.Handshake());
    UdpPeer udp(host());
    std::atomic<int> loads{0}, dropped{0};
    UdpBurstParams params;
    params.peerAddr = host();
    params.port = server_->port();
    params.datagramSize = 1300;
    params.ipv6 = host() == "::1";
    params.id = client.id();
    params.batch = 1;
    params.rateMbit = 100;
    // One datagram a call through the test's own socket, holding back one load datagram in ten.
    struct DroppingSink : DatagramSink {
        UdpPeer& udp;
        std::string target;
        std::uint16_t port;
        std::atomic<int>& loads;
        std::atomic<int>& dropped;
        DroppingSink(UdpPeer& u, std::string t, std::uint16_t p, std::atomic<int>& l, std::atomic<int>& d)
            : udp(u), target(std::move(t)), port(p), loads(l), dropped(d) {}
        std::size_t batchCapacity() const override { return 1; }
        bool sendProbe(ConstByteSpan datagram) override { return udp.SendTo(target, port, datagram); }
        std::size_t sendLoad(DatagramBatch& batch, std::size_t) override {
            if (++loads % 10 == 0) {
                ++dropped;
                return 1;  // one in ten never leaves
            }
            return udp.SendTo(target, port, std::as_const(batch).slot(0)) ? 1 : 0;
        }
    } sink(udp, host(), server_->port(), loads, dropped);
    const std::uint16_t port = server_->port();
    const std::uint64_t kernelDropsBefore = KernelDropsOnPort(port);
    TUDPThread burst(params, &sink);
    burst.Run();
    ASSERT_GT(loads.load(), 100);
    const auto frame = client.control.ReceiveFrameOf(cmdUDPReport, 5s);
    ASSERT_TRUE(frame);
    const auto report = TUDPReport::decode(*frame);
    // The truth: the tenth the test held back, and what a busy server's full receive queue lost on top.
    const auto kernelDrops = static_cast<double>(KernelDropsOnPort(port) - kernelDropsBefore);
    EXPECT_NEAR(report.Loss, (dropped.load() + kernelDrops) / loads.load(), 0.04)
        << kernelDrops << " dropped by the kernel";
    // About 90 Mbit/s arrive; a loaded machine may deliver less, never more than was sent.
    EXPECT_GT(report.LastUDPSpeed, 0);
    EXPECT_LT(report.LastUDPSpeed, 130);
    EXPECT_TRUE(std::isfinite(report.aJitterData.Method_RFC3550));
    EXPECT_GE(report.aJitterData.Method_RFC3550, 0);

    // The ping that follows clears the report state; a second burst is measured again.
    ASSERT_TRUE(client.Ping());
    params.batch = 2;
    loads = 0;
    TUDPThread second(params, &sink);
    second.Run();
    EXPECT_TRUE(client.control.ReceiveFrameOf(cmdUDPReport, 5s));
}

TEST_P(ServerCycle, UdpDownloadGoesToTheClientPortOnly) {
    TestClient client(host(), server_->port(), 0x1005);
    ASSERT_TRUE(client.Handshake());
    UdpPeer udp(host());
    ASSERT_TRUE(client.RequestUDP(udp.port(), 1000, 50));
    ASSERT_TRUE(client.RequestUDP(udp.port(), 1000, 50));  // while the first burst runs: ignored
    int datagrams = 0, probes = 0, foreign = 0;
    std::size_t loadSize = 0;
    for (int i = 0; i < 100'000; ++i) {
        auto d = udp.Receive(datagrams == 0 ? 3000ms : 500ms);
        if (!d) break;
        ++datagrams;
        const auto header = TUDPPayloadHeader::decode(*d);
        if (header.aBatch != 1) ++foreign;
        if (header.aPurpose == PurposeJitter)
            ++probes;
        else
            loadSize = d->size();
        if (header.aSeqInBatch > 0 && header.aGUID != client.id()) ++foreign;
    }
    EXPECT_EQ(probes, 50);
    EXPECT_GT(datagrams, 1000);  // 50 Mbit/s of 1,000-byte datagrams for about 1.3 s
    EXPECT_EQ(loadSize, 1000u);
    EXPECT_EQ(foreign, 0);

    // A port outside 1..65535 starts nothing; an absurd size falls back to the server's own.
    // A refused request says nothing, and the first burst's thread lets go of the client a moment after
    // its last datagram: a bounded look here, which also gives it that moment.
    ASSERT_TRUE(client.RequestUDP(0, 1000, 0));
    ASSERT_TRUE(client.RequestUDP(70000, 1000, 0));
    EXPECT_FALSE(udp.Receive(600ms));
    ASSERT_TRUE(client.RequestUDP(udp.port(), 70000, 10));
    std::size_t fallback = 0;
    for (int i = 0; i < 100'000 && fallback == 0; ++i) {
        auto d = udp.Receive(3000ms);
        if (!d) break;
        if (TUDPPayloadHeader::decode(*d).aPurpose == PurposeThroughput) fallback = d->size();
    }
    EXPECT_EQ(fallback, host() == "::1" ? 1260u : 1300u);
}

// The count the pong reports, once clients of earlier tests have been let go.
int SettledCount(TestClient& client, int expected) {
    int count = -1;
    const auto settled = [&] {
        const auto pong = client.Ping();
        count = pong ? pong->aClientCount : -1;
        return !pong || count == expected;
    };
    // The caller compares the count, which says more than a time-out would.
    static_cast<void>(PollUntil(settled, 3s, "the client count settled", 20ms));
    return count;
}

TEST_P(ServerCycle, PongCarriesTheClientCount) {
    TestClient first(host(), server_->port(), 0x1006);
    ASSERT_TRUE(first.Handshake());
    EXPECT_EQ(SettledCount(first, 1), 1);
    {
        TestClient second(host(), server_->port(), 0x1007);
        ASSERT_TRUE(second.Handshake());
        EXPECT_EQ(SettledCount(first, 2), 2);
    }
    EXPECT_EQ(SettledCount(first, 1), 1);  // falls back once the other client has gone
}

INSTANTIATE_TEST_SUITE_P(Families, ServerCycle, ::testing::Values("127.0.0.1", "::1"), [](const auto& info) {
    return std::string(info.param[0] == ':' ? "IPv6" : "IPv4");
});

}  // namespace
}  // namespace kv::test

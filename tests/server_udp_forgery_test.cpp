// UDP upload datagrams forged with a client's identifier from another port of the client's own address,
// against the real KorvelantServer: they neither walk the burst number away from the client's nor add
// to the burst the client's own port opened, and a lone one sent before the client's burst does not take
// it. The scripted client sends each burst from a fresh socket, as the real client does, and checks the
// reports it gets against what it sent itself.
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "support/server_peer.h"

namespace kv::test {
namespace {

constexpr int kLoadBytes = 1000;

class Burst {
  public:
    Burst(std::uint16_t serverPort, std::uint32_t id) : port_(serverPort), id_(id) {}

    // One datagram of burst `batch` from `from`.
    void Send(UdpPeer& from, std::int32_t batch, std::int32_t seq, std::uint8_t purpose) {
        const std::size_t size = purpose == PurposeJitter ? 200 : kLoadBytes;
        from.SendTo("127.0.0.1", port_, UploadDatagram(id_, batch, seq, purpose, size));
    }
    void Probes(UdpPeer& from, std::int32_t batch) {
        for (int seq = 1; seq < 50; ++seq) Send(from, batch, seq, PurposeJitter);  // 0 carries no identifier
    }
    void Load(UdpPeer& from, std::int32_t batch, int first, int end) {
        for (int seq = first; seq < end; ++seq) Send(from, batch, seq, PurposeThroughput);
    }

  private:
    std::uint16_t port_;
    std::uint32_t id_;
};

// At most what `datagrams` load datagrams of kLoadBytes can read as: the window closes no earlier than
// 1050 ms after the first load datagram, so the figure is bounded whatever the machine's speed. The window
// opens at the first datagram's kernel stamp, which is turned into the server's clock with an error of a
// fraction of a millisecond, hence a bound at a full second; forged load would read a hundred times more.
double MaxMbitFor(int datagrams) {
    return static_cast<double>(datagrams) * kLoadBytes * 8.0 / 1.0e6;
}

class UdpForgery : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<ServerProcess>(WithLimit(4, false));
        ASSERT_TRUE(server_->listening());
        client_ = std::make_unique<TestClient>("127.0.0.1", server_->port(), 0x5A01);
        ASSERT_TRUE(client_->Handshake());
        burst_ = std::make_unique<Burst>(server_->port(), client_->id());
    }

    // One honest burst of 200 load datagrams from a new socket; its report.
    std::optional<TUDPReport> HonestBurst(std::int32_t batch) {
        UdpPeer own("127.0.0.1");
        burst_->Probes(own, batch);
        burst_->Load(own, batch, 50, 250);
        return NextReport();
    }
    std::optional<TUDPReport> NextReport() {
        const auto frame = client_->control.ReceiveFrameOf(cmdUDPReport, 10s);
        if (!frame) return std::nullopt;
        return TUDPReport::decode(*frame);
    }

    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<TestClient> client_;
    std::unique_ptr<Burst> burst_;
};

TEST_F(UdpForgery, NumbersWalkedUpFromAnotherPortLeaveTheClientsLaterBurstsMeasured) {
    ASSERT_TRUE(HonestBurst(1).has_value());
    ASSERT_TRUE(client_->Ping().has_value());
    // Ten thousand load datagrams from another port of the client's address, each four above the last:
    // the first may open a burst, but no other joins it, so it is never fixed nor measured, and the
    // client's own next bursts, numbered below the forger's, are measured.
    UdpPeer forger("127.0.0.1");
    for (int i = 1; i <= 10'000; ++i) burst_->Send(forger, 1 + 4 * i, 50, PurposeThroughput);
    for (std::int32_t batch = 2; batch <= 3; ++batch) {
        SCOPED_TRACE(batch);
        ASSERT_TRUE(client_->Ping().has_value());
        const auto report = HonestBurst(batch);
        ASSERT_TRUE(report.has_value()) << "the client's burst went unmeasured";
        EXPECT_GT(report->LastUDPSpeed, MaxMbitFor(100)) << "the forged burst was measured";
        EXPECT_LE(report->LastUDPSpeed, MaxMbitFor(200));
    }
}

// One datagram with the session's identifier before the client's first burst, from another port of the
// client's address, whatever its number and purpose: the client's own burst is measured, not the stray.
TEST_F(UdpForgery, ALoneDatagramFirstInASessionLeavesTheClientsFirstBurstMeasured) {
    struct Case {
        const char* name;
        std::int32_t batch;
        std::uint8_t purpose;
    };
    const Case cases[] = {
        {"load, the largest number", INT32_MAX, PurposeThroughput},
        {"probe, the largest number", INT32_MAX, PurposeJitter},
        {"load, the client's own number", 1, PurposeThroughput},
    };
    std::uint32_t id = 0x5B00;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestClient client("127.0.0.1", server_->port(), ++id);
        ASSERT_TRUE(client.Handshake());
        Burst burst(server_->port(), client.id());
        UdpPeer stray("127.0.0.1");
        burst.Send(stray, c.batch, c.purpose == PurposeJitter ? 1 : 50, c.purpose);
        UdpPeer own("127.0.0.1");
        burst.Probes(own, 1);
        burst.Load(own, 1, 50, 250);
        const auto frame = client.control.ReceiveFrameOf(cmdUDPReport, 10s);
        ASSERT_TRUE(frame.has_value()) << "the client's burst went unmeasured";
        const auto report = TUDPReport::decode(*frame);
        EXPECT_GT(report.LastUDPSpeed, MaxMbitFor(100)) << "the stray's burst was measured";
        EXPECT_LE(report.LastUDPSpeed, MaxMbitFor(200));
        EXPECT_LT(report.Loss, 0.5);
    }
}

TEST_F(UdpForgery, LoadFromAnotherPortDoesNotCountInTheClientsBurst) {
    UdpPeer own("127.0.0.1");
    UdpPeer forger("127.0.0.1");
    burst_->Probes(own, 1);
    burst_->Load(own, 1, 50, 150);
    // In the middle of the burst: thirty thousand load datagrams with its number, from another port.
    burst_->Load(forger, 1, 150, 30'150);
    burst_->Load(own, 1, 150, 250);
    const auto report = NextReport();
    ASSERT_TRUE(report.has_value());
    EXPECT_GT(report->LastUDPSpeed, 0.0);
    EXPECT_LE(report->LastUDPSpeed, MaxMbitFor(200)) << "forged load was counted";
    EXPECT_LT(report->Loss, 0.5) << "the client's own datagrams were not all counted";
}

TEST_F(UdpForgery, ProbesFromAnotherPortDoNotTakeTheClientsBurst) {
    UdpPeer own("127.0.0.1");
    UdpPeer forger("127.0.0.1");
    burst_->Probes(own, 1);
    // Probes with the burst's number and a higher one, from another port, before the load begins.
    for (int seq = 1; seq < 50; ++seq) burst_->Send(forger, 1, seq, PurposeJitter);
    for (int seq = 1; seq < 50; ++seq) burst_->Send(forger, 2, seq, PurposeJitter);
    burst_->Load(own, 1, 50, 250);
    const auto report = NextReport();
    ASSERT_TRUE(report.has_value());
    EXPECT_GT(report->LastUDPSpeed, 0.0);
    EXPECT_LT(report->Loss, 0.5);
}

}  // namespace
}  // namespace kv::test

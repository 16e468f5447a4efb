// Every session and every UDP download has an end, whatever still arrives: the state machine against a
// recording host and a clock moved by hand.
#include <gtest/gtest.h>

#include "client/engine/cycle_machine.h"
#include "client/engine/cycle_machine_test_support.h"

namespace kv {
namespace {

using test::HostileServerTest;
using test::MachineTest;

// The data connection goes (or never comes) while the control connection stays: the session ends as
// the silence rule ends one, 13 s after, also while the server keeps the control connection busy.
TEST_F(HostileServerTest, HalfOpenSessionEndsAsSilenceDoes) {
    struct Case {
        CycleState state;  // where the data connection goes; ServerHelloWait: it never came up
        bool serverTalks;  // a control frame every 2 s
        bool autoReconnect;
        StatusCode status;
    } cases[] = {
        {CycleState::TcpUpload, false, false, StatusCode::Timeout},
        {CycleState::TcpUpload, true, false, StatusCode::Timeout},
        {CycleState::TcpDownload, true, true, StatusCode::TimeoutReconnecting},
        {CycleState::UdpDownload, true, false, StatusCode::Timeout},
        {CycleState::PongWait, true, false, StatusCode::Timeout},
        {CycleState::CycleStart, true, false, StatusCode::Timeout},
        {CycleState::ServerHelloWait, true, false, StatusCode::Timeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.state) << " talks " << c.serverTalks
                                        << " reconnect " << c.autoReconnect);
        fresh();
        opt.autoReconnect = c.autoReconnect;
        apply();
        if (c.state == CycleState::ServerHelloWait) {
            m.connectClick();
            m.tick();
            host.ctlClosed = false;
            host.ctlConnected = true;  // the data connection never comes up
            m.tick();
            serverSends(hello());
        } else if (c.state == CycleState::CycleStart) {
            connectUp();
            host.dataUp = false;
        } else {
            reach(c.state);
            ASSERT_EQ(m.state(), c.state);
            host.dataUp = false;
        }
        const std::int64_t gone = nowMs;
        for (int i = 0; i < 400 && host.closes == 0; ++i) {
            advance(100);
            if (c.serverTalks && (nowMs - gone) % 2000 == 0) {
                m.touchActivity();
                serverSends(MakeCommandFrame(cmdServerKeepAlive));
            }
        }
        ASSERT_EQ(host.closes, 1);
        EXPECT_GE(nowMs - gone, 12'900);
        EXPECT_LE(nowMs - gone, 13'200);
        EXPECT_EQ(host.lastStatus(), c.status);
        EXPECT_EQ(m.timerOn(), c.autoReconnect);
    }
}

// Both connections up again within the 13 s: the session goes on.
TEST_F(HostileServerTest, AConnectionBackInTimeKeepsTheSession) {
    reach(CycleState::TcpUpload);
    host.dataUp = false;
    advance(6000);
    host.dataUp = true;
    m.touchActivity();
    advance(10'000);
    EXPECT_EQ(host.closes, 0);
    EXPECT_EQ(m.state(), CycleState::TcpUpload);
}

// A UDP download whose load never comes ends 1350 ms + 4 s after its request, also when a probe (or
// anything else of the session) arrives every so often and keeps the activity time fresh. A load that
// does come, late, is measured and kept.
TEST_F(MachineTest, UdpDownloadHasADeadlineWhateverTricklesIn) {
    struct Case {
        const char* name;
        int trickleEveryMs;  // 0: nothing arrives
        int firstLoadAtMs;   // 0: none
        bool givenUp;
    } cases[] = {{"a probe a second", 1000, 0, true},
                 {"a probe every 300 ms", 300, 0, true},
                 {"a load that starts late", 1000, 4000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.disconnectClick(false);
        host = test::FakeHost{};
        host.nowMs = &nowMs;
        udpDownloadStarted();
        const std::int64_t requested = nowMs;
        std::int64_t leftAt = 0;
        for (int step = 1; step <= 1000 && leftAt == 0; ++step) {  // 20 s at most
            nowMs += 20;
            const std::int64_t since = nowMs - requested;
            runDue();
            if (c.trickleEveryMs != 0 && since % c.trickleEveryMs == 0) m.touchActivity();
            if (c.firstLoadAtMs != 0 && since == c.firstLoadAtMs) {
                host.udpBytes = 1000 * 1300;
                for (int i = 0; i < 1000; ++i)
                    host.udp.load(50 + i, 250'000.0 + i * 1000, (nowMs + i) * kTicksPerMs, 1300);
                m.udpFirstLoad(nowMs);
            }
            if (host.udpTimer) m.udpTimerTick();
            if (step % 5 == 0) m.tick();
            if (m.state() != CycleState::UdpDownload) leftAt = since;
        }
        ASSERT_NE(leftAt, 0) << "the download never ended";
        EXPECT_FALSE(host.udpArmed);
        if (c.givenUp) {
            EXPECT_GE(leftAt, 5350);
            EXPECT_LE(leftAt, 5500);
            EXPECT_EQ(m.live().UDP_Downstream_Loss, 1.0);
            EXPECT_EQ(m.live().UDP_Downstream, 0);
        } else {
            // The window closes 1050 ms after the first load; the pings follow 1200 ms later.
            EXPECT_NEAR(static_cast<double>(leftAt), c.firstLoadAtMs + 1050 + 1200, 120);
            // Over the 1050 ms window from the first arrival.
            EXPECT_NEAR(m.live().UDP_Downstream, 1000 * 1300 * 8 / 1'050'000.0, 1e-9);
        }
    }
}

// A confused server answers one ping three times: the extra answers reached us before the next ping
// went out, so they answer none of ours and never make a negative round trip.
TEST_F(MachineTest, EachPongIsMatchedToItsPing) {
    tcpDownloadStarted();
    m.downloadDone(TcpTiming{m.downloadChunk(), 0, 1, m.downloadChunk() / 2, 2});
    m.tick();
    const std::int64_t ms = kTicksPerMs;
    struct Pong {
        std::int64_t wireTicks;
        bool answersOurPing;
    } pongs[] = {{10 * ms, true}, {-1240, false}, {-500, false},
                 {11 * ms, true}, {-10, false},   {12 * ms, true}};
    int answered = 0;
    for (const Pong& p : pongs) {
        ASSERT_EQ(m.state(), CycleState::PongWait);
        host.wireRtt = p.wireTicks;
        serverSends(pong());
        if (p.answersOurPing) ++answered;
        EXPECT_EQ(host.framesWith(cmdPing), std::min(answered + 1, 3));
    }
    EXPECT_EQ(m.state(), CycleState::CycleStart);
    EXPECT_EQ(host.stored, 1);
    EXPECT_NEAR(host.lastStored.RoundTrip, 10.0, 1e-9);
    EXPECT_TRUE(host.hasTrace("Pong that answers an earlier ping ignored"));
}

// A TCP report that comes while the upload still has blocks to write is no figure of that upload: it
// neither sets the upload's speed nor starts the download. The report that follows the upload does.
TEST_F(MachineTest, TcpReportIsTakenOnlyOnceTheUploadIsWritten) {
    connectUp();
    m.tick();
    ASSERT_EQ(m.state(), CycleState::TcpUpload);
    host.stillWriting = true;
    serverSends(tcpReport(5000, 5000));
    EXPECT_EQ(m.state(), CycleState::TcpUpload);
    EXPECT_EQ(m.live().TCP_Upstream, 0);
    EXPECT_EQ(m.live().TCP_Upstream_Ave_Count, 0);
    m.tick();
    EXPECT_EQ(host.framesWith(cmdRequestTCP), 0);
    EXPECT_TRUE(host.hasTrace("Received TCP report before the upload was written"));
    host.stillWriting = false;
    serverSends(tcpReport(400, 420));
    EXPECT_EQ(m.state(), CycleState::TcpDownloadRequest);
    EXPECT_EQ(m.live().TCP_Upstream, 420);
}

}  // namespace
}  // namespace kv

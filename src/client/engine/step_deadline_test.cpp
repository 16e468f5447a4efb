// Deadlines of a cycle's steps: a TCP step that trickles along ends the session when it runs far past
// what its size says, a UDP report that never comes costs only the cycle's UDP upload result, and a
// link-local host the system cannot reach as typed says why before anything is opened.
#include "client/engine/step_deadline.h"

#include <gtest/gtest.h>

#include "client/engine/cycle_machine_test_support.h"
#include "client/engine/status_events.h"

namespace kv {
namespace {

using test::HostileServerTest;

TEST(TcpStepDeadline, TenTimesTheSizeAtTheExpectedRateAndNeverUnderThirteenSeconds) {
    struct Case {
        const char* name;
        std::int64_t bytes, limit;
        double measured;
        std::int64_t ms;
    } cases[] = {
        // 100 MB at 1000 Mbit/s is 0.8 s: the 13 s floor holds.
        {"fast link", 100'000'000, 0, 1000, 13'000},
        // 100 MB at 10 Mbit/s is 80 s; ten times that.
        {"measured slow link", 100'000'000, 0, 10, 800'000},
        // A limit below what was measured sets the pace...
        {"limited below the measured rate", 100'000'000, 10, 1000, 800'000},
        // ...but a link slower than its limit is not cut off for it.
        {"link slower than its limit", 100'000'000, 1000, 10, 800'000},
        // Nothing measured yet (the first upload): the floor rate of 1 Mbit/s.
        {"nothing measured", 10'000'000, 0, 0, 800'000},
        {"nothing measured, limited", 10'000'000, 100, 0, 800'000},
        // A server that reports a crawl cannot stretch the deadline past the floor rate's.
        {"reported crawl", 10'000'000, 0, 1e-9, 800'000},
        {"reported NaN", 10'000'000, 0, std::numeric_limits<double>::quiet_NaN(), 800'000},
        {"empty step", 0, 0, 100, 13'000},
        {"largest request", 4'000'000'000, 0, 0, 320'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TcpStepDeadlineMs(c.bytes, c.limit, c.measured), c.ms);
    }
}

class StepDeadlineTest : public HostileServerTest {
  protected:
    // Time passes in 100 ms ticks while bytes keep trickling in (each batch refreshes the activity
    // time, as the reader does); returns the ms until the session closed, or -1.
    std::int64_t trickleUntilClosed(std::int64_t limitMs) {
        const std::int64_t start = nowMs;
        for (std::int64_t t = 0; t < limitMs && host.closes == 0; t += 100) {
            nowMs += 100;
            m.touchActivity();
            m.tick();
        }
        return host.closes == 0 ? -1 : nowMs - start;
    }
};

TEST_F(StepDeadlineTest, TrickledTcpStepEndsTheSessionAsSilenceDoes) {
    struct Case {
        const char* name;
        CycleState state;
        bool autoReconnect;
        StatusCode status;
    } cases[] = {
        {"download, stop", CycleState::TcpDownload, false, StatusCode::Timeout},
        {"download, reconnect", CycleState::TcpDownload, true, StatusCode::TimeoutReconnecting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        opt.autoReconnect = c.autoReconnect;
        apply();
        reach(CycleState::TcpUpload);
        serverSends(tcpReport(10'000, 10'000));  // 10 MB down at a tenth of that: 80 ms
        m.tick();
        ASSERT_EQ(m.state(), c.state);
        const std::int64_t took = trickleUntilClosed(60'000);
        EXPECT_GE(took, 13'000);
        EXPECT_LE(took, 13'100);
        EXPECT_TRUE(host.hasTrace("TCP step past its deadline"));
        EXPECT_EQ(host.lastStatus(), c.status);
        EXPECT_EQ(m.timerOn(), c.autoReconnect);
    }
}

TEST_F(StepDeadlineTest, TrickledUploadOfALaterCycleEndsAtItsDeadline) {
    opt.protoIndex = 1;  // no UDP part: from the pings straight to the next upload
    apply();
    reach(CycleState::TcpDownload);
    m.downloadDone(
        TcpTiming{m.downloadChunk(), 0, 10 * kTicksPerMs, m.downloadChunk() / 2, 20 * kTicksPerMs});
    pings(1, 1, 1);
    m.tick();
    ASSERT_EQ(m.state(), CycleState::TcpUpload);
    EXPECT_GE(trickleUntilClosed(60'000), 13'000);
    EXPECT_TRUE(host.hasTrace("TCP step past its deadline"));
}

TEST_F(StepDeadlineTest, StepWithinItsDeadlineGoesOn) {
    // A slow but steady download is left alone for as long as its deadline: under a 10 Mbit/s limit,
    // after an upload at 9.5 Mbit/s, the first 10 MB down are expected at no less than the 1 Mbit/s
    // floor (a tenth of the upload would be below it): 80 s, ten times over.
    opt.limitRate = true;
    opt.limitRateMbit = 10;
    apply();
    reach(CycleState::TcpUpload);
    serverSends(tcpReport(9.5, 9.5));
    m.tick();
    ASSERT_EQ(m.state(), CycleState::TcpDownload);
    ASSERT_EQ(m.downloadChunk(), 10'000'000);
    const std::int64_t allowed = 800'000;
    EXPECT_EQ(trickleUntilClosed(allowed - 200), -1);
    EXPECT_EQ(m.state(), CycleState::TcpDownload);
    EXPECT_GT(trickleUntilClosed(1000), 0);  // and then it is over
}

TEST_F(StepDeadlineTest, FirstDownloadMayRunTenTimesSlowerThanTheUpload) {
    // Only the upload (100 Mbit/s) is known: the path may be that much slower downwards, so 10 MB may take
    // ten times 0.8 s times ten. Once a download was measured, the next one expects its own rate.
    opt.protoIndex = 1;
    apply();
    reach(CycleState::TcpDownload);
    EXPECT_EQ(trickleUntilClosed(79'900), -1);
    // 10 MB in 800 ms: 100 Mbit/s down as well.
    m.downloadDone(
        TcpTiming{m.downloadChunk(), 0, 400 * kTicksPerMs, m.downloadChunk() / 2, 800 * kTicksPerMs});
    pings(1, 1, 1);
    m.tick();
    serverSends(tcpReport(100, 100));
    m.tick();
    ASSERT_EQ(m.state(), CycleState::TcpDownload);
    const std::int64_t took = trickleUntilClosed(60'000);
    EXPECT_EQ(took, TcpStepDeadlineMs(m.downloadChunk(), 0, 100));
}

TEST_F(StepDeadlineTest, ServerThatOnlyKeepsTheConnectionAliveIsGivenUpOn) {
    // Keep-alives renew the silence rule; the hello and a pong still have to come within 13 s.
    for (CycleState state : {CycleState::ServerHelloWait, CycleState::PongWait}) {
        SCOPED_TRACE(static_cast<int>(state));
        fresh();
        opt.protoIndex = 1;
        apply();
        reach(state == CycleState::PongWait ? CycleState::TcpDownload : state);
        if (state == CycleState::PongWait) {
            m.downloadDone(
                TcpTiming{m.downloadChunk(), 0, 10 * kTicksPerMs, m.downloadChunk() / 2, 20 * kTicksPerMs});
            m.tick();
        }
        ASSERT_EQ(m.state(), state);
        const std::int64_t start = nowMs;
        for (int i = 0; i < 600 && host.closes == 0; ++i) {
            nowMs += 100;
            serverSends(MakeCommandFrame(cmdServerKeepAlive));
            m.touchActivity();
            m.tick();
        }
        EXPECT_EQ(nowMs - start, 13'000);
        EXPECT_TRUE(host.hasTrace("No answer within its deadline"));
        EXPECT_EQ(host.lastStatus(), StatusCode::Timeout);
    }
}

TEST_F(StepDeadlineTest, UdpReportThatNeverComesIsAFullLoss) {
    reach(CycleState::UdpReportWait);
    const TThroughputData before = m.live();
    // The server keeps the connection alive all along; the report is due after the burst.
    for (int i = 0; i < 53 && m.state() == CycleState::UdpReportWait; ++i) {
        nowMs += 100;
        serverSends(MakeCommandFrame(cmdServerKeepAlive));
        m.touchActivity();
        m.tick();
    }
    EXPECT_EQ(m.state(), CycleState::UdpReportWait);  // 5.3 s: not yet
    advance(100);
    EXPECT_EQ(m.state(), CycleState::UdpDownloadRequest);
    m.tick();
    EXPECT_TRUE(host.hasTrace("No UDP report"));
    EXPECT_EQ(host.closes, 0);
    EXPECT_TRUE(m.timerOn());
    EXPECT_EQ(m.live().UDP_Upstream_Loss, 1.0);
    EXPECT_EQ(m.live().UDP_Upstream, 0);
    EXPECT_EQ(m.live().UDP_Upstream_Ave_Count, before.UDP_Upstream_Ave_Count);
    EXPECT_EQ(host.framesWith(cmdRequestUDP), 1);  // the cycle went on with the UDP download
    // A report that comes after all changes nothing.
    serverSends(udpReport(0, 50));
    EXPECT_TRUE(host.hasTrace("Received UDP report out of sync"));
    EXPECT_EQ(m.live().UDP_Upstream, 0);
}

TEST_F(HostileServerTest, LinkLocalHostWithoutItsInterfaceSaysSo) {
    struct Case {
        const char* host;
        const char* shown;
    } cases[] = {
        {"fe80::1", "Error: a link-local address needs its interface (fe80::1%eth0)"},
        {"[fe80::abcd]", "Error: a link-local address needs its interface (fe80::1%eth0)"},
        {"fe80::1%nosuchif", "Error: unknown interface nosuchif"},
        {"fe80::1%4000000", "Error: unknown interface 4000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        fresh();
        opt.host = c.host;
        opt.consoleMode = true;
        apply();
        m.connectClick();
        m.tick();
        EXPECT_EQ(host.opens, 0);  // nothing is opened towards it
        ASSERT_FALSE(host.statuses.empty());
        EXPECT_EQ(host.statuses.back().second, c.shown);
        EXPECT_FALSE(m.timerOn());  // the session stops: trying again cannot help
        EXPECT_EQ(host.quits, 1);
    }
    // A loopback interface by name reaches the attempt.
    fresh();
    opt.host = "fe80::1%lo";
    apply();
    m.connectClick();
    m.tick();
    EXPECT_EQ(host.opens, 1);
}

}  // namespace
}  // namespace kv

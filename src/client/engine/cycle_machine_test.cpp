// Scenarios of the test-cycle state machine against a recording host and a clock moved by hand.
#include "client/engine/cycle_machine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "client/engine/cycle_machine_test_support.h"
#include "client/engine/status_events.h"
#include "common/transfer.h"

namespace kv {
namespace {

using test::FakeHost;
using test::HostileServerTest;
using test::MachineTest;

TEST_F(MachineTest, FullCycleTcpAndUdp) {
    connectUp();
    m.tick();  // state 1
    EXPECT_EQ(m.state(), CycleState::TcpUpload);
    ASSERT_EQ(host.uploads.size(), 1u);
    EXPECT_EQ(host.uploads[0], 10'000'000);
    EXPECT_EQ(host.charts, 1);
    serverSends(tcpReport(400, 420));
    EXPECT_EQ(m.state(), CycleState::TcpDownloadRequest);
    EXPECT_EQ(m.live().TCP_Upstream, 420);
    m.tick();
    EXPECT_EQ(m.state(), CycleState::TcpDownload);
    ASSERT_EQ(host.framesWith(cmdRequestTCP), 1);
    EXPECT_EQ(TClientSendTCP::decode(host.sent.back()).aChunckSize, 10'000'000u);
    // Part 1: 2 MB in 50 ms (320 Mbit/s); part 2: 8 MB in 60 ms, faster, so it is the reported speed.
    TcpTiming t{10'000'000, 0, 50 * kTicksPerMs, 2'000'000, 110 * kTicksPerMs};
    m.downloadDone(t);
    EXPECT_EQ(m.state(), CycleState::UdpUpload);
    EXPECT_NEAR(m.live().TCP_Downstream, 8'000'000 * 8 / 60'000.0, 1e-6);
    m.tick();
    EXPECT_EQ(m.state(), CycleState::UdpReportWait);
    ASSERT_EQ(host.bursts.size(), 1u);
    EXPECT_EQ(host.bursts[0].size, 1300);
    serverSends(udpReport(0.01, 95));
    EXPECT_EQ(m.state(), CycleState::UdpDownloadRequest);
    m.tick();
    EXPECT_EQ(m.state(), CycleState::UdpDownload);
    EXPECT_TRUE(host.udpArmed);
    auto req = TClientSendUDP::decode(host.sent.back());
    EXPECT_EQ(req.aPort, 32501);
    EXPECT_EQ(req.aSize, 0);
    EXPECT_EQ(req.addressText, "127.0.0.1");
    // Datagrams 50..1049 are load, 950 of them arrived.
    host.udpBytes = 950 * 1300;
    // The first reached the socket 40 ms before it was handled; they came 1 ms apart, the last at the
    // window's end.
    for (std::int32_t seq = 50; seq < 1050; ++seq) {
        const std::int64_t ms = seq < 1049 ? seq - 50 : 1050;
        if (seq % 20 != 0) host.udp.load(seq, 250'000.0 + ms * 1000, (nowMs - 40 + ms) * kTicksPerMs, 1300);
    }
    m.udpFirstLoad(nowMs);
    EXPECT_TRUE(host.udpTimer);
    advance(1000, false);
    m.udpTimerTick();
    EXPECT_EQ(m.live().UDP_Downstream, 0);  // window not closed yet
    advance(60, false);
    m.udpTimerTick();
    EXPECT_FALSE(host.udpTimer);
    EXPECT_FALSE(host.udpArmed);
    EXPECT_NEAR(m.live().UDP_Downstream_Loss, 0.05, 1e-12);
    // 950 datagrams over the 1050 ms from their first arrival (not from the handling, 40 ms later).
    EXPECT_NEAR(m.live().UDP_Downstream, 950 * 1300 * 8 / 1'050'000.0, 1e-9);
    EXPECT_EQ(m.state(), CycleState::UdpDownload);
    advance(1200);  // pause before the pings, then the first ping goes out
    EXPECT_EQ(m.state(), CycleState::PongWait);
    pings(12, 10, 11, 1);
    EXPECT_EQ(m.state(), CycleState::CycleStart);
    EXPECT_EQ(host.framesWith(cmdPing), 3);
    EXPECT_EQ(host.finished, 1);
    EXPECT_EQ(host.stored, 1);
    EXPECT_EQ(host.storedHost, "server.test");
    EXPECT_EQ(host.framesWith(cmdClientStats), 1);
    EXPECT_NEAR(m.live().RoundTrip, 10, 1e-9);
    // The next cycle uses sizes derived from the reports.
    m.tick();
    EXPECT_EQ(host.uploads.back(), ClampChunkSize(SuggestChunkSize(400), {}, 0));
}

// A reader that got to a download late found its first 4 MB queued: they arrived before the clock
// started, over a span no stamp tells, and count in neither part. The second part is the slower, so the
// figure is the average of the 6 MB timed.
TEST_F(MachineTest, DownloadBytesThatArrivedBeforeTheClockStartedAreNotTimed) {
    tcpDownloadStarted();
    TcpTiming t{10'000'000, 0, 10 * kTicksPerMs, 5'000'000, 70 * kTicksPerMs};
    t.untimedBytes = 4'000'000;
    m.downloadDone(t);
    EXPECT_NEAR(m.live().TCP_Downstream, 6'000'000 * 8 / 70'000.0, 1e-6);
}

// Paced, both legs show the average over the whole transfer: a second part faster than the first made
// up for a first part held up, and read above the rate asked for.
TEST_F(MachineTest, PacedTransfersShowTheirAverageNotTheFasterPart) {
    opt.protoIndex = 1;  // TCP only
    opt.limitRate = true;
    opt.limitRateMbit = 100;
    apply();
    connectUp();
    m.tick();
    serverSends(tcpReport(99.5, 100.8));
    EXPECT_EQ(m.live().TCP_Upstream, 99.5);
    m.tick();
    // Part 1: 2 MB in 200 ms (80 Mbit/s); part 2: 8 MB in 600 ms (106.7); the whole: 100.
    m.downloadDone(TcpTiming{10'000'000, 0, 200 * kTicksPerMs, 2'000'000, 800 * kTicksPerMs});
    EXPECT_NEAR(m.live().TCP_Downstream, 100.0, 1e-9);
}

TEST_F(MachineTest, DirectionsSkipTheOtherProtocol) {
    tcpDownloadStarted();
    m.downloadDone(TcpTiming{10'000'000, 0, 10 * kTicksPerMs, 2'500'000, 50 * kTicksPerMs});
    EXPECT_EQ(m.state(), CycleState::Ping);
    pings(5, 5, 5);
    EXPECT_EQ(m.state(), CycleState::CycleStart);
    EXPECT_TRUE(host.bursts.empty());
    EXPECT_EQ(host.framesWith(cmdRequestUDP), 0);
    EXPECT_EQ(m.live().UDP_Upstream, 0);
    EXPECT_EQ(m.live().UDP_Downstream_Loss, 0);
}

TEST_F(MachineTest, UdpOnlyNeverStartsTcp) {
    opt.protoIndex = 2;
    apply();
    connectUp();
    m.tick();
    EXPECT_EQ(m.state(), CycleState::UdpUpload);
    EXPECT_TRUE(host.uploads.empty());
    m.tick();
    EXPECT_EQ(m.state(), CycleState::UdpReportWait);
    EXPECT_EQ(host.framesWith(cmdRequestTCP), 0);
}

// The smallest of the three pongs, as measured: no step anywhere, whatever the path's delay.
TEST_F(MachineTest, RoundTripIsTheSmallestAsMeasured) {
    struct Case {
        double a, b, c, want;
    } cases[] = {{12.3, 9.8, 10.4, 9.8},   {4.0, 5.0, 6.0, 4.0},         {3.0, 3.0, 3.0, 3.0},
                 {5.8, 5.9, 6.1, 5.8},     {6.0, 6.2, 6.05, 6.0},        {10.0, 10.3, 10.1, 10.0},
                 {20.4, 20.0, 21.0, 20.0}, {0.0123, 0.02, 0.05, 0.0123}, {50.0, 50.0, 49.9, 49.9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        FakeHost h;
        std::int64_t tick = 0;
        h.nowMs = &nowMs;
        CycleMachine mm(
            h, [&] { return tick; }, [] { return 1.0; });
        ClientOptions o = opt;
        o.protoIndex = 1;  // the shortest way to the pings
        mm.setOptions(o);
        mm.connectClick();
        mm.tick();
        h.ctlClosed = false;
        h.ctlConnected = true;
        h.dataUp = true;
        mm.tick();
        mm.frame(hello());
        mm.connectClick();  // running: ignored
        EXPECT_EQ(h.opens, 1);
        mm.tick();
        mm.frame(tcpReport(100, 100));
        mm.tick();
        mm.downloadDone(TcpTiming{10'000'000, 0, 1, 3'000'000, 2});
        mm.tick();  // first ping
        for (double ms : {c.a, c.b, c.c}) {
            ASSERT_EQ(mm.state(), CycleState::PongWait);
            tick += static_cast<std::int64_t>(std::llround(ms * kTicksPerMs));
            mm.frame(pong());
        }
        EXPECT_NEAR(mm.live().RoundTrip, c.want, 1e-9);
        EXPECT_NEAR(h.lastStored.RoundTrip, c.want, 1e-9);  // the stored cycle too
    }
}

TEST_F(MachineTest, ClientCountShownOnlyOnChange) {
    opt.protoIndex = 1;
    apply();
    connectUp();
    for (int cycle = 0; cycle < 2; ++cycle) {
        m.tick();
        serverSends(tcpReport(100, 100));
        m.tick();
        m.downloadDone(TcpTiming{m.downloadChunk(), 0, 1, m.downloadChunk() / 2, 2});
        pings(5, 5, 5, 3);
    }
    const auto n = std::count_if(host.statuses.begin(), host.statuses.end(),
                                 [](auto& s) { return s.first == StatusCode::ClientCount; });
    EXPECT_EQ(n, 1);
    EXPECT_EQ(host.lastStatus(), StatusCode::ClientCount);
}

TEST_F(MachineTest, StrayPongNeverWritesPastThePings) {
    connectUp();
    for (int i = 0; i < 5; ++i) serverSends(pong());  // nobody pinged
    m.tick();
    EXPECT_EQ(m.state(), CycleState::TcpUpload);
    EXPECT_EQ(host.finished, 0);
}

TEST_F(MachineTest, UdpReportOutsideItsStateIsDropped) {
    connectUp();
    m.tick();  // state 2
    serverSends(udpReport(0.5, 10));
    EXPECT_EQ(m.state(), CycleState::TcpUpload);
    EXPECT_EQ(m.live().UDP_Upstream, 0);
    EXPECT_TRUE(host.hasTrace("Received UDP report out of sync"));
}

TEST_F(MachineTest, SilenceEndsTheSessionInEveryWaitingState) {
    // Reach each waiting state, then let 13 s pass without activity. (A UDP report that does not come is
    // given up on before that; its own test shows it.)
    struct Case {
        CycleState state;
        bool autoReconnect;
        StatusCode status;
    } cases[] = {{CycleState::TcpUpload, false, StatusCode::Timeout},
                 {CycleState::PongWait, false, StatusCode::Timeout},
                 {CycleState::ServerHelloWait, false, StatusCode::Timeout},
                 {CycleState::PongWait, true, StatusCode::TimeoutReconnecting}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        FakeHost h;
        h.nowMs = &nowMs;
        CycleMachine mm(
            h, [this] { return nowMs * kTicksPerMs; }, [] { return 1.0; });
        ClientOptions o = opt;
        o.autoReconnect = c.autoReconnect;
        o.protoIndex = c.state == CycleState::UdpReportWait ? 2 : c.state == CycleState::PongWait ? 1 : 0;
        mm.setOptions(o);
        mm.connectClick();
        mm.tick();
        h.ctlClosed = false;
        h.ctlConnected = true;
        h.dataUp = true;
        mm.tick();
        if (c.state != CycleState::ServerHelloWait) {
            mm.frame(hello());
            mm.tick();
            if (c.state == CycleState::UdpReportWait) mm.tick();
            if (c.state == CycleState::PongWait) {
                mm.frame(tcpReport(100, 100));
                mm.tick();
                mm.downloadDone(TcpTiming{mm.downloadChunk(), 0, 1, mm.downloadChunk() / 2, 2});
                mm.tick();
            }
        }
        ASSERT_EQ(mm.state(), c.state);
        const std::int64_t start = nowMs;
        for (int i = 0; i < 200 && h.closes == 0; ++i) {
            nowMs += 100;
            mm.tick();
        }
        EXPECT_GE(nowMs - start, 12'900);
        EXPECT_LE(nowMs - start, 13'100);
        EXPECT_EQ(h.lastStatus(), c.status);
        EXPECT_EQ(mm.timerOn(), c.autoReconnect);
    }
}

TEST_F(MachineTest, UdpGiveUpAfterFourSecondsDisarmsTheReceiver) {
    udpDownloadStarted();
    advance(3900);
    EXPECT_EQ(m.state(), CycleState::UdpDownload);
    advance(200);
    EXPECT_EQ(m.state(), CycleState::PongWait);  // given up, first ping sent
    EXPECT_EQ(m.live().UDP_Downstream_Loss, 1.0);
    EXPECT_FALSE(host.udpArmed);
    // A burst that arrives late cannot start the ping phase later.
    m.udpFirstLoad(nowMs);
    EXPECT_FALSE(host.udpTimer);
}

// The download's window closes 1050 ms after its first load datagram; a receiver held off the processor
// then still has part of it queued, so the figure waits (a few timer periods at most) until the receiver
// has handed on what arrived before the close, and is read at the close, not when it was waited for.
TEST_F(MachineTest, UdpDownloadIsReadAtItsCloseOnceTheReceiverHasCaughtUp) {
    struct Case {
        int pollsBehind;      // timer periods the receiver stays behind the close
        int periodsToFigure;  // after the close, before the figure is shown
        bool givenUp;         // shown without the receiver having caught up
    } cases[] = {{0, 0, false}, {2, 2, false}, {1000, 29, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pollsBehind);
        m.disconnectClick(false);
        host = FakeHost{};
        host.nowMs = &nowMs;
        udpDownloadStarted();
        for (std::int32_t i = 0; i < 1000; ++i)
            host.udp.load(50 + i, 250'000.0 + i * 1000, (nowMs + i) * kTicksPerMs, 1250);
        host.drainPollsBehind = k.pollsBehind;
        m.udpFirstLoad(nowMs);
        advance(1050, false);
        const std::int64_t closeTick = nowMs * kTicksPerMs;
        m.udpTimerTick();
        for (int period = 0; period < k.periodsToFigure; ++period) {
            EXPECT_EQ(m.live().UDP_Downstream, 0) << period;
            EXPECT_TRUE(host.udpArmed);
            advance(20, false);
            m.udpTimerTick();
        }
        ASSERT_EQ(host.udpClosedAt, std::vector<std::int64_t>{closeTick});
        EXPECT_EQ(host.snapshotAt, std::vector<std::int64_t>{closeTick});
        EXPECT_NEAR(m.live().UDP_Downstream, 1000 * 1250 * 8 / 1'050'000.0, 1e-9);
        EXPECT_FALSE(host.udpTimer);
        EXPECT_FALSE(host.udpArmed);
        EXPECT_EQ(host.hasTrace("UDP DS: the receiver had not caught up with the close"), k.givenUp);
        m.udpTimerTick();  // a tick after the figure changes nothing
        EXPECT_EQ(host.snapshotAt.size(), 1u);
    }
}

TEST_F(MachineTest, ClosedTickRule) {
    // Without auto-reconnect: the first tick connects, the second that finds nothing ends the session,
    // saying what ended it: a refused first attempt is not a lost connection.
    const struct {
        const char* name;
        bool connected;  // the control connection came up before it went
        const char* refusal;
        StatusCode code;
        std::string text;
    } cases[] = {
        {"refused", false, "Connection refused", StatusCode::PlainText,
         "Could not connect to server.test:32500: Connection refused"},
        {"lost", true, nullptr, StatusCode::ConnectionLost, "Connection to server lost."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.statuses.clear();
        const int opensBefore = host.opens;
        m.connectClick();
        m.tick();
        EXPECT_EQ(host.opens, opensBefore + 1);
        EXPECT_EQ(m.state(), CycleState::Connecting);
        if (c.connected) m.controlConnected(false, RouteKind{});
        if (c.refusal) m.connectFailed(ConnectFailure::Later, c.refusal);
        m.tick();
        ASSERT_FALSE(host.statuses.empty());
        EXPECT_EQ(host.statuses.back(), std::make_pair(c.code, c.text));
        EXPECT_FALSE(m.timerOn());
    }
    // A new Connect right after still tries at once.
    const int opensBefore = host.opens;
    m.connectClick();
    m.tick();
    EXPECT_EQ(host.opens, opensBefore + 1);
}

TEST_F(MachineTest, AutoReconnectRetriesEveryThreeSeconds) {
    opt.autoReconnect = true;
    apply();
    m.connectClick();
    m.tick();
    EXPECT_EQ(host.opens, 1);
    advance(2900);
    EXPECT_EQ(host.opens, 1);
    advance(200);
    EXPECT_EQ(host.opens, 2);
    EXPECT_TRUE(m.timerOn());
}

// Unticking "Reconnect automatically" while the session retries a server that died under it ends the
// retries at the next tick that finds the connection closed, with the usual lost-connection event.
TEST_F(MachineTest, UntickingAutoReconnectEndsTheRetries) {
    opt.autoReconnect = true;
    apply();
    m.connectClick();
    m.tick();
    m.controlConnected(false, RouteKind{});  // up once, then its server died
    advance(3100);
    advance(3100);
    ASSERT_EQ(host.opens, 3);
    ASSERT_TRUE(m.timerOn());
    opt.autoReconnect = false;
    apply();
    m.tick();
    EXPECT_EQ(host.lastStatus(), StatusCode::ConnectionLost);
    EXPECT_FALSE(m.timerOn());
    advance(3100);
    EXPECT_EQ(host.opens, 3);
}

// A frame of a command byte followed by its text, as the server's ending frames carry it.
Frame TextFrame(TProtocolCommand command, const std::string& text) {
    Frame f{};
    f[0] = command;
    std::copy(text.begin(), text.end(), f.begin() + 1);
    return f;
}

TEST_F(MachineTest, ServerFramesThatEndTheSession) {
    struct Case {
        const char* name;
        Frame frame;
        StatusCode status;
        std::string text;
    } cases[] = {
        {"busy", MakeCommandFrame(cmdServerBusy), StatusCode::ServerBusy, "Server busy: too many clients."},
        {"violation", TextFrame(cmdViolation, " bad\x07 client "), StatusCode::Error, "Error: bad client"},
        {"limit", TextFrame(cmdPublicLimit, "Cycle limit reached"), StatusCode::Disconnected,
         "Cycle limit reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost h;
        h.nowMs = &nowMs;
        CycleMachine mm(
            h, [this] { return nowMs * kTicksPerMs; }, [] { return 1.0; });
        mm.setOptions(opt);
        mm.connectClick();
        mm.tick();
        h.ctlClosed = false;
        h.ctlConnected = true;
        h.dataUp = true;
        mm.tick();
        mm.frame(hello());
        mm.frame(c.frame);
        EXPECT_EQ(h.closes, 0);  // the close waits
        ASSERT_EQ(h.timers.size(), 1u);
        nowMs += 1100;
        auto fn = std::move(h.timers[0].second);
        fn();
        EXPECT_EQ(h.closes, 1);
        EXPECT_FALSE(mm.timerOn());
        bool seen = false;
        for (auto& s : h.statuses) seen |= s.first == c.status && s.second == c.text;
        EXPECT_TRUE(seen);
        EXPECT_EQ(mm.live().Status, StatusNumber(c.status));
        EXPECT_EQ(h.enabled.back(), true);
    }
}

TEST_F(MachineTest, VersionMismatchStopsWithTheServersVersion) {
    m.connectClick();
    m.tick();
    host.ctlClosed = false;
    host.ctlConnected = true;
    host.dataUp = true;
    m.tick();
    serverSends(hello(7));
    EXPECT_FALSE(m.timerOn());
    EXPECT_EQ(host.lastStatus(), StatusCode::VersionMismatch);
    EXPECT_EQ(
        host.statuses.back().second,
        "Client and server protocol versions don't match. Please update the server and/or the client to "
        "the latest version. Server version: 9.9.9.");
}

TEST_F(MachineTest, DscpWarningForUserDefinedClass) {
    opt.qosIndex = 6;
    opt.userDefinedDscp = 10;
    apply();
    m.connectClick();
    EXPECT_EQ(m.trafficClass(), 16);
    m.tick();
    host.ctlClosed = false;
    host.ctlConnected = true;
    host.dataUp = true;
    m.tick();
    serverSends(hello(8, false));
    EXPECT_EQ(host.statuses.back().first, StatusCode::PlainText);
    EXPECT_EQ(m.state(), CycleState::CycleStart);
}

TEST_F(MachineTest, ConnectFailures) {
    m.connectClick();
    m.tick();
    m.connectFailed(ConnectFailure::Unreachable, "Network unreachable");
    EXPECT_TRUE(m.timerOn());
    EXPECT_EQ(host.statuses.back().second, "Error: Network unreachable");
    for (const char* why : {"Connection refused", "Connection timed out"}) {
        m.connectFailed(ConnectFailure::Later, why);  // the closed-connection rule decides what follows
        EXPECT_TRUE(m.timerOn());
        EXPECT_EQ(host.statuses.back().second, std::string("Error: ") + why);
    }
    opt.consoleMode = true;
    apply();
    m.connectFailed(ConnectFailure::Fatal, "Cannot resolve hostname nowhere.");
    EXPECT_FALSE(m.timerOn());
    EXPECT_EQ(host.quits, 1);
    EXPECT_EQ(host.enabled.back(), true);
}

TEST_F(MachineTest, DisconnectByUserCancelsATask) {
    connectUp();
    m.disconnectClick(true);
    EXPECT_EQ(host.cancels, 1);
    EXPECT_EQ(host.statuses.back().second, "Disconnected");
    EXPECT_FALSE(m.timerOn());
    m.disconnectClick(false);
    EXPECT_EQ(host.cancels, 1);
}

TEST_F(MachineTest, KeepAliveOnlyWhileConnected) {
    m.keepAliveDue();
    EXPECT_TRUE(host.sent.empty());
    connectUp();
    m.keepAliveDue();
    EXPECT_EQ(host.framesWith(cmdClientKeepAlive), 1);
}

TEST_F(HostileServerTest, ReportsAndHellosOutsideTheirStatesAreIgnored) {
    using S = CycleState;
    struct Case {
        CycleState state;
        Frame frame;
        const char* trace;
    } cases[] = {
        {S::TcpDownload, tcpReport(1, 1), "Received TCP report out of sync"},
        {S::UdpReportWait, tcpReport(1, 1), "Received TCP report out of sync"},
        {S::UdpDownload, tcpReport(1, 1), "Received TCP report out of sync"},
        {S::PongWait, tcpReport(1, 1), "Received TCP report out of sync"},
        {S::TcpUpload, hello(), "Received server hello out of sync"},
        {S::UdpReportWait, hello(), "Received server hello out of sync"},
        {S::PongWait, hello(7), "Received server hello out of sync"},
        {S::TcpDownload, udpReport(0, 1), "Received UDP report out of sync"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "state " << static_cast<int>(c.state) << " frame " << int{c.frame[0]});
        fresh();
        reach(c.state);
        ASSERT_EQ(m.state(), c.state);
        const TThroughputData before = m.live();
        const auto statuses = host.statuses.size();
        for (int i = 0; i < 50; ++i) serverSends(c.frame);  // a stream of them changes nothing
        EXPECT_EQ(m.state(), c.state);
        EXPECT_TRUE(host.hasTrace(c.trace));
        EXPECT_EQ(host.statuses.size(), statuses);
        EXPECT_EQ(m.live().TCP_Upstream_Ave_Count, before.TCP_Upstream_Ave_Count);
        EXPECT_EQ(m.live().UDP_Upstream_Ave_Count, before.UDP_Upstream_Ave_Count);
        EXPECT_TRUE(m.timerOn());
    }
}

TEST_F(HostileServerTest, HelloBeforeTheConnectingTickStillStartsTheCycle) {
    m.connectClick();
    m.tick();
    host.ctlClosed = false;
    host.ctlConnected = true;
    host.dataUp = true;
    ASSERT_EQ(m.state(), CycleState::Connecting);
    serverSends(hello());
    EXPECT_EQ(m.state(), CycleState::CycleStart);
}

TEST_F(HostileServerTest, UnsoundUdpFiguresLeaveTheUploadOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double loss, speed;
        float jitter;
        bool sound;
    } cases[] = {
        {"nan loss", nan, 50, 1, false},
        {"inf speed", 0.1, inf, 1, false},
        {"negative speed", 0, -3, 1, false},
        {"loss above 1", 1.5, 50, 1, false},
        {"negative loss", -0.1, 50, 1, false},
        {"nan jitter", 0, 50, std::nanf(""), false},
        {"negative jitter", 0, 50, -1, false},
        {"all lost", 1.0, 0, 0, true},
        {"ordinary", 0.02, 50, 1.5f, true},
        // Finite but beyond any link: a speed above ten million Mbit/s, a jitter longer than the burst.
        {"absurd speed", 0, 1e300, 1, false},
        {"speed above the ceiling", 0, 1.0000001e7, 1, false},
        {"speed at the ceiling", 0, 1e7, 1, true},
        {"absurd jitter", 0, 50, 3e38f, false},
        {"jitter longer than the burst", 0, 50, 1351, false},
        {"jitter of the whole burst", 0, 50, 1350, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        reach(CycleState::UdpReportWait);
        TUDPReport r;
        r.Loss = c.loss;
        r.LastUDPSpeed = c.speed;
        r.aJitterData.Method_RFC3550 = c.jitter;
        r.aJitterData.Method_Peak_To_Peak = c.jitter;
        serverSends(MakeFrame(r));
        EXPECT_EQ(m.state(), CycleState::UdpDownloadRequest);  // the cycle goes on either way
        const TThroughputData& live = m.live();
        EXPECT_TRUE(std::isfinite(live.UDP_Upstream) && std::isfinite(live.UDP_Upstream_Loss) &&
                    std::isfinite(live.JitterDataUp.Method_RFC3550));
        if (c.sound) {
            EXPECT_EQ(live.UDP_Upstream, c.speed);
            EXPECT_EQ(live.UDP_Upstream_Loss, c.loss);
            EXPECT_EQ(live.UDP_Upstream_Ave_Count, 1);
            EXPECT_NE(host.lastStatus(), StatusCode::PlainText);
        } else {
            EXPECT_EQ(live.UDP_Upstream, 0);
            EXPECT_EQ(live.UDP_Upstream_Loss, 1.0);
            EXPECT_EQ(live.JitterDataUp.Method_RFC3550, 0);
            EXPECT_EQ(live.UDP_Upstream_Ave_Count, 0);
            EXPECT_EQ(host.lastStatus(), StatusCode::PlainText);
            EXPECT_EQ(host.lastPublished.UDP_Upstream, 0);
        }
    }
}

TEST_F(HostileServerTest, UnsoundTcpFiguresLeaveTheUploadOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double avg, final;
        bool sound;
    } cases[] = {
        {"nan final", 100, nan, false},
        {"inf average", inf, 100, false},
        {"negative final", 100, -1, false},
        {"negative average", -100, 100, false},
        {"zero", 0, 0, true},
        {"ordinary", 400, 420, true},
        {"absurd final", 100, 1e300, false},
        {"average above the ceiling", 1.0000001e7, 100, false},
        {"at the ceiling", 1e7, 1e7, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        reach(CycleState::TcpUpload);
        const std::int64_t chunk = m.uploadChunk();
        serverSends(tcpReport(c.avg, c.final));
        EXPECT_EQ(m.state(), CycleState::TcpDownloadRequest);
        if (c.sound) {
            EXPECT_EQ(m.live().TCP_Upstream, c.final);
            EXPECT_EQ(m.live().TCP_Upstream_Ave_Count, 1);
        } else {
            EXPECT_EQ(m.live().TCP_Upstream, 0);
            EXPECT_EQ(m.live().TCP_Upstream_Ave_Count, 0);
            EXPECT_EQ(m.uploadChunk(), chunk);  // nothing to size the next upload from
            EXPECT_EQ(host.lastStatus(), StatusCode::PlainText);
        }
    }
}

TEST_F(HostileServerTest, DownloadPastTheAskedSizeEndsTheSession) {
    for (bool autoReconnect : {false, true}) {
        SCOPED_TRACE(autoReconnect);
        fresh();
        opt.autoReconnect = autoReconnect;
        apply();
        reach(CycleState::TcpDownload);
        m.downloadOverrun();
        EXPECT_EQ(host.closes, 1);
        EXPECT_EQ(host.lastStatus(), StatusCode::Error);
        EXPECT_EQ(host.statuses.back().second, "Error: The server sent more data than requested.");
        EXPECT_EQ(m.timerOn(), autoReconnect);
        if (autoReconnect) {
            advance(3100);  // the closed branch tries again
            EXPECT_EQ(host.opens, 2);
        } else {
            EXPECT_EQ(host.enabled.back(), true);
        }
    }
}

}  // namespace
}  // namespace kv

// A recording CycleHost and a clock moved by hand: the fixtures of the state machine's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/engine/cycle_machine.h"

namespace kv::test {

// Stands in for the real host: each call the machine makes is counted or recorded, and the
// connection flags are plain fields that tests set by hand. Only closeConnections changes them
// itself, setting all three back to closed, as a real close would.
struct FakeHost : CycleHost {
    // ctlClosed starts true, so a new machine's first tick sees a closed control connection.
    // openConnections only counts, so a test must raise these flags itself, as connectUp does.
    bool ctlClosed = true, ctlConnected = false, dataUp = false;
    int opens = 0, closes = 0;
    bool mainTimer = false, udpTimer = false, udpArmed = false;
    std::vector<Frame> sent;
    std::vector<std::int64_t> uploads, downloads;
    struct Burst {
        std::int32_t size;
        std::int64_t rate;
        std::int32_t n;
    };
    std::vector<Burst> bursts;
    std::int64_t udpBytes = 0;
    UdpBurstTally udp;                                  // what the receiver counted
    std::vector<std::int64_t> udpClosedAt, snapshotAt;  // the ticks the window closed and was read at
    int drainPolls = 0, drainPollsBehind = 0;           // polls that find the receiver behind
    std::int64_t rate = -1;
    bool stillWriting = false;            // the upload has more than one send left to write
    std::optional<std::int64_t> wireRtt;  // the round trip the connection timed for the pong at hand
    std::vector<std::pair<std::int64_t, std::function<void()>>> timers;  // due ms, fn
    std::int64_t* nowMs = nullptr;
    std::vector<std::pair<StatusCode, std::string>> statuses;
    std::vector<std::string> traces;
    std::vector<bool> enabled;
    int published = 0, charts = 0, finished = 0, stored = 0, quits = 0, cancels = 0;
    TThroughputData lastPublished, lastStored;
    std::string storedHost;

    bool controlClosed() const override { return ctlClosed; }
    bool controlConnected() const override { return ctlConnected; }
    bool dataDisconnected() const override { return !dataUp; }
    bool dataConnected() const override { return dataUp; }
    void openConnections(const std::string&, int) override { ++opens; }
    void closeConnections(bool) override {
        ++closes;
        ctlClosed = true;
        ctlConnected = false;
        dataUp = false;
    }
    void setMainTimer(bool on) override { mainTimer = on; }
    // Nothing is recorded while ctlConnected is false, so frames the machine tries to send before
    // a connection is marked up never show in `sent`.
    bool sendFrame(const Frame& f) override {
        if (!ctlConnected) return false;
        sent.push_back(f);
        return true;
    }
    void setTransferRate(std::int64_t r) override { rate = r; }
    void startUpload(std::int64_t b) override { uploads.push_back(b); }
    bool uploadStillWriting() const override { return stillWriting; }
    std::optional<std::int64_t> pingRoundTripTicks() override { return wireRtt; }
    void startDownload(std::int64_t b) override { downloads.push_back(b); }
    void startUdpUpload(std::int32_t s, std::int64_t r, std::int32_t n) override {
        bursts.push_back({s, r, n});
    }
    void armUdpReceiver() override {
        udpArmed = true;
        // Arming clears udpBytes, so load bytes a test sets before armUdpReceiver are lost; set
        // them after it.
        udpBytes = 0;
    }
    void disarmUdpReceiver() override { udpArmed = false; }
    std::int64_t udpLoadBytes() const override { return udpBytes; }
    void closeUdpWindow(std::int64_t tick) override { udpClosedAt.push_back(tick); }
    // The first drainPollsBehind polls report the receiver still behind. With drainPollsBehind =
    // 2, polls 1 and 2 return false and poll 3 returns true.
    bool udpWindowDrained() override {
        ++drainPolls;
        return drainPolls > drainPollsBehind;
    }
    UdpBurstFigures udpSnapshot(std::int64_t closeTick) override {
        snapshotAt.push_back(closeTick);
        return udp.figures(closeTick);
    }
    void setUdpTimer(bool on) override { udpTimer = on; }
    std::int32_t udpPort() const override { return 32501; }
    std::string localAddress() const override { return "127.0.0.1"; }
    std::int32_t udpMaxDatagram() const override { return 9216; }
    // The due time is absolute: *nowMs plus ms at the moment of scheduling. nowMs must point at
    // the fixture's clock (SetUp and fresh do this) before the machine schedules anything.
    void schedule(int ms, std::function<void()> fn) override {
        timers.push_back({*nowMs + ms, std::move(fn)});
    }
    void publish(const TThroughputData& r) override {
        ++published;
        lastPublished = r;
    }
    void status(StatusCode code, const std::string& text) override { statuses.push_back({code, text}); }
    void trace(const std::string& t) override { traces.push_back(t); }
    void dump(const std::string&) override {}
    void controlsEnabled(bool e) override { enabled.push_back(e); }
    void chartSample(const TThroughputData&) override { ++charts; }
    void cycleFinished(const TThroughputData&) override { ++finished; }
    void storeCycle(const TThroughputData& r, std::uint8_t, std::uint8_t, const std::string& h) override {
        ++stored;
        lastStored = r;
        storedHost = h;
    }
    void sessionStarted(const std::string&) override {}
    void cancelRunningTask() override { ++cancels; }
    void quit() override { ++quits; }

    bool hasTrace(const std::string& t) const {
        return std::find(traces.begin(), traces.end(), t) != traces.end();
    }
    // With no status recorded, this gives a value-initialised StatusCode.
    StatusCode lastStatus() const { return statuses.empty() ? StatusCode{} : statuses.back().first; }
    // Counts sent frames whose first byte equals cmd.
    int framesWith(std::uint8_t cmd) const {
        return static_cast<int>(
            std::count_if(sent.begin(), sent.end(), [&](const Frame& f) { return f[0] == cmd; }));
    }
};

class MachineTest : public ::testing::Test {
  protected:
    std::int64_t nowMs = 1'000'000;
    FakeHost host;
    // m is declared after nowMs and host, so both exist before the machine is built. Its clock
    // reads nowMs through `this`, converted to ticks (1,000,000 ms gives 1,000,000 * kTicksPerMs).
    CycleMachine m{host, [this] { return nowMs * kTicksPerMs; }, [] { return 45000.5; }};
    ClientOptions opt;

    void SetUp() override {
        // schedule stamps due times from the same clock the machine reads, so advance and runDue
        // see continuations fall due in step with the machine's ticks.
        host.nowMs = &nowMs;
        opt.host = " server.test ";
        opt.debug = true;
        m.setOptions(opt);
    }
    // Changes to opt reach the machine only through this call.
    void apply() { m.setOptions(opt); }
    // Moves time by ms, running due continuations; ticks every 100 ms when `ticks`.
    void advance(std::int64_t ms, bool ticks = true) {
        // Steps are at most 100 ms, and the last one is the remainder. advance(250) moves by 100,
        // 100 and 50: three runDue calls and three ticks, with the continuations of each step
        // running before its tick.
        for (std::int64_t t = 0; t < ms; t += 100) {
            nowMs += std::min<std::int64_t>(100, ms - t);
            runDue();
            if (ticks) m.tick();
        }
    }
    // After each call the scan restarts from the first timer, since fn may add timers and the
    // erase shifts the rest. Setting i to size_t(-1) wraps to 0 at ++i. A continuation that
    // schedules with zero delay runs within the same call.
    void runDue() {
        for (std::size_t i = 0; i < host.timers.size(); ++i) {
            if (host.timers[i].first <= nowMs) {
                // fn is moved out before the erase, so it stays alive while it runs even if it
                // pushes onto host.timers.
                auto fn = std::move(host.timers[i].second);
                host.timers.erase(host.timers.begin() + static_cast<long>(i));
                fn();
                i = static_cast<std::size_t>(-1);
            }
        }
    }
    void serverSends(const Frame& f) { m.frame(f); }
    Frame hello(std::uint8_t version = 8, bool dscp = true) {
        TServerHello h;
        h.aServerProtoVer = version;
        h.aCustomDSCPCapable = dscp;
        h.setVersion("9.9.9");
        return MakeFrame(h);
    }
    Frame pong(std::int32_t clients = 1) {
        TServerPongHeader p;
        p.aClientCount = clients;
        return MakeFrame(p);
    }
    Frame tcpReport(double avg, double fin) {
        TTCPReport r;
        r.LastTCPSpeedAvg = avg;
        r.LastTCPSpeedToReport = fin;
        return MakeFrame(r);
    }
    Frame udpReport(double loss, double speed) {
        TUDPReport r;
        r.Loss = loss;
        r.LastUDPSpeed = speed;
        return MakeFrame(r);
    }
    // Connect and bring both connections up; the machine waits for the server hello (state 12).
    void connectUp() {
        m.connectClick();
        m.tick();  // closed branch: attempt
        ASSERT_EQ(host.opens, 1);
        host.ctlClosed = false;
        host.ctlConnected = true;
        host.dataUp = true;
        // The machine is told of the control connection only after the flags are up, so the next
        // tick finds both connections standing.
        m.controlConnected(false, RouteKind{});
        m.tick();  // state 11 -> 12
        ASSERT_EQ(m.state(), CycleState::ServerHelloWait);
        serverSends(hello());
        ASSERT_EQ(m.state(), CycleState::CycleStart);
    }
    // A TCP-only session brought up to its download: the upload's report taken.
    void tcpDownloadStarted() {
        opt.protoIndex = 1;
        apply();
        connectUp();
        // The first tick starts the upload. The report, taken by the tick after it, brings the
        // session to the download.
        m.tick();
        serverSends(tcpReport(100, 100));
        m.tick();
    }
    // A UDP-only session brought up to its download: the upload sent and its report taken.
    void udpDownloadStarted() {
        opt.protoIndex = 2;
        apply();
        connectUp();
        // Two ticks go from the cycle start through the upload burst to the report wait. The
        // report and one more tick then start the download, as the assertion below checks.
        m.tick();
        m.tick();
        serverSends(udpReport(0, 50));
        m.tick();
        ASSERT_EQ(m.state(), CycleState::UdpDownload);
    }
    // Each of the three round trips sends the ping with a tick if the machine is still in Ping.
    // The clock then moves by that round trip and the pong answers. The cast truncates, so 10.7
    // moves the clock 10 ms.
    void pings(double ms0, double ms1, double ms2, std::int32_t clients = 1) {
        for (double ms : {ms0, ms1, ms2}) {
            if (m.state() == CycleState::Ping) m.tick();
            ASSERT_EQ(m.state(), CycleState::PongWait);
            nowMs += static_cast<std::int64_t>(ms);
            // Sub-millisecond parts through the tick clock are not needed: the examples are whole 0.1 ms.
            serverSends(pong(clients));
        }
    }
};

// A case of a table calls fresh and then reach, so every case starts from a new session driven to
// the state under test.
class HostileServerTest : public MachineTest {
  protected:
    // Ends the session and forgets what the host saw: one case of a table starts from here.
    void fresh() {
        // The session ends while the old recorder is still in place. host is then assigned in
        // place, so the object the machine was given keeps its address, and only what it saw is
        // cleared.
        m.disconnectClick(false);
        host = FakeHost{};
        // The assignment left nowMs null; it must point at the clock again before anything is
        // scheduled.
        host.nowMs = &nowMs;
    }
    void reach(CycleState state) {
        // The hello wait is reached without calling controlConnected and without a hello, unlike
        // connectUp.
        if (state == CycleState::ServerHelloWait) {
            m.connectClick();
            m.tick();
            host.ctlClosed = false;
            host.ctlConnected = true;
            host.dataUp = true;
            m.tick();
            return;
        }
        connectUp();
        m.tick();
        if (state == CycleState::TcpUpload) return;
        serverSends(tcpReport(100, 100));
        m.tick();
        if (state == CycleState::TcpDownload) return;
        // The TCP download is completed with a timing built from the machine's own downloadChunk,
        // so its byte count matches the request.
        m.downloadDone(TcpTiming{m.downloadChunk(), 0, 1, m.downloadChunk() / 2, 2});
        m.tick();
        if (state == CycleState::UdpReportWait) return;
        serverSends(udpReport(0, 50));
        m.tick();
        if (state == CycleState::UdpDownload) return;
        // 4100 ms of ticks, in 41 steps of 100 ms, carry the machine past the UDP download into
        // the pings. Any state not handled above ends here.
        advance(4100);  // no UDP download: given up, first ping out
    }
};

}  // namespace kv::test

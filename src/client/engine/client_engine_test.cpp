// The engine under QCoreApplication against the real server on loopback, and against scripted servers
// for the error paths. Every wait is bounded; the rules of seconds run on a clock the test moves.
#include "client/engine/client_engine.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>

#include "client/engine/live_stats_memory.h"
#include "client/engine/status_events.h"
#include "support/qt_app.h"
#include "support/require_tool.h"
#include "support/server_peer.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::RunEventsUntil;

// The engine's rule clock: the system tick clock plus an offset the test moves forward, so a rule of
// seconds (silence, the gap between attempts, the UDP give-up) fires when the test says, not after a
// real wait. It never runs behind the system clock, which the transfer threads stamp activity on.
class ShiftedClock {
  public:
    TickClock clock() const {
        return [offset = offset_] { return GetTimerTicks() + offset->load(); };
    }
    void advance(std::chrono::milliseconds by) { offset_->fetch_add(by.count() * kTicksPerMs); }

  private:
    std::shared_ptr<std::atomic<std::int64_t>> offset_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

struct Recorder {
    std::vector<std::pair<StatusCode, std::string>> statuses;
    std::vector<TThroughputData> cycles;
    int stored = 0;
    void attach(TClientEventHandler& e) {
        QObject::connect(&e, &TClientEventHandler::statusEvent, [this](StatusCode code, const QString& text) {
            statuses.push_back({code, text.toStdString()});
        });
        QObject::connect(&e, &TClientEventHandler::cycleFinished,
                         [this](const TThroughputData& r) { cycles.push_back(r); });
        e.setCycleStore(
            [this](const TThroughputData&, std::uint8_t, std::uint8_t, const std::string&) { ++stored; });
    }
    bool saw(StatusCode code) const {
        return std::any_of(statuses.begin(), statuses.end(), [&](auto& s) { return s.first == code; });
    }
};

// The programs sit in <build>/bin beside <build>/tests, where this executable lives; KV_BIN_DIR, when
// the runner sets it, wins.
bool ServerAvailable() {
    if (!std::getenv("KV_BIN_DIR")) {
        std::error_code ec;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) setenv("KV_BIN_DIR", (self.parent_path().parent_path() / "bin").c_str(), 0);
    }
    return std::filesystem::exists(test::BinDir() + "/KorvelantServer");
}

struct RealServerCase {
    const char* name;
    int protoIndex;
    const char* host;
    friend void PrintTo(const RealServerCase& c, std::ostream* os) { *os << c.name; }
};

class EngineRealServer : public ::testing::TestWithParam<RealServerCase> {};

TEST_P(EngineRealServer, CompletesCyclesWithPlausibleFigures) {
    test::TestApp();
    KV_SKIP_WITHOUT(ServerAvailable(), "KorvelantServer not built");
    test::ServerProcess server;
    ASSERT_TRUE(server.listening());
    TClientEventHandler engine;
    Recorder rec;
    rec.attach(engine);
    ClientOptions o;
    o.host = GetParam().host;
    o.port = server.port();
    o.protoIndex = GetParam().protoIndex;
    o.limitRate = true;  // keeps a loopback cycle short and the machine quiet
    o.limitRateMbit = 400;
    engine.setOptions(o);
    engine.ConnectClick();
    ASSERT_TRUE(RunEventsUntil([&] { return rec.cycles.size() >= 2; }, 40s))
        << "status " << engine.liveRecord().Status;
    engine.DisconnectClick();
    const TThroughputData& r = rec.cycles.back();
    EXPECT_EQ(rec.stored, static_cast<int>(rec.cycles.size()));
    EXPECT_TRUE(rec.saw(StatusCode::Connected));
    const bool overV6 = std::string(GetParam().host).find(':') != std::string::npos;
    EXPECT_TRUE(std::any_of(rec.statuses.begin(), rec.statuses.end(), [&](auto& s) {
        return s.first == StatusCode::Connected &&
               s.second.find(overV6 ? "IPv6" : "IPv4") != std::string::npos;
    }));
    EXPECT_GT(r.RoundTrip, 0);
    EXPECT_LT(r.RoundTrip, 1000);
    EXPECT_GT(r.LastUpdate, 40000);
    const bool tcp = o.protoIndex != 2, udp = o.protoIndex != 1;
    if (tcp) {
        EXPECT_GT(r.TCP_Upstream, 1);
        EXPECT_GT(r.TCP_Downstream, 1);
        EXPECT_EQ(r.TCP_Downstream_Ave_Count, 2);
        EXPECT_NEAR(r.TCP_Downstream_Ave, r.TCP_Downstream_Ave_Summ / 2, 1e-9);
    } else {
        EXPECT_EQ(r.TCP_Upstream, 0);
        EXPECT_EQ(r.TCP_Downstream, 0);
    }
    if (udp) {
        EXPECT_GT(r.UDP_Upstream, 1);
        EXPECT_GT(r.UDP_Downstream, 1);
        EXPECT_GE(r.UDP_Downstream_Loss, 0);
        EXPECT_LT(r.UDP_Downstream_Loss, 0.5);
        EXPECT_GE(r.UDP_Upstream_Loss, 0);
        EXPECT_LT(r.UDP_Upstream_Loss, 0.5);
        EXPECT_EQ(r.UDP_Downstream_Ave_Count, 2);
        EXPECT_GE(r.JitterDataDown.Method_Peak_To_Peak, 0);
    } else {
        EXPECT_EQ(r.UDP_Upstream, 0);
        EXPECT_EQ(r.UDP_Downstream, 0);
    }
    EXPECT_NE(engine.udpPort(), 0);
    EXPECT_GT(engine.udpPort(), o.port);
    EXPECT_LE(engine.udpPort(), o.port + 1000);
}

INSTANTIATE_TEST_SUITE_P(Directions, EngineRealServer,
                         ::testing::Values(RealServerCase{"TcpAndUdp", 0, "127.0.0.1"},
                                           RealServerCase{"TcpOnly", 1, "127.0.0.1"},
                                           RealServerCase{"UdpOnly", 2, "127.0.0.1"},
                                           RealServerCase{"TcpAndUdpOverIPv6", 0, "::1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server in the test: accepts the control and data connections and answers the hellos from a script.
class ScriptedServer {
  public:
    explicit ScriptedServer(std::function<void(QTcpSocket& control, const Frame& hello)> onHello)
        : onHello_(std::move(onHello)) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] { onData(*s); });
            }
        });
    }
    std::uint16_t port() const { return server_.serverPort(); }
    int hellos = 0;
    std::vector<Frame> frames;

  private:
    void onData(QTcpSocket& s) {
        while (s.bytesAvailable() >= 64) {
            Frame f{};
            s.read(reinterpret_cast<char*>(f.data()), 64);
            frames.push_back(f);
            if (f[0] == cmdControlHello) control_ = &s;
            if (f[0] == cmdDataHello && control_) {
                ++hellos;
                onHello_(*control_, f);
            }
        }
    }
    QTcpServer server_;
    QTcpSocket* control_ = nullptr;
    std::function<void(QTcpSocket&, const Frame&)> onHello_;
};

void Send(QTcpSocket& s, const Frame& f) {
    s.write(reinterpret_cast<const char*>(f.data()), 64);
}

TEST(EngineScripted, HellosCarryOneFreshIdentifierPerAttempt) {
    test::TestApp();
    std::vector<std::uint32_t> ids;
    ScriptedServer server([&](QTcpSocket& control, const Frame& dataHello) {
        ids.push_back(TClientHello::decode(dataHello).aGUID);
        control.abort();  // lost: the session reconnects
    });
    ShiftedClock clock;
    TClientEventHandler engine(nullptr, clock.clock());
    ClientOptions o;
    o.host = "127.0.0.1";
    o.port = server.port();
    o.autoReconnect = true;
    engine.setOptions(o);
    engine.ConnectClick();
    ASSERT_TRUE(RunEventsUntil([&] { return !ids.empty(); }, 15s));
    clock.advance(3s);  // the gap before the next attempt
    ASSERT_TRUE(RunEventsUntil([&] { return ids.size() >= 2; }, 15s));
    engine.DisconnectClick();
    EXPECT_NE(ids[0], 0u);
    EXPECT_NE(ids[0], ids[1]);
    // The control hello sent just before each data hello carries the same identifier.
    std::vector<std::uint32_t> controlIds;
    for (const auto& f : server.frames)
        if (f[0] == cmdControlHello) controlIds.push_back(TClientHello::decode(f).aGUID);
    ASSERT_GE(controlIds.size(), 2u);
    EXPECT_EQ(controlIds[0], ids[0]);
    EXPECT_EQ(controlIds[1], ids[1]);
}

struct ErrorCase {
    const char* name;
    std::function<void(QTcpSocket&)> reply;
    StatusCode status;
    // Passes on the engine's clock once the upload is out and the session waits for the server.
    std::chrono::seconds quiet{0};
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class EngineErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(EngineErrors, EndTheSession) {
    test::TestApp();
    ScriptedServer server([&](QTcpSocket& control, const Frame&) { GetParam().reply(control); });
    ShiftedClock clock;
    TClientEventHandler engine(nullptr, clock.clock());
    Recorder rec;
    rec.attach(engine);
    ClientOptions o;
    o.host = "127.0.0.1";
    o.port = server.port();
    engine.setOptions(o);
    engine.ConnectClick();
    if (GetParam().quiet.count() > 0) {
        ASSERT_TRUE(RunEventsUntil([&] { return engine.cycleState() == CycleState::TcpUpload; }, 20s));
        clock.advance(GetParam().quiet);
    }
    ASSERT_TRUE(
        RunEventsUntil([&] { return rec.saw(GetParam().status) && !engine.isSessionRunning(); }, 20s));
    EXPECT_EQ(engine.liveRecord().Status, StatusNumber(GetParam().status));
}

INSTANTIATE_TEST_SUITE_P(
    Server, EngineErrors,
    ::testing::Values(ErrorCase{"Busy", [](QTcpSocket& c) { Send(c, MakeCommandFrame(cmdServerBusy)); },
                                StatusCode::ServerBusy},
                      ErrorCase{"VersionMismatch",
                                [](QTcpSocket& c) {
                                    TServerHello h;
                                    h.aServerProtoVer = 7;
                                    Send(c, MakeFrame(h));
                                },
                                StatusCode::VersionMismatch},
                      // Hello, then nothing at all: the upload is never reported.
                      ErrorCase{"Silent", [](QTcpSocket& c) { Send(c, MakeFrame(TServerHello{})); },
                                StatusCode::Timeout, 13s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineScripted, ServerThatDropsTheUdpDownloadStillEndsTheCycle) {
    test::TestApp();
    // Answers every request but the UDP download: TCP report at once, no download data (the client
    // sees its download as done only with the bytes, so this script runs UDP only).
    QTcpSocket* control = nullptr;
    ScriptedServer server([&](QTcpSocket& c, const Frame&) {
        control = &c;
        Send(c, MakeFrame(TServerHello{}));
    });
    ShiftedClock clock;
    TClientEventHandler engine(nullptr, clock.clock());
    Recorder rec;
    rec.attach(engine);
    ClientOptions o;
    o.host = "127.0.0.1";
    o.port = server.port();
    o.protoIndex = 2;
    engine.setOptions(o);
    std::size_t handled = 0;
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        for (; handled < server.frames.size(); ++handled) {
            const Frame& f = server.frames[handled];
            if (!control) continue;
            if (f[0] == cmdPing) Send(*control, MakeFrame(TServerPongHeader{}));
        }
        if (engine.cycleState() == CycleState::UdpReportWait && control) {
            TUDPReport r;
            r.LastUDPSpeed = 50;
            Send(*control, MakeFrame(r));
        }
    });
    pump.start(50);
    engine.ConnectClick();
    ASSERT_TRUE(RunEventsUntil([&] { return engine.cycleState() == CycleState::UdpDownload; }, 20s));
    clock.advance(4s);  // the download never comes: the engine gives up on it
    ASSERT_TRUE(RunEventsUntil([&] { return !rec.cycles.empty(); }, 20s));
    engine.DisconnectClick();
    EXPECT_EQ(rec.cycles[0].UDP_Downstream_Loss, 1.0);
    EXPECT_EQ(rec.cycles[0].UDP_Downstream, 0);
    EXPECT_EQ(rec.cycles[0].UDP_Upstream, 50);
}

TEST(EngineLiveStats, SharedMemoryHoldsTheLiveRecord) {
    test::TestApp();
    TClientEventHandler engine;
    // Its own name: the real one may belong to a client running beside the tests.
    const std::string name = "/KORVELANT_TEST_" + std::to_string(::getpid());
    ASSERT_TRUE(engine.CreateLiveStatsMemory(name));
    engine.ReportStatus(StatusCode::ConnectionLost, "");
    TThroughputData seen;
    ASSERT_TRUE(LiveStatsMemory::read(name, seen));
    EXPECT_EQ(seen.Status, StatusNumber(StatusCode::ConnectionLost));
    engine.ReportStatus(StatusCode::ClientCount, "3");  // not kept in the record
    ASSERT_TRUE(LiveStatsMemory::read(name, seen));
    EXPECT_EQ(seen.Status, StatusNumber(StatusCode::ConnectionLost));
    engine.RemoveLiveStatsMemory();
    EXPECT_FALSE(LiveStatsMemory::read(name, seen));
}

}  // namespace
}  // namespace kv

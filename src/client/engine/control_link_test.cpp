// The control connection as the engine reads it: frames carry the kernel's arrival stamp, a timed send
// its departure from the kernel, and the engine's round trip is the wire's even when its event loop is
// held up after the pong arrives. Traffic stays on 127.0.0.1; every wait is bounded.
#include "client/engine/control_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "client/engine/client_engine.h"
#include "common/receive_stamps.h"
#include "common/ticks.h"
#include "support/kernel_stamping.h"
#include "support/ping_server.h"
#include "support/qt_app.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::RunEventsUntil;

UniqueFd ListenOnLoopback(std::uint16_t& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd.get(), 8) != 0) return {};
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

UniqueFd ConnectLoopback(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool SendAll(int fd, ConstByteSpan bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Waits until `bytes` bytes wait in the socket's receive queue (bounded).
bool AllReadable(int fd, std::size_t bytes) {
    for (int i = 0; i < 100'000; ++i) {
        int queued = 0;
        if (::ioctl(fd, SIOCINQ, &queued) == 0 && static_cast<std::size_t>(queued) >= bytes) return true;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 10);
        std::this_thread::yield();
    }
    return false;
}

// A connected pair on loopback: `link` holds one end, `peer` is the other.
struct LinkPair {
    std::vector<std::pair<Frame, std::int64_t>> frames;
    bool closed = false;
    ControlLink link{ControlLink::Callbacks{[this](const Frame& f, std::int64_t at) {
                                                frames.push_back({f, at});
                                            },
                                            [this] { closed = true; }}};
    UniqueFd peer;

    LinkPair() {
        std::uint16_t port = 0;
        UniqueFd listener = ListenOnLoopback(port);
        UniqueFd mine = ConnectLoopback(port);
        peer = UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        const int one = 1;
        ::setsockopt(peer.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        link.adopt(std::move(mine));
    }
};

Frame Numbered(std::uint8_t n) {
    Frame f{};
    f[0] = cmdPong;
    f[1] = n;
    return f;
}

struct SplitCase {
    const char* name;
    std::vector<std::size_t>
        sends;  // byte counts of the peer's sends, in order: frames 0, 1, ... back to back
    std::vector<std::size_t> lastByteIn;  // for each frame, the send its last byte went in
    friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
};

class ControlLinkFrames : public ::testing::TestWithParam<SplitCase> {};

// The loop runs only once every byte is readable, so an arrival taken at the read would lie after that;
// each frame must instead carry a kernel time from the send that brought its last byte on (segments that
// wait together are merged under the newest stamp, so a frame may carry a later send's time). On a busy
// machine the kernel now and then hands a segment on without a stamp even while stamping is on (the
// link then falls back to the read's tick, as it must): such a round is run again, a bounded number of
// times, and one in which every frame came stamped must keep to the bounds.
TEST_P(ControlLinkFrames, ArriveStampedByTheSendThatCompletedThem) {
    test::TestApp();
    const test::KernelStamping stamping;
    ASSERT_TRUE(stamping.active()) << "the kernel stamped none of 2000 datagrams";
    const std::size_t want = GetParam().lastByteIn.size();
    std::vector<std::uint8_t> stream;
    for (std::size_t i = 0; i < want; ++i) {
        const Frame f = Numbered(static_cast<std::uint8_t>(i));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    bool allStamped = false;
    for (int round = 0; round < 5 && !allStamped; ++round) {
        SCOPED_TRACE(round);
        LinkPair pair;
        ASSERT_TRUE(pair.link.isOpen());
        std::vector<std::pair<std::int64_t, std::int64_t>> during;
        std::size_t at = 0;
        for (std::size_t n : GetParam().sends) {
            const std::int64_t before = GetTimerTicks();
            ASSERT_TRUE(SendAll(pair.peer.get(), ConstByteSpan(stream.data() + at, n)));
            during.push_back({before, GetTimerTicks()});
            at += n;
        }
        ASSERT_EQ(at, stream.size());
        // Every byte readable (on a busy machine the kernel may deliver after the send returns): an
        // arrival taken at the read would come after this moment, the kernel's stamp before it.
        ASSERT_TRUE(AllReadable(pair.link.descriptor(), stream.size()));
        const std::int64_t readable = GetTimerTicks();
        ASSERT_TRUE(RunEventsUntil([&] { return pair.frames.size() >= want; }));
        ASSERT_EQ(pair.frames.size(), want);
        for (std::size_t i = 0; i < want; ++i)
            EXPECT_EQ(pair.frames[i].first, Numbered(static_cast<std::uint8_t>(i))) << "frame " << i;
        allStamped = pair.link.kernelArrivals() == want;
        if (!allStamped) continue;
        for (std::size_t i = 0; i < want; ++i) {
            EXPECT_GE(pair.frames[i].second, during[GetParam().lastByteIn[i]].first) << "frame " << i;
            EXPECT_LE(pair.frames[i].second, readable) << "frame " << i;
        }
    }
    EXPECT_TRUE(allStamped) << "no round of 5 came with every frame stamped by the kernel";
}

INSTANTIATE_TEST_SUITE_P(Pieces, ControlLinkFrames,
                         ::testing::Values(SplitCase{"Whole", {64}, {0}},
                                           SplitCase{"SplitInTwo", {20, 44}, {1}},
                                           SplitCase{"ThreeSendsForTwoFrames", {100, 20, 8}, {0, 2}},
                                           SplitCase{"OneSendForThree", {192}, {0, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ControlLink, TimedSendDepartsWithinItsSendCall) {
    test::TestApp();
    LinkPair pair;
    EXPECT_FALSE(pair.link.departureTicks());  // nothing timed yet
    ASSERT_TRUE(pair.link.send(MakeCommandFrame(cmdControlHello)));
    const std::int64_t before = GetTimerTicks();
    ASSERT_TRUE(pair.link.send(MakeCommandFrame(cmdPing), true));
    const std::int64_t after = GetTimerTicks();
    ASSERT_TRUE(pair.link.send(MakeCommandFrame(cmdClientKeepAlive)));  // untimed: leaves it alone
    const auto departure = pair.link.departureTicks();
    ASSERT_TRUE(departure);
    EXPECT_GE(*departure, before);
    EXPECT_LE(*departure, after);
    EXPECT_EQ(pair.link.kernelDepartures(), 1u);  // the kernel's stamp, not the tick before the send
    // The peer got the three frames in order, whole.
    std::array<std::uint8_t, 3 * kFrameSize> got{};
    std::size_t have = 0;
    for (int i = 0; i < 100 && have < got.size(); ++i) {
        pollfd p{pair.peer.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(pair.peer.get(), got.data() + have, got.size() - have, 0);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(have, got.size());
    EXPECT_EQ(got[0], cmdControlHello);
    EXPECT_EQ(got[kFrameSize], cmdPing);
    EXPECT_EQ(got[2 * kFrameSize], cmdClientKeepAlive);
}

TEST(ControlLink, PeerCloseIsReportedAndEndsSending) {
    test::TestApp();
    LinkPair pair;
    const Frame half = Numbered(7);
    ASSERT_TRUE(SendAll(pair.peer.get(), ConstByteSpan(half.data(), 30)));  // a partial frame, then the end
    pair.peer.reset();
    ASSERT_TRUE(RunEventsUntil([&] { return pair.closed; }));
    EXPECT_FALSE(pair.link.isOpen());
    EXPECT_TRUE(pair.frames.empty());
    EXPECT_FALSE(pair.link.send(MakeCommandFrame(cmdPing), true));
    EXPECT_FALSE(pair.link.departureTicks());
}

// ---- the engine's round trip -------------------------------------------------------------------

// The hand-over between the server's thread and a task that holds the client's event loop.
struct HoldSync {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false, pongSent = false;
    void set(bool HoldSync::*flag) {
        std::lock_guard lock(mutex);
        this->*flag = true;
        cv.notify_all();
    }
    void waitFor(bool HoldSync::*flag) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, 10s, [&] { return this->*flag; });
    }
};

struct HoldCase {
    const char* name;
    bool hold;
    friend void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }
};

class EngineRoundTrip : public ::testing::TestWithParam<HoldCase> {};

// Each ping's round trip lies between what the server saw of it; a figure taken when the loop got
// round to the pong would lie kHold beyond, so half of that is room enough for rounding and never
// for the fault.
TEST_P(EngineRoundTrip, IsTheWiresWhetherOrNotTheLoopIsBusyWhenThePongArrives) {
    test::TestApp();
    test::PingServer server;
    if (GetParam().hold) {
        // A task posted to the client's loop holds it from before the pong is sent until kHold after.
        auto current = std::make_shared<std::shared_ptr<HoldSync>>();  // the server thread's only
        const auto before = [current] {
            auto sync = *current = std::make_shared<HoldSync>();
            QMetaObject::invokeMethod(
                &test::TestApp(),
                [sync] {
                    sync->set(&HoldSync::started);
                    sync->waitFor(&HoldSync::pongSent);
                    std::this_thread::sleep_for(test::PingServer::kHold);
                },
                Qt::QueuedConnection);
            sync->waitFor(&HoldSync::started);
        };
        server.setHold(test::PongHold{before, [current] { (*current)->set(&HoldSync::pongSent); }});
    }
    TClientEventHandler engine;
    std::vector<double> rtts;
    std::vector<TThroughputData> cycles;
    QObject::connect(&engine, &TClientEventHandler::traceLine, [&](const QString& line) {
        static const std::regex rtt(R"(^RTT([0-2])=([0-9.]+) ms$)");
        std::smatch m;
        const std::string text = line.toStdString();
        if (std::regex_match(text, m, rtt)) rtts.push_back(std::stod(m[2]));
    });
    QObject::connect(&engine, &TClientEventHandler::cycleFinished,
                     [&](const TThroughputData& r) { cycles.push_back(r); });
    ClientOptions o;
    o.host = "127.0.0.1";
    o.port = server.port();
    o.protoIndex = 1;  // TCP only, small transfers: the cycle is mostly its pings
    o.customTcp = true;
    o.tcpUnitsIndex = 1;
    o.tcpChunk = 100;
    o.debug = true;
    engine.setOptions(o);
    engine.ConnectClick();
    ASSERT_TRUE(RunEventsUntil([&] { return !cycles.empty(); }, 30s))
        << "status " << engine.liveRecord().Status;
    // The server notes the last pong's send once the send returns, which may be after the client read it.
    ASSERT_TRUE(RunEventsUntil([&] { return server.brackets().size() >= 3; }));
    engine.DisconnectClick();
    const auto brackets = server.brackets();
    ASSERT_GE(brackets.size(), 3u);
    ASSERT_GE(rtts.size(), 3u);
    const double room = std::chrono::duration<double, std::milli>(test::PingServer::kHold).count() / 2;
    double low = 1e9, high = 1e9;
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(brackets[i].kernelStamp);
        EXPECT_GE(rtts[i], test::TicksMs(brackets[i].low) - 0.1) << "ping " << i;  // traces show one decimal
        EXPECT_LE(rtts[i], test::TicksMs(brackets[i].high) + room) << "ping " << i;
        low = std::min(low, test::TicksMs(brackets[i].low));
        high = std::min(high, test::TicksMs(brackets[i].high));
    }
    EXPECT_GE(cycles[0].RoundTrip, low - 0.01);
    EXPECT_LE(cycles[0].RoundTrip, high + room);
}

INSTANTIATE_TEST_SUITE_P(Loop, EngineRoundTrip,
                         ::testing::Values(HoldCase{"Free", false}, HoldCase{"HeldAfterEachPong", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv

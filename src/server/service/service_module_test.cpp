// The serving core in-process, with shortened time-outs and real loopback sockets.
#include "server/service/service_module.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "common/app_stop.h"
#include "common/ticks.h"
#include "support/poll_until.h"
#include "support/server_peer.h"
#include "support/socket_facing.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::TcpPeer;
using test::TestClient;

// Everything the module reports, collected from the far end of a channel.
class ChannelSink {
  public:
    ChannelSink() {
        int fds[2];
        socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds);
        sender_ = std::make_unique<InterMsgSender>(fds[0]);
        readFd_ = fds[1];
        reader_ = std::thread([this] {
            std::vector<std::uint8_t> buf(TInterMsg::kSize);
            for (;;) {
                const ssize_t n = ::recv(readFd_, buf.data(), buf.size(), 0);
                if (n <= 0) return;
                std::lock_guard lock(mutex_);
                msgs_.push_back(TInterMsg::FromBytes(std::span(buf.data(), static_cast<std::size_t>(n))));
                cv_.notify_all();
            }
        });
    }
    ~ChannelSink() {
        ::shutdown(readFd_, SHUT_RDWR);
        reader_.join();
        ::close(readFd_);
    }
    InterMsgSender& sender() { return *sender_; }

    std::size_t Count(const std::string& text) {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(msgs_.begin(), msgs_.end(), [&](const TInterMsg& m) {
            return m.Str1().find(text) != std::string::npos;
        }));
    }

    bool WaitForText(const std::string& text, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] {
            for (const auto& m : msgs_)
                if (m.Str1().find(text) != std::string::npos) return true;
            return false;
        });
    }

  private:
    std::unique_ptr<InterMsgSender> sender_;
    int readFd_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<TInterMsg> msgs_;
};

class ServiceModule : public ::testing::Test {
  protected:
    void SetUp() override {
        ServerConfig config;
        config.port = test::FreePort();
        config.clientLimit = 4;
        config.idleTimeoutMs = 3000;
        config.refusedCloseDelayMs = 200;
        config.cleanupIntervalMs = 200;
        module_ = std::make_unique<TdmMain>(config, log_);
        module_->watchdogMs = 50;
        ASSERT_TRUE(module_->InitAll());
    }
    void TearDown() override { module_->Stop(); }
    std::uint16_t port() const { return module_->env().config.port; }

    ChannelSink sink_;
    ServiceLog log_{sink_.sender(), true};
    std::unique_ptr<TdmMain> module_;
};

TEST_F(ServiceModule, WatchdogRecreatesALostListenerWithoutDroppingClients) {
    TestClient client("::1", port(), 0x4001);
    ASSERT_TRUE(client.Handshake());
    module_->tcp().DropBinding(0);
    EXPECT_TRUE(sink_.WaitForText("TCP server reset", 3s));
    EXPECT_TRUE(test::WaitForListening("127.0.0.1", port(), 3s));
    EXPECT_TRUE(client.Ping());
    TestClient second("127.0.0.1", port(), 0x4002);
    EXPECT_TRUE(second.Handshake());
}

TEST_F(ServiceModule, UploadLengthBelowItsHeaderClosesTheClient) {
    TestClient client("127.0.0.1", port(), 0x4003);
    ASSERT_TRUE(client.Handshake());
    std::vector<std::uint8_t> header(8);
    PutLE<std::int64_t>(header, 0, 5);
    ASSERT_TRUE(client.data.Send(header));
    EXPECT_TRUE(client.data.WaitClosed(2s));
    EXPECT_TRUE(client.control.WaitClosed(2s));  // its sibling goes with it
}

// Every descriptor taken but the one accept gets: the connection's wake-up descriptor cannot be made, and
// the newcomer was closed in silence, so its client could not tell a busy server from a broken one.
TEST_F(ServiceModule, ANewcomerWithNoDescriptorLeftForItIsToldBusy) {
    sockaddr_storage ss{};
    const socklen_t len = test::LoopbackAddress("127.0.0.1", port(), ss);
    const UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const UniqueFd probe(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(probe.get()) + 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<UniqueFd> filler;
    for (rlim_t i = 0; i < tight.rlim_cur; ++i) {
        UniqueFd f(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!f) break;
        filler.push_back(std::move(f));
    }
    ASSERT_FALSE(filler.empty());
    filler.pop_back();  // the one descriptor accept takes
    const bool connected = ::connect(client.get(), reinterpret_cast<const sockaddr*>(&ss), len) == 0;
    std::array<std::uint8_t, kFrameSize> frame{};
    std::size_t got = 0;
    for (int i = 0; connected && got < frame.size() && i < 100; ++i) {
        pollfd p{client.get(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(client.get(), frame.data() + got, frame.size() - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    filler.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(connected);
    ASSERT_EQ(got, frame.size()) << "closed without a frame";
    EXPECT_EQ(frame[0], cmdServerBusy);
    TestClient after("127.0.0.1", port(), 0x4010);
    EXPECT_TRUE(after.Handshake());
}

// Download pieces are smaller than a loopback segment; see the client's reader-writer thread.
TEST_F(ServiceModule, DataConnectionSendsEachPieceAsItIsWritten) {
    TestClient client("127.0.0.1", port(), 0x4009);
    ASSERT_TRUE(client.Handshake());
    const int own = test::FindSocketFacing(client.data.fd());
    ASSERT_GE(own, 0);
    EXPECT_TRUE(test::SendsEachWriteAtOnce(own));
}

// The data connection's thread reads nothing while it sends a download. The first part of an upload
// queues meanwhile and is read in one go once the download is out: it arrived over no span the server
// can know, so the clock starts at that read and the part is not timed. Timed from the read, as it
// once was, the upload read about twice what it carried.
TEST_F(ServiceModule, UploadBytesThatQueuedForABusyReaderAreNotTimed) {
    TestClient client("127.0.0.1", port(), 0x400A);
    ASSERT_TRUE(client.Handshake());
    constexpr std::size_t kDownload = 200'000;  // 160 ms at 10 Mbit/s
    ASSERT_TRUE(client.RequestDownload(kDownload, 10));
    ASSERT_EQ(client.data.Drain(1, 5s), 1u);  // the server is sending
    constexpr std::int64_t kPart = 20'000;
    std::vector<std::uint8_t> part(kPart, 0x5A);
    PutLE<std::int64_t>(part, 0, 2 * kPart);
    ASSERT_TRUE(client.data.Send(part));
    const std::int64_t firstSent = GetTimerTicks();
    ASSERT_EQ(client.data.Drain(kDownload - 1, 5s), kDownload - 1);
    // Sent once the server has read the first part.
    const int server = test::FindSocketFacing(client.data.fd());
    ASSERT_GE(server, 0);
    int queued = 1;
    for (int i = 0; i < 500 && queued != 0; ++i) {
        if (ioctl(server, FIONREAD, &queued) != 0) break;
        if (queued != 0) std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(queued, 0);
    std::fill_n(part.begin(), 8, 0x5A);
    const std::int64_t secondSent = GetTimerTicks();
    ASSERT_TRUE(client.data.Send(part));
    const auto frame = client.control.ReceiveFrameOf(cmdTCPReport, 10s);
    ASSERT_TRUE(frame);
    // The second part over the time from the first part's arrival to its own.
    const double carried = kPart * 8.0 / (static_cast<double>(secondSent - firstSent) / kTicksPerUs);
    const double read = TTCPReport::decode(*frame).LastTCPSpeedAvg;
    EXPECT_GT(read, 0.8 * carried);
    EXPECT_LT(read, 1.25 * carried);
}

TEST_F(ServiceModule, IdleClientIsTimedOutAndFreed) {
    {
        TestClient client("127.0.0.1", port(), 0x4004);
        ASSERT_TRUE(client.Handshake());
        EXPECT_EQ(module_->env().activeCount.load(), 1);
        EXPECT_TRUE(client.control.WaitClosed(5s));
        EXPECT_TRUE(client.data.WaitClosed(2s));
    }
    EXPECT_TRUE(sink_.WaitForText("Connection from 127.0.0.1 terminated by timeout.", 1s));
    // Finished and idle past the clean-up interval: nothing is left of it.
    EXPECT_TRUE(test::PollUntil([&] { return module_->env().clientObjects.load() == 0; }, 3s,
                                "every client object freed"));
    EXPECT_EQ(module_->env().activeCount.load(), 0);
    EXPECT_EQ(module_->env().controlCount.load(), 0);
}

TEST_F(ServiceModule, DatagramsCountOnlyFromTheClientsAddress) {
    TestClient client("127.0.0.1", port(), 0x4005);
    ASSERT_TRUE(client.Handshake());
    std::vector<std::uint8_t> datagram(1000);
    auto send = [&](test::UdpPeer& from, int seq) {
        TUDPPayloadHeader h;
        h.aGUID = client.id();
        h.aBatch = 1;
        h.aSeqInBatch = seq;
        h.aPurpose = PurposeThroughput;
        h.encode(datagram);
        from.SendTo("127.0.0.1", port(), datagram);
    };
    test::UdpPeer own("127.0.0.1");
    test::UdpPeer stranger("127.0.0.2");
    // The stranger's datagrams come in the middle of the client's own burst, numbered far beyond it:
    // counted, they would stretch the burst and read as lost. The burst's one report shows either.
    send(own, 50);
    for (int seq = 1000; seq < 1200; ++seq) send(stranger, seq);
    for (int seq = 51; seq < 250; ++seq) send(own, seq);
    const auto frame = client.control.ReceiveFrameOf(cmdUDPReport, 10s);
    ASSERT_TRUE(frame);
    EXPECT_NEAR(TUDPReport::decode(*frame).Loss, 0.0, 1e-9);
    EXPECT_GT(TUDPReport::decode(*frame).LastUDPSpeed, 0.0);
}

// A coalesced read counts each of its datagrams as it would count alone: another session's datagram and
// another burst's inside a run, a late probe among the load, the missing numbers and the reads' edges all
// read the same as when every datagram comes on its own.
TEST_F(ServiceModule, EachDatagramOfACoalescedReadCountsAsItWouldAlone) {
    TestClient alone("127.0.0.1", port(), 0x4011);
    TestClient coalesced("127.0.0.1", port(), 0x4012);
    ASSERT_TRUE(alone.Handshake());
    ASSERT_TRUE(coalesced.Handshake());
    struct Datagram {
        std::uint32_t id;
        std::int32_t batch, seq;
        std::uint8_t purpose;
    };
    // Load 50..549 less every tenth number: 450 of 500, a loss of exactly 10 %.
    const auto burst = [](std::uint32_t id) {
        std::vector<Datagram> out;
        for (int seq = 50; seq < 550; ++seq) {
            if (seq % 10 == 3) continue;
            out.push_back({id, 1, seq, PurposeThroughput});
            if (seq == 120) out.push_back({0x7777, 1, 121, PurposeThroughput});  // no such session
            if (seq == 200) out.push_back({id, 2, 201, PurposeThroughput});      // another burst's
            if (seq == 300) out.push_back({id, 1, 40, PurposeJitter});           // a probe come late
        }
        return out;
    };
    constexpr std::size_t kSize = 1000, kPerRead = 37;
    const UdpSource from{*ParseIPAddress("127.0.0.1"), 40000};
    const std::int64_t start = GetTimerTicks();
    const auto deliver = [&](const std::vector<Datagram>& all, bool together) {
        for (std::size_t first = 0; first < all.size(); first += kPerRead) {
            const std::size_t n = std::min(kPerRead, all.size() - first);
            std::vector<std::uint8_t> read(n * kSize);
            for (std::size_t i = 0; i < n; ++i) {
                TUDPPayloadHeader h;
                h.aGUID = all[first + i].id;
                h.aBatch = all[first + i].batch;
                h.aSeqInBatch = all[first + i].seq;
                h.aPurpose = all[first + i].purpose;
                h.encode(std::span(read).subspan(i * kSize, kSize));
            }
            const std::int64_t arrival = start + static_cast<std::int64_t>(first) * 100;  // one stamp a read
            if (together) {
                module_->udp().DispatchRead(read, static_cast<std::int64_t>(read.size()), kSize, from,
                                            arrival);
            } else {
                for (std::size_t i = 0; i < n; ++i)
                    module_->udp().Dispatch(std::span(read).subspan(i * kSize, kSize), from, arrival);
            }
        }
    };
    deliver(burst(alone.id()), false);
    deliver(burst(coalesced.id()), true);
    const auto one = alone.control.ReceiveFrameOf(cmdUDPReport, 10s);
    const auto other = coalesced.control.ReceiveFrameOf(cmdUDPReport, 10s);
    ASSERT_TRUE(one && other);
    const TUDPReport a = TUDPReport::decode(*one), b = TUDPReport::decode(*other);
    EXPECT_NEAR(a.Loss, 0.1, 1e-12);
    EXPECT_NEAR(b.Loss, 0.1, 1e-12);
    EXPECT_GT(a.LastUDPSpeed, 0.0);
    EXPECT_NEAR(b.LastUDPSpeed, a.LastUDPSpeed, 1e-9 * a.LastUDPSpeed);
}

// The time-outs with their real lengths, on a clock that only moves when the test moves it: nothing
// times out by itself, so a closed connection was refused or closed by the rule the test triggered.
class ServerOnAHeldClock : public ::testing::Test {
  protected:
    static constexpr std::int64_t kStart = 1'000'000;

    void SetUp() override {
        ServerConfig config;
        config.port = test::FreePort();
        config.clientLimit = 4;
        module_ = std::make_unique<TdmMain>(config, log_, [this] { return now_.load(); });
        ASSERT_TRUE(module_->InitAll());
    }
    void TearDown() override { module_->Stop(); }
    std::uint16_t port() const { return module_->env().config.port; }
    const ServerConfig& config() const { return module_->env().config; }

    // Moves the clock to `ms` past the start and lets every connection look at its deadlines.
    void MoveTo(std::int64_t ms) {
        now_ = kStart + ms;
        module_->registry().WakeAll();
    }
    // True once the server holds `n` connections.
    ::testing::AssertionResult ConnectionsReach(std::size_t n) {
        return test::PollUntil([&] { return module_->registry().ConnectionCount() == n; }, 5s,
                               std::to_string(n) + " connections held");
    }
    // True once the control connection of client `id` from 127.0.0.1 is bound (its data hello is due).
    ::testing::AssertionResult ControlBound(std::uint32_t id) {
        const auto from = ParseIPAddress("127.0.0.1");
        return test::PollUntil(
            [&] { return module_->registry().FindClientForDatagram(id, *from) != nullptr; }, 5s,
            "the control connection bound");
    }
    // Whether the log has got every line posted before this call: the channel keeps their order.
    bool LogCaughtUp() {
        const std::string marker = "-- caught up " + std::to_string(++markers_) + " --";
        log_.PostLogLine(marker);
        return sink_.WaitForText(marker, 5s);
    }

    std::atomic<std::int64_t> now_{kStart};
    int markers_ = 0;
    ChannelSink sink_;
    ServiceLog log_{sink_.sender(), true};
    std::unique_ptr<TdmMain> module_;
};

// The deadline runs from accept: bytes that never make a hello, however late they come, do not renew it.
TEST_F(ServerOnAHeldClock, ConnectionsWithoutAHelloCloseAtTheHelloDeadline) {
    const std::vector<std::uint8_t> drop(1, cmdControlHello);
    TcpPeer silent("127.0.0.1", port());
    TcpPeer partial("::1", port());
    TcpPeer drip("127.0.0.1", port());
    ASSERT_TRUE(partial.Send(std::vector<std::uint8_t>(63, 3)));  // one byte short of a hello
    ASSERT_TRUE(drip.Send(drop));
    ASSERT_TRUE(ConnectionsReach(3));

    MoveTo(config().helloTimeoutMs - 1);
    ASSERT_TRUE(drip.Send(drop));
    // A client served meanwhile gives the threads time to have looked at their deadline.
    TestClient witness("127.0.0.1", port(), 0x4101);
    ASSERT_TRUE(witness.Handshake());
    EXPECT_FALSE(silent.WaitClosed(0ms));
    EXPECT_FALSE(partial.WaitClosed(0ms));
    EXPECT_FALSE(drip.WaitClosed(0ms));

    MoveTo(config().helloTimeoutMs);
    EXPECT_TRUE(silent.WaitClosed(5s));
    EXPECT_TRUE(partial.WaitClosed(5s));
    EXPECT_TRUE(drip.WaitClosed(5s));
    EXPECT_TRUE(witness.Ping());  // its idle time started later
}

// The program's stop reaches every connection asleep in its poll at once, bound or not; a listener's own
// stop ends that listener alone. No deadline passes on the held clock: only the stop closes them.
TEST_F(ServerOnAHeldClock, TheProgramsStopEndsEveryConnectionAndAListenersOwnStopOnlyThatListener) {
    struct StoppedThenRunningAgain {
        TdmMain& module;
        ~StoppedThenRunningAgain() {
            module.Stop();  // no thread of the module reads the program's stop past this
            ResetAppStopForTests();
        }
    } restore{*module_};
    TcpPeer silent("127.0.0.1", port());
    ASSERT_TRUE(ConnectionsReach(1));
    TestClient bound("127.0.0.1", port(), 0x4109);
    ASSERT_TRUE(bound.Handshake());

    module_->tcp().DropBinding(1);  // IPv6's accept thread
    EXPECT_TRUE(bound.Ping());
    TestClient later("127.0.0.1", port(), 0x410A);  // IPv4's still accepts
    ASSERT_TRUE(later.Handshake());
    EXPECT_FALSE(silent.WaitClosed(0ms));

    SetAppTerminating();
    EXPECT_TRUE(silent.WaitClosed(5s));
    EXPECT_TRUE(bound.control.WaitClosed(5s));
    EXPECT_TRUE(bound.data.WaitClosed(5s));
    EXPECT_TRUE(later.control.WaitClosed(5s));
    EXPECT_TRUE(later.data.WaitClosed(5s));
    EXPECT_TRUE(test::PollUntil([&] { return module_->registry().ConnectionCount() == 0; }, 5s,
                                "every connection let go"));
}

TEST_F(ServerOnAHeldClock, IdleClientIsClosedOnceItsIdleTimeHasPassedAndReportedAsTimedOut) {
    TestClient idle("127.0.0.1", port(), 0x4102);
    ASSERT_TRUE(idle.Handshake());
    ASSERT_TRUE(idle.Ping());

    MoveTo(config().idleTimeoutMs);  // not past it yet
    ASSERT_TRUE(idle.Ping());        // and activity starts the idle time again

    MoveTo(2 * config().idleTimeoutMs);
    ASSERT_TRUE(idle.Ping());
    MoveTo(3 * config().idleTimeoutMs + 1);
    EXPECT_TRUE(idle.control.WaitClosed(5s));
    EXPECT_TRUE(idle.data.WaitClosed(5s));
    EXPECT_TRUE(sink_.WaitForText("Connection from 127.0.0.1 terminated by timeout.", 5s));
    // The client is finished only after its first connection has been reported: a time-out is
    // reported as such, once, and not as a disconnect as well.
    ASSERT_TRUE(
        test::PollUntil([&] { return module_->registry().FinishedCount() != 0; }, 5s, "the client finished"));
    ASSERT_EQ(module_->registry().FinishedCount(), 1u);
    ASSERT_TRUE(LogCaughtUp());
    EXPECT_EQ(sink_.Count("terminated by timeout."), 1u);
    EXPECT_EQ(sink_.Count("Client from 127.0.0.1 disconnected."), 0u);
}

TEST_F(ServerOnAHeldClock, ControlConnectionWithoutItsDataHelloIsClosedWhenItIsDue) {
    TcpPeer control("127.0.0.1", port());
    ASSERT_TRUE(control.Send(test::FrameBytes(test::HelloFrame(cmdControlHello, 0x4103))));
    ASSERT_TRUE(ControlBound(0x4103));
    MoveTo(config().dataHelloTimeoutMs + 1);
    EXPECT_TRUE(control.WaitClosed(5s));
    EXPECT_FALSE(control.ReceiveFrameOf(cmdServerHello, 0ms));
}

// A data connection opened 200 ms after its control connection whose first three SYNs were lost (resent
// after 1, 2 and 4 s) says its hello 7.2 s after the control hello: the client is still served.
TEST_F(ServerOnAHeldClock, ControlConnectionWaitsForItsDataHelloAsLongAsThreeLostSynsTake) {
    TcpPeer control("127.0.0.1", port());
    ASSERT_TRUE(control.Send(test::FrameBytes(test::HelloFrame(cmdControlHello, 0x4107))));
    ASSERT_TRUE(ControlBound(0x4107));
    MoveTo(7'300);
    TcpPeer data("127.0.0.1", port());
    ASSERT_TRUE(data.Send(test::FrameBytes(test::HelloFrame(cmdDataHello, 0x4107))));
    EXPECT_TRUE(control.ReceiveFrameOf(cmdServerHello, 5s));
}

TEST_F(ServerOnAHeldClock, ControlHellosTakeNoSlotTheDataHelloTakesItOrMeetsFrame8) {
    const auto limit = static_cast<std::uint32_t>(config().clientLimit);
    // As many control hellos waiting for their data hellos as there are slots.
    std::vector<TcpPeer> waiting(limit);
    for (std::uint32_t i = 0; i < limit; ++i) {
        ASSERT_TRUE(waiting[i].Connect("127.0.0.1", port()));
        ASSERT_TRUE(waiting[i].Send(test::FrameBytes(test::HelloFrame(cmdControlHello, 0x4200 + i))));
        ASSERT_TRUE(ControlBound(0x4200 + i));
    }
    // They hold none: clients still bind up to the limit.
    std::vector<std::unique_ptr<TestClient>> clients;
    for (std::uint32_t i = 0; i < limit; ++i) {
        clients.push_back(std::make_unique<TestClient>("127.0.0.1", port(), 0x4300 + i));
        ASSERT_TRUE(clients.back()->Handshake());
    }
    EXPECT_EQ(module_->env().controlCount.load(), config().clientLimit);
    // One more: its control hello is taken, its data hello meets frame 8 on the control connection.
    TcpPeer control("127.0.0.1", port());
    ASSERT_TRUE(control.Send(test::FrameBytes(test::HelloFrame(cmdControlHello, 0x4400))));
    ASSERT_TRUE(ControlBound(0x4400));
    TcpPeer data("127.0.0.1", port());
    ASSERT_TRUE(data.Send(test::FrameBytes(test::HelloFrame(cmdDataHello, 0x4400))));
    const auto frame = control.ReceiveFrame(5s);
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)[0], cmdServerBusy);
    EXPECT_TRUE(data.WaitClosed(5s));
    MoveTo(config().refusedCloseDelayMs + 1);
    EXPECT_TRUE(control.WaitClosed(5s));
    // The waiting ones go by their own rule, and the clients served keep their slots throughout.
    MoveTo(config().dataHelloTimeoutMs + 1);
    for (auto& w : waiting) EXPECT_TRUE(w.WaitClosed(5s));
    for (auto& c : clients) EXPECT_TRUE(c->Ping());
    EXPECT_EQ(module_->env().controlCount.load(), config().clientLimit);
}

TEST_F(ServerOnAHeldClock, DataHelloBeforeItsControlHelloWaitsForItUntilItsHoldEnds) {
    TcpPeer data("127.0.0.1", port());
    ASSERT_TRUE(data.Send(test::FrameBytes(test::HelloFrame(cmdDataHello, 0x4105))));
    ASSERT_TRUE(sink_.WaitForText("Data hello waits for its control hello", 5s));
    const std::int64_t hold = config().dataHelloHoldMs;
    MoveTo(hold - 1);
    TcpPeer control("127.0.0.1", port());
    ASSERT_TRUE(control.Send(test::FrameBytes(test::HelloFrame(cmdControlHello, 0x4105))));
    EXPECT_TRUE(control.ReceiveFrameOf(cmdServerHello, 5s));

    // One whose control hello never comes is closed when its hold ends, and not before.
    TcpPeer lonely("127.0.0.1", port());
    ASSERT_TRUE(lonely.Send(test::FrameBytes(test::HelloFrame(cmdDataHello, 0x4106))));
    ASSERT_TRUE(test::PollUntil([&] { return sink_.Count("Data hello waits for its control hello") >= 2; },
                                5s, "the second data hello held"));
    ASSERT_EQ(sink_.Count("Data hello waits for its control hello"), 2u);
    MoveTo(2 * hold - 2);
    ASSERT_TRUE(control.Send(test::FrameBytes(MakeCommandFrame(cmdPing))));  // lets the threads look
    ASSERT_TRUE(control.ReceiveFrameOf(cmdPong, 5s));
    EXPECT_FALSE(lonely.WaitClosed(0ms));
    MoveTo(2 * hold - 1);
    EXPECT_TRUE(lonely.WaitClosed(5s));
}

TEST_F(ServerOnAHeldClock, DataHelloFromAnotherAddressDoesNotAttach) {
    TestClient client("127.0.0.1", port(), 0x4104);
    ASSERT_TRUE(client.control.Connect("127.0.0.1", port()));
    ASSERT_TRUE(client.control.Send(test::FrameBytes(test::HelloFrame(cmdControlHello, client.id()))));
    ASSERT_TRUE(ControlBound(client.id()));
    TcpPeer foreign("::1", port());
    ASSERT_TRUE(foreign.Send(test::FrameBytes(test::HelloFrame(cmdDataHello, client.id()))));
    EXPECT_TRUE(foreign.WaitClosed(5s));
    // The client still waits for its own data connection, and takes it.
    ASSERT_TRUE(client.data.Connect("127.0.0.1", port()));
    ASSERT_TRUE(client.data.Send(test::FrameBytes(test::HelloFrame(cmdDataHello, client.id()))));
    EXPECT_TRUE(client.control.ReceiveFrameOf(cmdServerHello, 5s));
    EXPECT_TRUE(client.Upload(100'000));  // its report proves the data connection belongs to this client
}

// A client that ends says so once; its other connection, closed with it, had nothing left to read and
// wrote "No related context, len = 0" at every disconnect.
TEST_F(ServerOnAHeldClock, AnEndingClientLeavesNoLineForBytesThatNeverCame) {
    TestClient client("127.0.0.1", port(), 0x4108);
    ASSERT_TRUE(client.Handshake());
    ASSERT_TRUE(client.Ping());
    // As the real client ends: the control connection first; the data connection goes with the client.
    client.control.Close();
    EXPECT_TRUE(client.data.WaitClosed(5s));
    ASSERT_TRUE(test::PollUntil([&] { return module_->registry().ConnectionCount() == 0; }, 5s,
                                "both connections ended"));
    ASSERT_TRUE(LogCaughtUp());
    EXPECT_EQ(sink_.Count("Client from 127.0.0.1 disconnected."), 1u);
    EXPECT_EQ(sink_.Count("No related context"), 0u);
}

// A UDP reader that falls behind a crowd handles a burst's load long after its probes; the burst's rules
// read the datagrams' arrival, so the client's burst is neither let go nor opened twice.
TEST_F(ServerOnAHeldClock, UploadBurstGoesByItsDatagramsArrivalNotByWhenALaggingReaderHandledThem) {
    TestClient client("127.0.0.1", port(), 0x4106);
    ASSERT_TRUE(client.Handshake());
    const UdpSource from{*ParseIPAddress("127.0.0.1"), 40000};
    std::vector<std::uint8_t> datagram(1000);
    const std::int64_t arrived = GetTimerTicks();
    const auto deliver = [&](int seq, std::uint8_t purpose, std::int64_t arrival) {
        TUDPPayloadHeader h;
        h.aGUID = client.id();
        h.aBatch = 1;
        h.aSeqInBatch = seq;
        h.aPurpose = purpose;
        h.encode(datagram);
        module_->udp().Dispatch(std::span(datagram.data(), purpose == PurposeJitter ? 200 : datagram.size()),
                                from, arrival);
    };
    for (int seq = 1; seq < 50; ++seq) deliver(seq, PurposeJitter, arrived + seq * 5 * kTicksPerMs);
    MoveTo(2000);  // the load is handled two seconds after the probes, though it arrived right after them
    for (int seq = 50; seq < 250; ++seq) deliver(seq, PurposeThroughput, arrived + 250 * kTicksPerMs + seq);
    MoveTo(2000 + 1100);  // past the measuring window on the server's clock
    ASSERT_TRUE(client.control.ReceiveFrameOf(cmdUDPReport, 10s).has_value());
    ASSERT_TRUE(LogCaughtUp());
    EXPECT_EQ(sink_.Count("let go"), 0u);
    EXPECT_EQ(sink_.Count("UDP upload burst 1 from port 40000"), 1u);
}

}  // namespace
}  // namespace kv

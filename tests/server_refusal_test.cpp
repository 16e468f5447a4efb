// What the service instance refuses: malformed hellos, unknown data identifiers and clients beyond the
// limit. (Its time-outs are tested in-process on a clock the test moves: service_module_test.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "support/server_peer.h"

namespace kv::test {
namespace {

class ServerRefusal : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new ServerProcess(WithLimit(2)); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static ServerProcess* server_;
};
ServerProcess* ServerRefusal::server_ = nullptr;

TEST_F(ServerRefusal, MalformedHellosAreClosedWithoutReply) {
    ASSERT_TRUE(server_->listening());
    Frame wrongMagic = HelloFrame(cmdControlHello, 0x2001, kProtocolMagic ^ 1);
    Frame wrongCommand = HelloFrame(cmdControlHello, 0x2002);
    wrongCommand[0] = cmdUDPReport;
    Frame zeroId = HelloFrame(cmdControlHello, 0);
    Frame unknownData = HelloFrame(cmdDataHello, 0x2003);
    std::vector<std::uint8_t> tooLong = FrameBytes(HelloFrame(cmdControlHello, 0x2004));
    tooLong.push_back(0);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"wrong magic", FrameBytes(wrongMagic)},
        {"command 5", FrameBytes(wrongCommand)},
        {"identifier 0", FrameBytes(zeroId)},
        {"data hello for no client", FrameBytes(unknownData)},
        {"65 bytes", tooLong},
    };
    for (const auto& c : cases) {
        TcpPeer peer("127.0.0.1", server_->port());
        ASSERT_TRUE(peer.Send(c.bytes)) << c.name;
        const auto reply = peer.CountUntilClosed(10s);
        ASSERT_TRUE(reply.has_value()) << c.name << ": still open";
        EXPECT_EQ(*reply, 0u) << c.name << ": got a reply";
    }
}

TEST_F(ServerRefusal, SecondDataHelloIsRefused) {
    TestClient client("127.0.0.1", server_->port(), 0x2101);
    ASSERT_TRUE(client.Handshake());
    // Another data hello with the same identifier finds the client already bound.
    TcpPeer extra("127.0.0.1", server_->port());
    ASSERT_TRUE(extra.Send(FrameBytes(HelloFrame(cmdDataHello, client.id()))));
    EXPECT_TRUE(extra.WaitClosed(3s));
    EXPECT_TRUE(client.Ping());  // the bound client is untouched
    // (A data hello from another address is tested in-process, where the bound control hello can be seen.)
}

TEST_F(ServerRefusal, DataHelloBeyondTheLimitGetsFrame8OnItsControlConnectionClosedSoonAfter) {
    TestClient a("127.0.0.1", server_->port(), 0x2201);
    TestClient b("::1", server_->port(), 0x2202);
    ASSERT_TRUE(a.Handshake());
    ASSERT_TRUE(b.Handshake());
    // A control hello alone takes no slot: nothing is decided until its data hello comes.
    TcpPeer third("127.0.0.1", server_->port());
    ASSERT_TRUE(third.Send(FrameBytes(HelloFrame(cmdControlHello, 0x2203))));
    EXPECT_FALSE(third.ReceiveFrame(300ms));
    TcpPeer thirdData("127.0.0.1", server_->port());
    ASSERT_TRUE(thirdData.Send(FrameBytes(HelloFrame(cmdDataHello, 0x2203))));
    const auto frame = third.ReceiveFrame(5s);
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)[0], cmdServerBusy);
    const auto refusedAt = Clock::now();
    EXPECT_TRUE(thirdData.WaitClosed(5s));
    EXPECT_TRUE(third.WaitClosed(5s));
    const auto closedAfter = Clock::now() - refusedAt;
    EXPECT_GT(closedAfter, 200ms);
    EXPECT_LT(closedAfter, 3s);
    EXPECT_TRUE(a.Ping());  // the clients being served keep working

    // Once a client's control connection is gone, a new client is admitted.
    b.control.Close();
    b.data.Close();
    std::uint32_t attempt = 0;
    const auto admitted = [&] {
        TestClient next("127.0.0.1", server_->port(), 0x2300 + attempt++);
        return next.Handshake();
    };
    EXPECT_TRUE(PollUntil(admitted, 10s, "a new client admitted", 50ms));
}

TEST_F(ServerRefusal, DataHelloSentBeforeItsControlHelloWaitsForIt) {
    const std::size_t from = server_->process().Lines().size();
    TcpPeer data("127.0.0.1", server_->port());
    ASSERT_TRUE(data.Send(FrameBytes(HelloFrame(cmdDataHello, 0x2501))));
    // Handled before the control hello is even sent (it was closed at once then, and the client lost).
    EXPECT_TRUE(server_->process().WaitForLine("Data hello waits for its control hello", 10s, from));
    TcpPeer control("127.0.0.1", server_->port());
    ASSERT_TRUE(control.Send(FrameBytes(HelloFrame(cmdControlHello, 0x2501))));
    EXPECT_TRUE(control.ReceiveFrameOf(cmdServerHello, 10s));
    ASSERT_TRUE(control.Send(FrameBytes(MakeCommandFrame(cmdPing))));
    EXPECT_TRUE(control.ReceiveFrameOf(cmdPong, 5s));
    // Without its control hello a data hello is still closed, a moment later (about a second).
    TcpPeer lonely("127.0.0.1", server_->port());
    ASSERT_TRUE(lonely.Send(FrameBytes(HelloFrame(cmdDataHello, 0x2502))));
    const auto reply = lonely.CountUntilClosed(10s);
    ASSERT_TRUE(reply.has_value()) << "still open";
    EXPECT_EQ(*reply, 0u);
}

TEST_F(ServerRefusal, WithoutAClientLimitTheServiceSaysOnceThatEveryClientIsRefused) {
    const std::string warning = "Client limit 0: every client is refused; add maxcli<N>";
    EXPECT_EQ(server_->process().CountLines(warning), 0u);  // it has a limit
    TempDir home("kvserver");
    const std::uint16_t port = FreePort();
    ChildProcess bare(BinDir() + "/KorvelantServer", {std::to_string(port), "service"},
                      {{"HOME", home.str()}, {"XDG_DATA_HOME", (home.path() / ".local/share").string()}});
    ASSERT_TRUE(bare.WaitForLine("Listening on port", 30s));
    TcpPeer control("127.0.0.1", port);
    ASSERT_TRUE(control.Send(FrameBytes(HelloFrame(cmdControlHello, 0x2601))));
    TcpPeer data("127.0.0.1", port);
    ASSERT_TRUE(data.Send(FrameBytes(HelloFrame(cmdDataHello, 0x2601))));
    const auto frame = control.ReceiveFrame(10s);
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)[0], cmdServerBusy);
    EXPECT_EQ(bare.CountLines(warning), 1u);
}

TEST_F(ServerRefusal, SimultaneousClientsNeverExceedTheLimit) {
    ServerProcess one(WithLimit(1, false));
    ASSERT_TRUE(one.listening());
    // Two connections each, all from one address: within the room one address may hold.
    constexpr int kPeers = 16;
    constexpr std::uint32_t kFirstId = 0x2400;
    std::vector<TcpPeer> peers(kPeers);
    for (auto& p : peers) ASSERT_TRUE(p.Connect("127.0.0.1", one.port()));
    // Every control hello goes out first; the data hellos then race for the one slot, each sent as soon
    // as its own control hello is out (a data hello that comes first waits for it). The first frame each
    // control connection gets: busy for the refused, the server hello for the admitted one; 0xFF when the
    // connection closed first.
    std::vector<std::atomic<int>> first(kPeers);
    for (auto& f : first) f = 0;
    std::vector<TcpPeer> dataPeers(kPeers);
    for (auto& p : dataPeers) ASSERT_TRUE(p.Connect("127.0.0.1", one.port()));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kPeers; ++i) {
        threads.emplace_back([&, i] {
            const auto id = kFirstId + static_cast<std::uint32_t>(i);
            auto& peer = peers[static_cast<std::size_t>(i)];
            while (!go.load()) std::this_thread::yield();
            peer.Send(FrameBytes(HelloFrame(cmdControlHello, id)));
            dataPeers[static_cast<std::size_t>(i)].Send(FrameBytes(HelloFrame(cmdDataHello, id)));
            const auto frame = peer.ReceiveFrame(30s);
            first[static_cast<std::size_t>(i)] = frame ? (*frame)[0] : 0xFF;
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    auto count = [&](int command) {
        return std::count_if(first.begin(), first.end(), [&](const auto& f) { return f.load() == command; });
    };
    EXPECT_EQ(count(cmdServerHello), 1);
    EXPECT_EQ(count(cmdServerBusy), kPeers - 1);
}

}  // namespace
}  // namespace kv::test

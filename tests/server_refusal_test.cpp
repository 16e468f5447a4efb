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

TEST_F(ServerRefusal, ControlHelloBeyondTheLimitGetsFrame8AndIsClosedSoonAfter) {
    TestClient a("127.0.0.1", server_->port(), 0x2201);
    TestClient b("::1", server_->port(), 0x2202);
    ASSERT_TRUE(a.Handshake());
    ASSERT_TRUE(b.Handshake());
    TcpPeer third("127.0.0.1", server_->port());
    ASSERT_TRUE(third.Send(FrameBytes(HelloFrame(cmdControlHello, 0x2203))));
    const auto frame = third.ReceiveFrame(2s);
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)[0], cmdServerBusy);
    const auto refusedAt = Clock::now();
    EXPECT_TRUE(third.WaitClosed(5s));
    const auto closedAfter = Clock::now() - refusedAt;
    EXPECT_GT(closedAfter, 200ms);
    EXPECT_LT(closedAfter, 3s);
    EXPECT_TRUE(a.Ping());  // the clients being served keep working

    // Once a client's control connection is gone, a new hello is admitted.
    b.control.Close();
    b.data.Close();
    bool admitted = false;
    for (int i = 0; i < 50 && !admitted; ++i) {
        TestClient next("127.0.0.1", server_->port(), 0x2300 + static_cast<std::uint32_t>(i));
        admitted = next.Handshake();
        if (!admitted) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(admitted);
}

TEST_F(ServerRefusal, SimultaneousHellosNeverExceedTheLimit) {
    ServerProcess one(WithLimit(1, false));
    ASSERT_TRUE(one.listening());
    constexpr int kPeers = 32;
    constexpr std::uint32_t kFirstId = 0x2400;
    std::vector<TcpPeer> peers(kPeers);
    for (auto& p : peers) ASSERT_TRUE(p.Connect("127.0.0.1", one.port()));
    // The first frame each peer gets: busy for the refused, the server hello for the admitted one once
    // its data hello is in. 0 while none has come, 0xFF when the connection closed first.
    std::vector<std::atomic<int>> first(kPeers);
    for (auto& f : first) f = 0;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kPeers; ++i) {
        threads.emplace_back([&, i] {
            auto& peer = peers[static_cast<std::size_t>(i)];
            while (!go.load()) std::this_thread::yield();
            peer.Send(FrameBytes(HelloFrame(cmdControlHello, kFirstId + static_cast<std::uint32_t>(i))));
            const auto frame = peer.ReceiveFrame(30s);
            first[static_cast<std::size_t>(i)] = frame ? (*frame)[0] : 0xFF;
        });
    }
    go = true;
    auto answered = [&] {
        return std::count_if(first.begin(), first.end(), [](const auto& f) { return f.load() != 0; });
    };
    // Every refusal arrives at once; the one admitted peer waits for its data hello.
    for (int i = 0; i < 3000 && answered() < kPeers - 1; ++i) std::this_thread::sleep_for(10ms);
    std::vector<TcpPeer> dataPeers;
    for (int i = 0; i < kPeers; ++i) {
        if (first[static_cast<std::size_t>(i)].load() != 0) continue;
        dataPeers.emplace_back("127.0.0.1", one.port());
        dataPeers.back().Send(FrameBytes(HelloFrame(cmdDataHello, kFirstId + static_cast<std::uint32_t>(i))));
    }
    for (auto& t : threads) t.join();
    auto count = [&](int command) {
        return std::count_if(first.begin(), first.end(), [&](const auto& f) { return f.load() == command; });
    };
    EXPECT_EQ(count(cmdServerHello), 1);
    EXPECT_EQ(count(cmdServerBusy), kPeers - 1);
}

}  // namespace
}  // namespace kv::test

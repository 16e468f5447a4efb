// The serving core in-process, with shortened time-outs and real loopback sockets.
#include "server/service/service_module.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "support/server_peer.h"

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
    for (int i = 0; i < 300 && module_->env().clientObjects.load() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(module_->env().clientObjects.load(), 0);
    EXPECT_EQ(module_->env().activeCount.load(), 0);
    EXPECT_EQ(module_->env().controlCount.load(), 0);
}

TEST_F(ServiceModule, DatagramsCountOnlyFromTheClientsAddress) {
    TestClient client("127.0.0.1", port(), 0x4005);
    ASSERT_TRUE(client.Handshake());
    auto burst = [&](test::UdpPeer& from, int batch) {
        std::vector<std::uint8_t> datagram(1000);
        for (int seq = 50; seq < 250; ++seq) {
            TUDPPayloadHeader h;
            h.aGUID = client.id();
            h.aBatch = batch;
            h.aSeqInBatch = seq;
            h.aPurpose = PurposeThroughput;
            h.encode(datagram);
            from.SendTo("127.0.0.1", port(), datagram);
        }
    };
    test::UdpPeer stranger("127.0.0.2");
    burst(stranger, 1);
    EXPECT_FALSE(client.control.ReceiveFrameOf(cmdUDPReport, 1500ms));
    ASSERT_TRUE(client.Ping());
    test::UdpPeer own("127.0.0.1");
    burst(own, 2);
    const auto frame = client.control.ReceiveFrameOf(cmdUDPReport, 3s);
    ASSERT_TRUE(frame);
    EXPECT_NEAR(TUDPReport::decode(*frame).Loss, 0.0, 1e-9);
}

}  // namespace
}  // namespace kv

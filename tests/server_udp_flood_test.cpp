// A flood of UDP datagrams with identifiers no session has, against the real KorvelantServer: what the
// server spends on it does not grow with the sessions it holds, and an honest client's burst beside it
// is measured. The cost is the server's own CPU time (from /proc) for the same flood with one session and
// with a crowd held, each datagram taken in before the next part is sent (the socket's queue is read from
// /proc/net/udp), so no datagram is dropped and the two figures count the same work.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>

#include "support/poll_until.h"
#include "support/server_peer.h"

namespace kv::test {
namespace {

constexpr int kCrowd = 250;
constexpr int kFloodDatagrams = 200'000;
constexpr int kFloodPart = 4'000;  // well inside the server's receive buffer
constexpr std::uint32_t kSessionIds =
    0x70000000;  // the sessions' identifiers start here; the flood's stay below

// User and system CPU time of a process, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {  // fields 14 and 15 of the whole line
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Bytes queued on the UDP sockets bound to `port`, both families.
long long UdpQueued(std::uint16_t port) {
    long long queued = 0;
    for (const char* path : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream row(line);
            std::string slot, local, remote, state, queues;
            row >> slot >> local >> remote >> state >> queues;
            if (std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16) != port) continue;
            queued += std::stoll(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
    }
    return queued;
}

class UdpFlood : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<ServerProcess>(WithLimit(kCrowd + 10, false));
        ASSERT_TRUE(server_->listening());
    }

    // Sessions with both hellos said, opened a few dozen at a time, each answered by its server hello;
    // those held already are pinged along the way, so none reaches its idle time-out on a slow machine.
    void HoldSessions(int n) {
        const int held = static_cast<int>(sessions_.size());
        for (int first = held; first < held + n; first += 25) {
            std::vector<std::unique_ptr<TestClient>> group;
            for (int i = first; i < std::min(held + n, first + 25); ++i) {
                group.push_back(std::make_unique<TestClient>("127.0.0.1", server_->port(),
                                                             kSessionIds + static_cast<std::uint32_t>(i)));
                auto& c = *group.back();
                ASSERT_TRUE(c.control.Connect("127.0.0.1", server_->port()));
                ASSERT_TRUE(c.control.Send(FrameBytes(HelloFrame(cmdControlHello, c.id()))));
            }
            for (auto& c : group) {
                ASSERT_TRUE(c->data.Connect("127.0.0.1", server_->port()));
                ASSERT_TRUE(c->data.Send(FrameBytes(HelloFrame(cmdDataHello, c->id()))));
            }
            for (auto& c : group) {
                ASSERT_TRUE(c->control.ReceiveFrameOf(cmdServerHello, 10s)) << "session " << c->id();
                sessions_.push_back(std::move(c));
            }
            if (std::chrono::steady_clock::now() - pinged_ > 3s) PingAll();
        }
    }
    // Keeps every held session clear of its idle time-out.
    void PingAll() {
        for (auto& c : sessions_) ASSERT_TRUE(c->control.Send(FrameBytes(MakeCommandFrame(cmdPing))));
        for (auto& c : sessions_)
            ASSERT_TRUE(c->control.ReceiveFrameOf(cmdPong, 10s)) << "session " << c->id();
        pinged_ = std::chrono::steady_clock::now();
    }
    // The server's CPU seconds for kFloodDatagrams 20-byte datagrams of random unknown identifiers.
    double FloodCost() {
        UdpPeer flood("127.0.0.1");
        auto d = UploadDatagram(0, 1, 50, PurposeThroughput, 20);
        const double before = CpuSeconds(server_->process().pid());
        for (int sent = 0; sent < kFloodDatagrams;) {
            for (int i = 0; i < kFloodPart; ++i, ++sent) {
                PutLE<std::uint32_t>(d, 0, 1 + random_() % (kSessionIds - 1));
                flood.SendTo("127.0.0.1", server_->port(), d);
            }
            EXPECT_TRUE(
                PollUntil([&] { return UdpQueued(server_->port()) == 0; }, 60s, "the flood taken in", 1ms));
        }
        return CpuSeconds(server_->process().pid()) - before;
    }

    std::unique_ptr<ServerProcess> server_;
    std::vector<std::unique_ptr<TestClient>> sessions_;
    std::mt19937 random_{40};
    std::chrono::steady_clock::time_point pinged_ = std::chrono::steady_clock::now();
};

TEST_F(UdpFlood, UnknownIdentifiersCostNoMoreWithACrowdHeldAndAnHonestBurstBesideThemIsMeasured) {
    HoldSessions(1);
    const double few = FloodCost();
    HoldSessions(kCrowd);
    PingAll();
    const double crowd = FloodCost();
    std::cout << "server CPU for " << kFloodDatagrams << " unknown datagrams: " << few
              << " s with one session, " << crowd << " s with " << kCrowd + 1 << "\n";
    // Looked up one session at a time, the crowd's flood cost a few hundred times the other one's lookups.
    EXPECT_LT(crowd, 2.0 * few + 0.5)
        << "one session: " << few << " s; " << kCrowd << " more: " << crowd << " s";

    // An honest burst with the flood interleaved, twenty unknown datagrams after each of its own, from a
    // session of its own (the crowd's may have reached their idle time-out while the flood was read).
    TestClient honest("127.0.0.1", server_->port(), kSessionIds + kCrowd + 1);
    ASSERT_TRUE(honest.Handshake());
    UdpPeer own("127.0.0.1");
    UdpPeer flood("127.0.0.1");
    auto noise = UploadDatagram(0, 1, 50, PurposeThroughput, 20);
    for (int seq = 1; seq < 250; ++seq) {
        const auto purpose = seq < 50 ? PurposeJitter : PurposeThroughput;
        own.SendTo("127.0.0.1", server_->port(),
                   UploadDatagram(honest.id(), 1, seq, purpose, seq < 50 ? 200 : 1000));
        for (int i = 0; i < 20; ++i) {
            PutLE<std::uint32_t>(noise, 0, 1 + random_() % (kSessionIds - 1));
            flood.SendTo("127.0.0.1", server_->port(), noise);
        }
    }
    const auto frame = honest.control.ReceiveFrameOf(cmdUDPReport, 10s);
    ASSERT_TRUE(frame.has_value());
    const auto report = TUDPReport::decode(*frame);
    EXPECT_LT(report.Loss, 0.5);
    EXPECT_GT(report.LastUDPSpeed, 200 * 1000 * 8.0 / 2.0e6);  // half of what 200 datagrams read as
}

}  // namespace
}  // namespace kv::test

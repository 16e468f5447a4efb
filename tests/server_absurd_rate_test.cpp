// A bound session that asks for a download at a rate no link has (2^63-1 Mbit/s) and leaves: the
// service must not keep a thread spinning on it. Drives the real KorvelantServer with a scripted client
// and reads the service's processor time from /proc.
#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <memory>
#include <utility>

#include "support/poll_until.h"
#include "support/process_cpu.h"
#include "support/server_peer.h"

namespace kv::test {
namespace {

constexpr std::uint64_t kAbsurdRate = INT64_MAX;

// True once the process used less than a fifth of a core over the last second of looks.
class IdleWatch {
  public:
    explicit IdleWatch(pid_t pid) : pid_(pid) {}
    bool operator()() {
        const auto now = Clock::now();
        samples_.emplace_back(now, CpuSecondsOf(pid_));
        while (samples_.size() > 2 && now - samples_[1].first >= 1s) samples_.pop_front();
        if (now - samples_.front().first < 1s) return false;
        const double wall = std::chrono::duration<double>(now - samples_.front().first).count();
        share_ = (samples_.back().second - samples_.front().second) / wall;
        return share_ < 0.2;
    }
    double share() const { return share_; }

  private:
    pid_t pid_;
    std::deque<std::pair<Clock::time_point, double>> samples_;
    double share_ = 0;
};

TEST(AbsurdRates, ADownloadAtAnAbsurdRateEndsWithItsSession) {
    struct Case {
        const char* name;
        bool tcp, udp;
    } cases[] = {{"TCP", true, false}, {"UDP", false, true}, {"TCP and UDP", true, true}};
    ServerProcess server(WithLimit(4, false));
    ASSERT_TRUE(server.listening());
    std::uint32_t id = 0x4001;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto client = std::make_unique<TestClient>("127.0.0.1", server.port(), id++);
        ASSERT_TRUE(client->Handshake());
        UdpPeer udp("127.0.0.1");
        if (k.tcp) {
            ASSERT_TRUE(client->RequestDownload(400'000'000, kAbsurdRate));
            ASSERT_TRUE(client->Ping().has_value());  // the request was taken
            // The download's first bytes, or time enough for its thread to have taken it up: a
            // sender lost in its schedule sends nothing.
            client->data.Drain(1, 3s);
        }
        if (k.udp) {
            ASSERT_TRUE(client->RequestUDP(udp.port(), 1300, kAbsurdRate));
            ASSERT_TRUE(udp.Receive(10s).has_value());  // so is the burst
        }
        client.reset();  // the session leaves
        IdleWatch idle(server.process().pid());
        EXPECT_TRUE(PollUntil(idle, 15s, "the service back at idle", 100ms))
            << "last second: " << idle.share() * 100 << " % of a core";
    }
    // And it still serves.
    TestClient after("127.0.0.1", server.port(), id);
    ASSERT_TRUE(after.Handshake());
    EXPECT_TRUE(after.Ping().has_value());
}

}  // namespace
}  // namespace kv::test

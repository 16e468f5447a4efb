// A crowd of unpaced UDP download requests at once against the real KorvelantServer on loopback: the
// bursts take turns, one per core at a time, each waiting in a queue the debug log shows, and every
// client still gets its burst. Concurrency is read from the server's own log lines, never from timing.
#include <gtest/gtest.h>
#include <sched.h>

#include <memory>
#include <regex>

#include "support/server_peer.h"

namespace kv::test {
namespace {

int Cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
}

struct BurstStart {
    std::int64_t waitedMs = 0;
    int sending = 0;
    int slots = 0;
    bool overLimit = false;
};

std::vector<BurstStart> BurstStarts(const std::vector<std::string>& lines) {
    static const std::regex start(
        R"(UDP download burst \d+ waited (\d+) ms, (\d+) of (\d+) sending( \(over)?)");
    std::vector<BurstStart> out;
    for (const auto& line : lines) {
        std::smatch m;
        if (!std::regex_search(line, m, start)) continue;
        out.push_back({std::stoll(m[1].str()), std::stoi(m[2].str()), std::stoi(m[3].str()), m[4].matched});
    }
    return out;
}

TEST(UdpDownloadCrowd, UnpacedBurstsTakeTurnsOnePerCoreAndEveryClientGetsItsBurst) {
    const int cores = Cores();
    ASSERT_GT(cores, 0);
    const int crowd = cores + 2;  // two more than there are slots: at least two must queue
    ServerProcess server(WithLimit(crowd + 1, true));
    ASSERT_TRUE(server.listening());
    std::vector<std::unique_ptr<TestClient>> clients;
    std::vector<std::unique_ptr<UdpPeer>> receivers;
    for (int i = 0; i < crowd; ++i) {
        clients.push_back(
            std::make_unique<TestClient>("127.0.0.1", server.port(), 0x6100 + static_cast<std::uint32_t>(i)));
        ASSERT_TRUE(clients.back()->Handshake()) << "client " << i;
        receivers.push_back(std::make_unique<UdpPeer>("127.0.0.1"));
    }
    for (int i = 0; i < crowd; ++i)
        ASSERT_TRUE(clients[static_cast<std::size_t>(i)]->RequestUDP(
            receivers[static_cast<std::size_t>(i)]->port(), 1300, 0));
    // Every client's burst arrives, the queued ones included.
    for (int i = 0; i < crowd; ++i)
        EXPECT_TRUE(receivers[static_cast<std::size_t>(i)]->Receive(30s).has_value()) << "client " << i;
    // One start line per burst, each with the count of bursts sending once it had started.
    std::size_t next = 0;
    for (int i = 0; i < crowd; ++i) {
        ASSERT_TRUE(server.process().WaitForLine("UDP download burst ", 30s, next));
        const auto lines = server.process().Lines();
        while (next < lines.size() && lines[next].find("UDP download burst ") == std::string::npos) ++next;
        ++next;
    }
    const auto starts = BurstStarts(server.process().Lines());
    ASSERT_EQ(starts.size(), static_cast<std::size_t>(crowd));
    int queued = 0;
    for (const auto& s : starts) {
        EXPECT_EQ(s.slots, cores);
        if (s.overLimit) {
            // Only a burst that waited its longest goes beyond the limit.
            EXPECT_GE(s.waitedMs, 1500);
            EXPECT_GT(s.sending, cores);
        } else {
            EXPECT_LE(s.sending, cores);
        }
        if (s.waitedMs > 0) ++queued;
    }
    EXPECT_GE(queued, 2) << "a crowd larger than the slots did not queue";
}

}  // namespace
}  // namespace kv::test

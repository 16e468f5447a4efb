// UDP jitter on a path with known jitter while every core is busy: the relay between the namespaces
// holds each frame for 1 ms plus a uniform random extra and logs what it really held; the truth is the
// same RFC 3550 figure over those hold times, probe by probe in the order the receiver saw them. A
// receiver that stamps arrivals after its thread got to run adds its own scheduling delays to the
// figure, which is what a busy machine exposes. bench/paths prints the 20-cycle table.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "common/jitter.h"
#include "common/protocol.h"
#include "support/netns_peers.h"
#include "support/run_alone.h"

namespace kv::test {
namespace {

// Every core busy at normal priority for the object's life.
class BusyLoops {
  public:
    BusyLoops() {
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyLoops() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Per direction ("ab" upload, "ba" download), the truth of each burst in burst order, each seeded with
// the one before as the programs seed theirs.
std::map<std::string, std::vector<double>> TruthFromRelay(const std::vector<RelayFrame>& frames) {
    struct Burst {
        std::vector<TJitterEntry> entries;
        std::int32_t highest = 0;
    };
    std::map<std::pair<std::string, std::int32_t>, Burst> bursts;
    for (const auto& f : frames) {
        if (f.head.size() < TUDPPayloadHeader::kSize) continue;
        const auto h = TUDPPayloadHeader::decode(ConstByteSpan(f.head.data(), f.head.size()));
        if (h.aGUID == 0) continue;
        Burst& b = bursts[{f.direction, h.aBatch}];
        // The receivers keep a probe only when it is newer than everything seen of the burst so far.
        if (h.aPurpose == PurposeJitter && h.aSeqInBatch > b.highest) {
            b.entries.push_back({h.aSeqInBatch, 0.0, static_cast<double>(f.heldNs) / 1000});
            b.highest = h.aSeqInBatch;
        } else if (h.aPurpose == PurposeThroughput) {
            b.highest = std::max(b.highest, h.aSeqInBatch);
        }
    }
    std::map<std::string, std::vector<double>> truth;
    std::map<std::string, double> previous;
    for (auto& [key, burst] : bursts) {
        const TJitterData j = CalculateJitter(burst.entries, static_cast<int>(burst.entries.size()) - 1,
                                              previous[key.first] * 1000);
        previous[key.first] = j.Method_RFC3550;
        truth[key.first].push_back(j.Method_RFC3550);
    }
    return truth;
}

struct JitterCase {
    int jitterUs;
    double allowedAboveTruthMs;
};
// Test names carry the case, not its bytes.
void PrintTo(const JitterCase& c, std::ostream* os) {
    *os << "jitter up to " << c.jitterUs << " us";
}

class UdpJitterPath : public ::testing::TestWithParam<JitterCase> {};

TEST_P(UdpJitterPath, ReadsTheInjectedJitterOnABusyMachine) {
    KV_SKIP_WITHOUT_NETNS();
    TempDir logDir("kvjitter");
    NetnsLinkOptions o;
    o.delayUs = 1000;
    o.jitterUs = GetParam().jitterUs;
    o.relayLog = (logDir.path() / "relay.log").string();
    o.relayLogPort = 0;  // the download comes from the sender's own port to the client's receiver
    NetnsLink link(o);
    std::optional<std::vector<StoredCycle>> cycles;
    {
        NetnsServer server(link);
        ASSERT_TRUE(server.listening());
        BusyLoops load;
        // A rate keeps the relay's queue small; jitter does not depend on it.
        cycles = RunNetnsClient(link, 3, "u", {"-l", "50"});
    }
    ASSERT_TRUE(cycles.has_value()) << "the client did not finish";
    ASSERT_EQ(cycles->size(), 3u);
    link.relay()->Signal(SIGTERM);  // flushes the log
    link.relay()->Wait(std::chrono::seconds(10));
    auto truth = TruthFromRelay(link.RelayLog());
    ASSERT_GE(truth["ab"].size(), 3u);
    ASSERT_GE(truth["ba"].size(), 3u);

    // One reading of the six may be off, as one cycle in twenty may in the long run.
    int over = 0;
    std::string readings;
    for (std::size_t i = 0; i < 3; ++i) {
        const double up = (*cycles)[i].jitterUp - truth["ab"][i];
        const double down = (*cycles)[i].jitterDown - truth["ba"][i];
        over += (up > GetParam().allowedAboveTruthMs) + (down > GetParam().allowedAboveTruthMs);
        readings += "cycle " + std::to_string(i) + ": up " + std::to_string((*cycles)[i].jitterUp) +
                    " (truth " + std::to_string(truth["ab"][i]) + "), down " +
                    std::to_string((*cycles)[i].jitterDown) + " (truth " + std::to_string(truth["ba"][i]) +
                    ")\n";
        if (GetParam().jitterUs > 0) {
            EXPECT_GT((*cycles)[i].jitterUp, 0.0) << readings;
            EXPECT_GT((*cycles)[i].jitterDown, 0.0) << readings;
        }
    }
    EXPECT_LE(over, 1) << readings;
}

INSTANTIATE_TEST_SUITE_P(Injected, UdpJitterPath,
                         ::testing::Values(JitterCase{0, 0.1}, JitterCase{2000, 0.3}), [](const auto& info) {
                             return "Uniform0To" + std::to_string(info.param.jitterUs) + "us";
                         });

}  // namespace
}  // namespace kv::test

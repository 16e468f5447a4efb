// Which datagrams open and count in a session's UDP upload burst, on a clock the steps set by hand.
#include "server/service/udp_burst_gate.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace kv {
namespace {

UdpSource Source(const char* address, std::uint16_t port) {
    return UdpSource{*ParseIPAddress(address), port};
}

const UdpSource kClient = Source("127.0.0.1", 40001);
const UdpSource kClientNext = Source("127.0.0.1", 40002);  // the client's socket for its next burst
const UdpSource kForger = Source("127.0.0.1", 50000);      // same address, another port
const UdpSource kElsewhere = Source("127.0.0.2", 40001);   // same port, another address

enum class Act { Probe, Load, Report, Ping };

struct Step {
    Act act;
    std::int64_t atMs = 0;
    std::int32_t batch = 0;
    UdpSource from = kClient;
    bool counts = false;
    bool opened = false;
    std::optional<std::int32_t> letGo = std::nullopt;
};

Step Probe(std::int64_t at, std::int32_t batch, UdpSource from, bool counts, bool opened,
           std::optional<std::int32_t> letGo = std::nullopt) {
    return {Act::Probe, at, batch, from, counts, opened, letGo};
}
Step Load(std::int64_t at, std::int32_t batch, UdpSource from, bool counts, bool opened,
          std::optional<std::int32_t> letGo = std::nullopt) {
    return {Act::Load, at, batch, from, counts, opened, letGo};
}
Step Report() {
    return {Act::Report};
}
Step Ping() {
    return {Act::Ping};
}
std::vector<Step> Pings(int n) {
    return std::vector<Step>(static_cast<std::size_t>(n), Ping());
}

struct Scenario {
    std::string name;
    std::vector<std::vector<Step>> parts;  // run one after the other
};

void RunScenario(const Scenario& s) {
    SCOPED_TRACE(s.name);
    UdpBurstGate gate;
    int index = 0;
    for (const auto& part : s.parts) {
        for (const Step& step : part) {
            SCOPED_TRACE("step " + std::to_string(index++));
            switch (step.act) {
                case Act::Report:
                    gate.Reported();
                    break;
                case Act::Ping:
                    gate.Ping();
                    break;
                case Act::Probe:
                case Act::Load: {
                    const auto d = gate.Admit(step.batch, step.from, step.act == Act::Load, step.atMs);
                    EXPECT_EQ(d.counts, step.counts);
                    EXPECT_EQ(d.opened, step.opened);
                    EXPECT_EQ(d.letGo, step.letGo);
                    break;
                }
            }
        }
    }
}

// The client's first burst of batch `b` from `from` at `t`, measured and reported, then its three pings.
std::vector<Step> HonestCycle(std::int64_t t, std::int32_t b, UdpSource from) {
    return {Probe(t, b, from, true, true),
            Probe(t + 5, b, from, true, false),
            Load(t + 250, b, from, true, false),
            Load(t + 1300, b, from, true, false),
            Report(),
            Ping(),
            Ping(),
            Ping()};
}

TEST(UdpBurstGate, OpensCountsAndLetsGoAsTheRulesSay) {
    std::vector<Scenario> scenarios = {
        {"a session's first burst opens whatever its number (the client's counter runs on)",
         {HonestCycle(0, 7, kClient), HonestCycle(5000, 8, kClientNext)}},
        {"the first burst of a session may even carry the largest number",
         {HonestCycle(0, INT32_MAX, kClient), HonestCycle(5000, INT32_MAX - 3, kClientNext)}},
        {"while a burst is open only its number from its source counts, probes and load alike",
         {{Probe(0, 3, kClient, true, true), Probe(1, 4, kClient, false, false),
           Load(2, 3, kForger, false, false), Probe(3, 3, kForger, false, false),
           Load(4, 3, kElsewhere, false, false), Load(250, 3, kClient, true, false)}}},
        {"after a report: up to four above the last opens, five above does not, nor the last itself",
         {HonestCycle(0, 10, kClient),
          {Probe(5000, 15, kForger, false, false), Probe(5001, 10, kForger, false, false),
           Probe(5002, 14, kClientNext, true, true)}}},
        {"after a report a lower number still opens: a forger who raised the last cannot shut the client out",
         {HonestCycle(0, 1, kClient),
          {Load(5000, 5, kForger, true, true), Report()},
          {Probe(6000, 2, kClientNext, true, true), Load(6250, 2, kClientNext, true, false)}}},
        {"a walk of forged numbers four apart opens one burst only",
         {HonestCycle(0, 1, kClient),
          {Probe(5000, 5, kForger, true, true), Probe(5000, 9, kForger, false, false),
           Probe(5000, 13, kForger, false, false), Load(5001, 17, kForger, false, false)}}},
        {"a burst without load is let go 1.5 s after it opened, and the next datagram may open",
         {{Probe(0, 1, kForger, true, true), Probe(1499, 1, kClient, false, false),
           Probe(1500, 1, kClient, true, true, 1), Load(1750, 1, kClient, true, false)}}},
        {"a burst with load is not let go after 1.5 s: it waits for its report",
         {{Probe(0, 1, kClient, true, true), Load(250, 1, kClient, true, false),
           Probe(2000, 2, kForger, false, false), Load(2001, 1, kClient, true, false)}}},
        {"a let-go burst leaves the last reported as it was",
         {HonestCycle(0, 1, kClient),
          {Probe(5000, 2, kForger, true, true), Probe(6500, 6, kClientNext, false, false, 2),
           Probe(6501, 5, kClientNext, true, true)}}},
        {"six pings since the last report re-arm: any number opens again",
         {HonestCycle(0, 1, kClient),
          {Probe(5000, 9, kClientNext, false, false)},
          Pings(2),
          {Probe(9000, 10, kClientNext, false, false)},
          Pings(1),
          {Probe(13000, 11, kClientNext, true, true)}}},
    };
    for (const auto& s : scenarios) RunScenario(s);
}

TEST(UdpBurstGate, LoadDeadlineIsKnownOnlyForAnOpenBurstWithoutLoad) {
    UdpBurstGate gate;
    EXPECT_EQ(gate.loadDeadline(), std::nullopt);
    gate.Admit(1, kClient, false, 100);
    EXPECT_EQ(gate.loadDeadline(), 100 + UdpBurstGate::kLoadWaitMs);
    EXPECT_EQ(gate.Expire(100 + UdpBurstGate::kLoadWaitMs - 1), std::nullopt);
    EXPECT_EQ(gate.Expire(100 + UdpBurstGate::kLoadWaitMs), 1);
    EXPECT_FALSE(gate.isOpen());
    gate.Admit(1, kClient, true, 5000);
    EXPECT_EQ(gate.loadDeadline(), std::nullopt);
    EXPECT_EQ(gate.Expire(1'000'000), std::nullopt);
    gate.Abandon();
    EXPECT_FALSE(gate.isOpen());
    EXPECT_EQ(gate.lastReported(), std::nullopt);
}

}  // namespace
}  // namespace kv

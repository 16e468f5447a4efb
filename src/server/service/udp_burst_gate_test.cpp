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

// The gate compares address and port together through the defaulted operator==, so each constant
// below is a distinct source even where only one part differs.
const UdpSource kClient = Source("127.0.0.1", 40001);
// Differs from kClient only in port: the gate treats it as a new source, so each burst of a cycle
// must open afresh rather than join the last one.
const UdpSource kClientNext = Source("127.0.0.1", 40002);  // the client's socket for its next burst
const UdpSource kForger = Source("127.0.0.1", 50000);      // same address, another port
const UdpSource kElsewhere = Source("127.0.0.2", 40001);   // same port, another address

// Probe and Load both go to Admit, with load false and true; Report calls Reported and Ping calls
// Ping.
enum class Act { Probe, Load, Report, Ping };

// What the gate makes of one datagram.
enum class Is {
    // Each value stands for one set of Decision flags: Dropped means counts is false, Opens means
    // counts and opened, Fixes means counts and fixed, and Counts means counts alone.
    Dropped,  // counts in no burst
    Opens,    // opens a burst (counts, counters start afresh), which is not fixed yet
    Fixes,    // counts and fixes the open burst as the client's
    Counts,   // counts in the open burst, nothing more
};

// For Report and Ping steps, RunScenario reads only act, so the other fields keep their defaults.
struct Step {
    Act act;
    std::int64_t atMs = 0;
    std::int32_t batch = 0;
    UdpSource from = kClient;
    Is is = Is::Dropped;
    // The expected Decision::letGo: the number of a load-less burst that Admit expired just before
    // weighing this datagram.
    std::optional<std::int32_t> letGo = std::nullopt;
};

Step Probe(std::int64_t at, std::int32_t batch, UdpSource from, Is is,
           std::optional<std::int32_t> letGo = std::nullopt) {
    return {Act::Probe, at, batch, from, is, letGo};
}
Step Load(std::int64_t at, std::int32_t batch, UdpSource from, Is is,
          std::optional<std::int32_t> letGo = std::nullopt) {
    return {Act::Load, at, batch, from, is, letGo};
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
    // All parts run on one gate in turn, so state such as the last reported number and the ping
    // count carries from one part to the next.
    std::vector<std::vector<Step>> parts;  // run one after the other
};

// Returns how often the run shortcut applied.
int RunScenario(const Scenario& s) {
    SCOPED_TRACE(s.name);
    UdpBurstGate gate;
    int index = 0;
    // This is reset at a report, since Reported closes the open burst and a datagram after it must
    // not be taken as continuing a run.
    bool lastCounted = false;
    UdpSource lastFrom;
    int shortcuts = 0;
    for (const auto& part : s.parts) {
        for (const Step& step : part) {
            SCOPED_TRACE("step " + std::to_string(index++));
            switch (step.act) {
                case Act::Report:
                    gate.Reported();
                    lastCounted = false;
                    break;
                case Act::Ping:
                    gate.Ping();
                    break;
                case Act::Probe:
                case Act::Load: {
                    // A run's shortcut: after a counted datagram from the same source, what the gate says
                    // changes nothing must indeed count and change nothing.
                    const bool unchanged = lastCounted && step.from == lastFrom &&
                                           gate.CountsUnchanged(step.batch, step.act == Act::Load);
                    // The shortcut's prediction is taken before this call, because Admit changes
                    // the gate's state.
                    const auto d = gate.Admit(step.batch, step.from, step.act == Act::Load, step.atMs);
                    if (unchanged) {
                        EXPECT_TRUE(d.counts && !d.opened && !d.fixed && !d.letGo);
                        ++shortcuts;
                    }
                    lastCounted = d.counts;
                    lastFrom = step.from;
                    EXPECT_EQ(d.counts, step.is != Is::Dropped);
                    EXPECT_EQ(d.opened, step.is == Is::Opens);
                    EXPECT_EQ(d.fixed, step.is == Is::Fixes);
                    if (d.counts) {
                        // Only an opening datagram leaves the burst unfixed. It has one datagram
                        // counted, and any later counted one has at least two.
                        EXPECT_EQ(gate.isFixed(), step.is != Is::Opens);
                    }
                    EXPECT_EQ(d.letGo, step.letGo);
                    break;
                }
            }
        }
    }
    return shortcuts;
}

// The client's first burst of batch `b` from `from` at `t`, measured and reported, then its three pings.
std::vector<Step> HonestCycle(std::int64_t t, std::int32_t b, UdpSource from) {
    // The second probe brings the count to two and fixes the burst. Both loads come before the
    // 1500 ms load deadline, and three pings stay below kPingsToRearm, so the next cycle must open
    // by the kBurstsAhead rule.
    return {Probe(t, b, from, Is::Opens),
            Probe(t + 5, b, from, Is::Fixes),
            Load(t + 250, b, from, Is::Counts),
            Load(t + 1300, b, from, Is::Counts),
            Report(),
            Ping(),
            Ping(),
            Ping()};
}

// Example: after INT32_MAX is reported, INT32_MAX - 3 gives ahead = -3, worked out in 64 bits so
// it cannot overflow; that is nonzero and at most 4, so it opens. In the walk, 9 is 8 above the
// last reported 1, so it may not replace the lone 5, while the client's 2 (ahead 1) may.
TEST(UdpBurstGate, OpensCountsAndLetsGoAsTheRulesSay) {
    std::vector<Scenario> scenarios = {
        {"a session's first burst opens whatever its number (the client's counter runs on)",
         {HonestCycle(0, 7, kClient), HonestCycle(5000, 8, kClientNext)}},
        {"the first burst of a session may even carry the largest number",
         {HonestCycle(0, INT32_MAX, kClient), HonestCycle(5000, INT32_MAX - 3, kClientNext)}},
        {"once fixed, only its number from its source counts, probes and load alike",
         {{Probe(0, 3, kClient, Is::Opens), Probe(1, 3, kClient, Is::Fixes),
           Probe(2, 4, kClient, Is::Dropped), Load(3, 3, kForger, Is::Dropped),
           Probe(4, 3, kForger, Is::Dropped), Load(5, 3, kElsewhere, Is::Dropped),
           Load(250, 3, kClient, Is::Counts)}}},
        {"a lone datagram first in a session gives way to the client's burst, whatever either's number",
         {{Load(0, INT32_MAX, kForger, Is::Opens), Probe(1, 1, kClient, Is::Opens),
           Probe(6, 1, kClient, Is::Fixes), Load(250, INT32_MAX, kForger, Is::Dropped),
           Load(251, 1, kClient, Is::Counts)}}},
        {"lone datagrams give way to one another; the source that sends a second one keeps the burst",
         {{Probe(0, 9, kForger, Is::Opens), Probe(1, 1, kClient, Is::Opens), Probe(2, 9, kForger, Is::Opens),
           Load(3, 9, kForger, Is::Fixes), Probe(4, 1, kClient, Is::Dropped)}}},
        {"a lone datagram is not let go by a datagram that may not open a burst",
         {HonestCycle(0, 10, kClient),
          {Load(5000, 11, kForger, Is::Opens), Probe(5001, 20, kClientNext, Is::Dropped),
           Probe(5002, 12, kClientNext, Is::Opens), Probe(5007, 12, kClientNext, Is::Fixes)}}},
        {"after a report: up to four above the last opens, five above does not, nor the last itself",
         {HonestCycle(0, 10, kClient),
          {Probe(5000, 15, kForger, Is::Dropped), Probe(5001, 10, kForger, Is::Dropped),
           Probe(5002, 14, kClientNext, Is::Opens)}}},
        {"after a report a lower number still opens: a forger who raised the last cannot shut the client out",
         {HonestCycle(0, 1, kClient),
          {Load(5000, 5, kForger, Is::Opens), Load(5001, 5, kForger, Is::Fixes), Report()},
          {Probe(6000, 2, kClientNext, Is::Opens), Load(6250, 2, kClientNext, Is::Fixes)}}},
        {"a walk of forged numbers four apart opens one burst only, and fixes none",
         {HonestCycle(0, 1, kClient),
          {Probe(5000, 5, kForger, Is::Opens), Probe(5000, 9, kForger, Is::Dropped),
           Probe(5000, 13, kForger, Is::Dropped), Load(5001, 17, kForger, Is::Dropped),
           Probe(5300, 2, kClientNext, Is::Opens), Probe(5305, 2, kClientNext, Is::Fixes)}}},
        {"a burst without load is let go 1.5 s after it opened, and the next datagram may open",
         {{Probe(0, 1, kForger, Is::Opens), Probe(1, 1, kForger, Is::Fixes),
           Probe(1499, 1, kClient, Is::Dropped), Probe(1500, 1, kClient, Is::Opens, 1),
           Probe(1501, 1, kClient, Is::Fixes), Load(1750, 1, kClient, Is::Counts)}}},
        {"a burst with load is not let go after 1.5 s: it waits for its report",
         {{Probe(0, 1, kClient, Is::Opens), Load(250, 1, kClient, Is::Fixes),
           Probe(2000, 2, kForger, Is::Dropped), Load(2001, 1, kClient, Is::Counts)}}},
        {"a let-go burst leaves the last reported as it was",
         {HonestCycle(0, 1, kClient),
          {Probe(5000, 2, kForger, Is::Opens), Probe(6500, 6, kClientNext, Is::Dropped, 2),
           Probe(6501, 5, kClientNext, Is::Opens)}}},
        {"six pings since the last report re-arm: any number opens again",
         {HonestCycle(0, 1, kClient),
          {Probe(5000, 9, kClientNext, Is::Dropped)},
          Pings(2),
          {Probe(9000, 10, kClientNext, Is::Dropped)},
          Pings(1),
          {Probe(13000, 11, kClientNext, Is::Opens)}}},
    };
    // In HonestCycle the second load follows a counted load from the same source into a fixed
    // burst that has load, so at least one shortcut must apply.
    int shortcuts = 0;
    for (const auto& s : scenarios) shortcuts += RunScenario(s);
    // Without this check, a CountsUnchanged that never returned true would pass every scenario
    // unnoticed.
    EXPECT_GT(shortcuts, 0);
}

TEST(UdpBurstGate, LoadDeadlineIsKnownOnlyForAnOpenBurstWithoutLoad) {
    UdpBurstGate gate;
    EXPECT_EQ(gate.loadDeadline(), std::nullopt);
    // A probe opens the burst at 100 with no load, so the deadline is 100 + 1500 = 1600.
    gate.Admit(1, kClient, false, 100);
    EXPECT_EQ(gate.loadDeadline(), 100 + UdpBurstGate::kLoadWaitMs);
    EXPECT_EQ(gate.Expire(100 + UdpBurstGate::kLoadWaitMs - 1), std::nullopt);
    // Expire lets the burst go once the time reaches the deadline itself, not only after it.
    EXPECT_EQ(gate.Expire(100 + UdpBurstGate::kLoadWaitMs), 1);
    EXPECT_FALSE(gate.isOpen());
    // A load datagram that opens a burst gives it load at once, so it has no deadline and Expire
    // never lets it go.
    gate.Admit(1, kClient, true, 5000);
    EXPECT_EQ(gate.loadDeadline(), std::nullopt);
    EXPECT_EQ(gate.Expire(1'000'000), std::nullopt);
    gate.Abandon();
    EXPECT_FALSE(gate.isOpen());
    // Neither expiry nor Abandon records a reported number; only Reported sets one.
    EXPECT_EQ(gate.lastReported(), std::nullopt);
}

}  // namespace
}  // namespace kv

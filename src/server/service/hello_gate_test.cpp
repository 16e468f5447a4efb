#include "server/service/hello_gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv {
namespace {

std::shared_ptr<TKorvaContext> Context(int n) {
    return std::make_shared<TKorvaContext>(UniqueFd(), n, false, 0, 12'000);
}

// A gate on a clock the test moves: 3 connections per address, 5 in all, none dropped under 10 ms.
struct Gate {
    HelloGate gate{HelloGateLimits{3, 5, 10}};
    std::vector<std::shared_ptr<TKorvaContext>> contexts;
    std::int64_t now = 1'000;
    // Admits a new connection from `address` a moment after the last one; returns the number of the one
    // dropped for it (0: none, -1: the newcomer was refused).
    std::int64_t Admit(const std::string& address, bool full = false, std::int64_t after = 100) {
        now += after;
        auto ctx = Context(static_cast<int>(contexts.size()) + 1);
        contexts.push_back(ctx);
        bool refuse = false;
        const auto dropped = gate.Admit(address, ctx, now, full, refuse);
        if (refuse) return -1;
        return dropped ? dropped->number() : 0;
    }
    const TKorvaContext* Nth(int n) const { return contexts.at(static_cast<std::size_t>(n - 1)).get(); }
};

TEST(HelloGateTest, AnAddressOverItsShareLosesItsOwnOldest) {
    Gate g;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g.Admit("10.0.0.2"), 0);
    EXPECT_EQ(g.Admit("10.0.0.2"), 1);
    EXPECT_EQ(g.Admit("10.0.0.2"), 2);
    EXPECT_EQ(g.gate.CountOf("10.0.0.2"), 3u);
    EXPECT_EQ(g.Admit("10.0.0.1"), 0);  // another address is not touched by that
}

// Which connection a full room gives up, for rooms laid out in order of arrival (one letter per
// address, numbered from 1).
TEST(HelloGateTest, AFullRoomDropsTheOldestOfTheFullestShareNeverTheNewcomer) {
    struct Case {
        const char* name;
        std::vector<std::string> room;  // addresses in order of arrival
        std::string newcomer;
        std::int64_t dropped;
    } cases[] = {
        {"fullest share first", {"10.0.0.9", "10.0.0.2", "10.0.0.2", "10.0.0.3", "10.0.0.2"}, "10.0.0.4", 2},
        // Ties went to the address that sorts first as text: "10.0.0.1" lost its fresh connection.
        {"ties by age, not text",
         {"10.0.0.5", "10.0.0.3", "10.0.0.4", "10.0.0.2", "10.0.0.1"},
         "10.0.0.6",
         1},
        {"ties by age of the oldest",
         {"10.0.0.3", "10.0.0.1", "10.0.0.1", "10.0.0.3", "10.0.0.6"},
         "10.0.0.7",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate g;
        for (const auto& a : c.room) ASSERT_EQ(g.Admit(a), 0);
        EXPECT_EQ(g.Admit(c.newcomer), c.dropped);
        EXPECT_EQ(g.gate.Count(), 5u);
        EXPECT_EQ(g.gate.CountOf(c.newcomer), 1u);
    }
}

TEST(HelloGateTest, ANewcomerIsTheLastToGoAndNeverWithinItsFirstMilliseconds) {
    Gate g;
    // Five addresses of one connection each, the victim last: four more arrivals take the four older
    // ones, whatever their addresses sort as.
    for (const char* a : {"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}) g.Admit(a);
    g.Admit("10.0.0.1");  // 5, the one about to say its hello
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g.Admit("10.0.1." + std::to_string(i)), i + 1);
    EXPECT_EQ(g.gate.CountOf("10.0.0.1"), 1u);
    // A room of connections all younger than the minimum age gives none of them up: the newcomer goes.
    Gate young;
    for (int i = 0; i < 5; ++i) young.Admit("10.0.0." + std::to_string(i + 2), false, 1);
    EXPECT_EQ(young.Admit("10.0.0.1", false, 1), -1);
    EXPECT_EQ(young.Admit("10.0.0.1", false, 10), 1);  // the oldest has reached it now
}

TEST(HelloGateTest, AConnectionWaitingForItsPartnerIsNotDroppedBeforeItsDeadline) {
    Gate g;
    g.Admit("10.0.0.2");  // 1: control hello said, its data hello due at now + 3000
    g.gate.Protect(g.Nth(1), g.now + 3000);
    g.Admit("10.0.0.2");                // 2
    g.Admit("10.0.0.2");                // 3
    EXPECT_EQ(g.Admit("10.0.0.2"), 2);  // over its share: its oldest unprotected one
    g.gate.Protect(g.Nth(3), g.now + 3000);
    g.gate.Protect(g.Nth(4), g.now + 3000);
    EXPECT_EQ(g.Admit("10.0.0.2"), -1);  // all three wait for a partner: the newcomer is refused
    EXPECT_EQ(g.gate.CountOf("10.0.0.2"), 3u);
    // Another address still has room, and in a full room the protected ones are passed over.
    g.Admit("10.0.0.3");  // 6
    g.Admit("10.0.0.4");  // 7
    EXPECT_EQ(g.Admit("10.0.0.5"), 6);
    // Past its deadline a protected connection is a candidate like any other (its own rule closes it).
    g.now += 3000;
    EXPECT_EQ(g.Admit("10.0.0.2"), 1);
}

TEST(HelloGateTest, ALeftConnectionIsNeitherCountedNorDropped) {
    Gate g;
    g.Admit("10.0.0.2");
    g.Admit("10.0.0.2");
    g.gate.Leave(g.Nth(1));  // it said its hello
    g.gate.Leave(g.Nth(1));  // and ended: harmless
    EXPECT_EQ(g.gate.CountOf("10.0.0.2"), 1u);
    g.Admit("10.0.0.2");
    g.Admit("10.0.0.2");
    EXPECT_EQ(g.Admit("10.0.0.2"), 2);  // the bound one (1) is no candidate
}

TEST(HelloGateTest, AFullServerRefusesOnlyWhenNothingCanMakeRoom) {
    Gate g;
    EXPECT_EQ(g.Admit("10.0.0.2", true), -1);  // every connection is bound
    EXPECT_EQ(g.gate.Count(), 0u);
    EXPECT_EQ(g.Admit("10.0.0.2"), 0);
    EXPECT_EQ(g.Admit("10.0.0.1", true), 2);
}

}  // namespace
}  // namespace kv

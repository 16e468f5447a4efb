#include "server/service/hello_gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv {
namespace {

std::shared_ptr<TKorvaContext> Context(int n) {
    return std::make_shared<TKorvaContext>(UniqueFd(), n, false, 0, 12'000);
}

struct Gate {
    HelloGate gate{HelloGateLimits{3, 5}};
    std::vector<std::shared_ptr<TKorvaContext>> contexts;
    // Admits a new connection from `address`; returns the number of the one dropped for it (0: none,
    // -1: the newcomer was refused).
    std::int64_t Admit(const std::string& address, bool full = false) {
        auto ctx = Context(static_cast<int>(contexts.size()) + 1);
        contexts.push_back(ctx);
        bool refuse = false;
        const auto dropped = gate.Admit(address, ctx, full, refuse);
        if (refuse) return -1;
        return dropped ? dropped->number() : 0;
    }
};

TEST(HelloGateTest, AnAddressOverItsShareLosesItsOwnOldest) {
    Gate g;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g.Admit("10.0.0.2"), 0);
    EXPECT_EQ(g.Admit("10.0.0.2"), 1);
    EXPECT_EQ(g.Admit("10.0.0.2"), 2);
    EXPECT_EQ(g.gate.CountOf("10.0.0.2"), 3u);
    EXPECT_EQ(g.Admit("10.0.0.1"), 0);  // another address is not touched by that
}

TEST(HelloGateTest, AFullGateDropsTheBusiestAddressNeverTheNewcomer) {
    Gate g;
    g.Admit("10.0.0.2");  // 1
    g.Admit("10.0.0.3");  // 2
    g.Admit("10.0.0.2");  // 3
    g.Admit("10.0.0.3");  // 4
    g.Admit("10.0.0.2");  // 5: the gate is full, 10.0.0.2 holds the most
    EXPECT_EQ(g.Admit("10.0.0.1"), 1);
    EXPECT_EQ(g.gate.Count(), 5u);
    EXPECT_EQ(g.gate.CountOf("10.0.0.1"), 1u);
    const auto dropped = g.Admit("10.0.0.4");  // 10.0.0.2 and .3 hold two each: one of them loses its oldest
    EXPECT_TRUE(dropped == 2 || dropped == 3) << dropped;
    EXPECT_EQ(g.gate.CountOf("10.0.0.1"), 1u);
}

TEST(HelloGateTest, ALeftConnectionIsNeitherCountedNorDropped) {
    Gate g;
    g.Admit("10.0.0.2");
    g.Admit("10.0.0.2");
    g.gate.Leave(g.contexts[0].get());  // it said its hello
    g.gate.Leave(g.contexts[0].get());  // and ended: harmless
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

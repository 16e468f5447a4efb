#include "server/service/hello_gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv {
namespace {

std::shared_ptr<TKorvaContext> Context(int n) {
    return std::make_shared<TKorvaContext>(UniqueFd(), n, false, 0, 12'000);
}

// A gate on a clock the test moves, none dropped under 10 ms, its room `capacity` connections.
struct Gate {
    explicit Gate(std::size_t maxOverRoom = 16) : gate(HelloGateLimits{10, maxOverRoom}) {}
    HelloGate gate;
    std::size_t capacity = 5;
    std::vector<std::shared_ptr<TKorvaContext>> contexts;
    std::int64_t now = 1'000;
    // Admits a new connection from `address` a moment after the last one; returns the number of the one
    // dropped for it (0: none, -1: the newcomer was refused, -2: let in over the room).
    std::int64_t Admit(const std::string& address, std::int64_t after = 100) {
        now += after;
        auto ctx = Context(static_cast<int>(contexts.size()) + 1);
        contexts.push_back(ctx);
        const auto admission = gate.Admit(address, ctx, now, capacity);
        if (admission.refused) return -1;
        if (admission.overRoom) return -2;
        return admission.dropped ? admission.dropped->number() : 0;
    }
    // The connection said its hello and waits for its partner for `forMs`.
    void Wait(int n, std::int64_t forMs = 3'000) {
        gate.Protect(contexts.at(static_cast<std::size_t>(n - 1)).get(), now + forMs);
    }
    const TKorvaContext* Nth(int n) const { return contexts.at(static_cast<std::size_t>(n - 1)).get(); }
};

TEST(HelloGateTest, ARoomWithSpaceTakesACrowdOfOneAddressWhole) {
    // Forty clients behind one address, each with its control hello waiting and its data connection
    // coming: with a share capped at 32 the data connections were shut out and no one was served.
    Gate g;
    g.capacity = 1'000;
    for (int i = 1; i <= 80; ++i) {
        ASSERT_EQ(g.Admit("10.0.0.2", 1), 0) << i;
        if (i % 2 == 1) g.Wait(i);
    }
    EXPECT_EQ(g.gate.CountOf("10.0.0.2"), 80u);
}

// Which connection a full room gives up, for rooms laid out in order of arrival (numbered from 1).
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
        // Past its fair part (five places, three shares: two each) the newcomer's share gives up its own.
        {"past its fair part, its own oldest",
         {"10.0.0.3", "10.0.0.2", "10.0.0.2", "10.0.0.4", "10.0.0.3"},
         "10.0.0.2",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate g(0);  // no newcomer let in over the room
        for (const auto& a : c.room) ASSERT_EQ(g.Admit(a), 0);
        EXPECT_EQ(g.Admit(c.newcomer), c.dropped);
        EXPECT_EQ(g.gate.Count(), 5u);
        EXPECT_GE(g.gate.CountOf(c.newcomer), 1u);
    }
}

TEST(HelloGateTest, ANewcomerIsTheLastToGoAndNeverWithinItsFirstMilliseconds) {
    Gate g(0);
    // Five addresses of one connection each, the victim last: four more arrivals take the four older
    // ones, whatever their addresses sort as.
    for (const char* a : {"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}) g.Admit(a);
    g.Admit("10.0.0.1");  // 5, the one about to say its hello
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g.Admit("10.0.1." + std::to_string(i)), i + 1);
    EXPECT_EQ(g.gate.CountOf("10.0.0.1"), 1u);
    // A room of connections all younger than the minimum age gives none of them up: the newcomer goes.
    Gate young(0);
    for (int i = 0; i < 5; ++i) young.Admit("10.0.0." + std::to_string(i + 2), 1);
    EXPECT_EQ(young.Admit("10.0.0.1", 1), -1);
    EXPECT_EQ(young.Admit("10.0.0.1", 10), 1);  // the oldest has reached it now
}

TEST(HelloGateTest, AWaitingConnectionKeepsItsPlaceOnlyWithinItsSharesFairPart) {
    Gate g(0);  // no newcomer let in over the room
    g.capacity = 4;
    g.Admit("10.0.0.2");  // 1: control hello said, its data hello due
    g.Wait(1);
    g.Admit("10.0.0.2");  // 2: silent
    g.Admit("10.0.0.3");  // 3 and 4: both waiting
    g.Wait(3);
    g.Admit("10.0.0.3");
    g.Wait(4);
    // Three shares in four places: two each. The two full shares are as full; the older gives up its
    // silent one, never its waiting one.
    EXPECT_EQ(g.Admit("10.0.0.4"), 2);
    // Four shares: one place each. 10.0.0.3 is past its part with two waiting: the newest goes.
    EXPECT_EQ(g.Admit("10.0.0.5"), 4);
    // Every share at its part and every connection waiting: nothing may go, the newcomer is refused.
    g.Wait(5);
    g.Wait(6);
    EXPECT_EQ(g.Admit("10.0.0.6"), -1);
    EXPECT_EQ(g.gate.Count(), 4u);
    // Past its deadline a waiting connection is a candidate like any other (its own rule closes it).
    g.now += 3'000;
    EXPECT_EQ(g.Admit("10.0.0.6"), 1);
}

// A full room once dropped the waiting control connection of a client whose data connection came, or
// refused the data connection: the handshake could not end.
TEST(HelloGateTest, ANewcomerThatMayBeAWaitingConnectionsPartnerIsLetInOverTheRoom) {
    Gate g(1);
    g.capacity = 2;
    g.Admit("10.0.0.2");  // 1 and 2: control connections waiting for their data connections
    g.Wait(1);
    g.Admit("10.0.0.3");
    g.Wait(2);
    EXPECT_EQ(g.Admit("10.0.0.2"), -2);  // 3: perhaps 1's data connection, or 2's whose hello is late
    EXPECT_EQ(g.gate.Count(), 3u);
    // Only so many are let in over the room: then the share past its part gives up its newest waiting.
    EXPECT_EQ(g.Admit("10.0.0.3"), 2);
    // 3 was 1's partner: both bound and gone, the room has a place again.
    g.gate.Leave(g.Nth(3));
    g.gate.Leave(g.Nth(1));
    EXPECT_EQ(g.Admit("10.0.0.4"), 0);
    // With nothing that may go, a newcomer is let in over the room while there is room over it.
    g.Wait(4);
    g.Wait(5);
    EXPECT_EQ(g.Admit("10.0.0.5"), -2);
    EXPECT_EQ(g.Admit("10.0.0.6", 1), -1);
}

TEST(HelloGateTest, ALeftConnectionIsNeitherCountedNorDropped) {
    Gate g(0);
    g.capacity = 3;
    g.Admit("10.0.0.2");
    g.Admit("10.0.0.2");
    g.gate.Leave(g.Nth(1));  // it said its hello
    g.gate.Leave(g.Nth(1));  // and ended: harmless
    EXPECT_EQ(g.gate.CountOf("10.0.0.2"), 1u);
    g.Admit("10.0.0.2");
    g.Admit("10.0.0.2");
    EXPECT_EQ(g.Admit("10.0.0.2"), 2);  // the bound one (1) is no candidate
}

TEST(HelloGateTest, ARoomWithNoPlaceLeftRefusesOnlyWhenNothingCanMakeRoom) {
    Gate g(0);
    g.capacity = 0;  // every connection the server can hold is bound
    EXPECT_EQ(g.Admit("10.0.0.2"), -1);
    EXPECT_EQ(g.gate.Count(), 0u);
    g.capacity = 1;
    EXPECT_EQ(g.Admit("10.0.0.2"), 0);
    EXPECT_EQ(g.Admit("10.0.0.1"), 2);
    g.capacity = 0;  // a client bound meanwhile: the room's one connection still makes room
    EXPECT_EQ(g.Admit("10.0.0.1"), 3);
}

}  // namespace
}  // namespace kv

// Which session a datagram's identifier and source address find.
#include "server/service/session_id_map.h"

#include <gtest/gtest.h>

#include <random>

#include "server/service/inter_msg.h"
#include "server/service/server_client.h"
#include "server/service/service_log.h"

namespace kv {
namespace {

class SessionIdMapTest : public ::testing::Test {
  protected:
    std::shared_ptr<TServerClient> Client(std::uint32_t id) {
        return std::make_shared<TServerClient>(env_, id, false);
    }
    static IPAddress At(const char* text) { return *ParseIPAddress(text); }

    InterMsgSender sender_{-1};
    ServiceLog log_{sender_, false};
    ServerEnv env_{ServerConfig{}, log_};
};

TEST_F(SessionIdMapTest, FindsBySessionIdAndControlAddress) {
    SessionIdMap map(4);
    const auto a = Client(7), sameIdElsewhere = Client(7), again = Client(7), other = Client(8);
    map.Add(7, At("127.0.0.1"), a);
    map.Add(7, At("::1"), sameIdElsewhere);
    map.Add(7, At("127.0.0.1"), again);  // a reconnecting client while its old session ends
    map.Add(8, At("127.0.0.1"), other);
    struct Case {
        std::uint32_t id;
        const char* from;
        std::shared_ptr<TServerClient> found;
    };
    const Case cases[] = {
        {7, "127.0.0.1", a},  // the first added of two from one address
        {7, "::1", sameIdElsewhere}, {7, "127.0.0.2", nullptr},
        {8, "127.0.0.1", other},     {9, "127.0.0.1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " from " + c.from);
        EXPECT_EQ(map.Find(c.id, At(c.from)), c.found);
    }
    map.Remove(7, a.get());
    EXPECT_EQ(map.Find(7, At("127.0.0.1")), again);
    map.Remove(7, a.get());  // twice: nothing more goes
    map.Remove(7, again.get());
    map.Remove(7, sameIdElsewhere.get());
    EXPECT_EQ(map.Find(7, At("::1")), nullptr);
    EXPECT_EQ(map.Find(8, At("127.0.0.1")), other);
    EXPECT_EQ(map.size(), 1u);
}

// Far more sessions than the counters were sized for, with identifiers a counter gives: every one is found
// until it is removed, and none of a million others is.
TEST_F(SessionIdMapTest, HoldsManySessionsAndNoneOfTheIdsItWasNotGiven) {
    SessionIdMap map(1);
    const auto from = At("10.0.0.1");
    std::vector<std::shared_ptr<TServerClient>> clients;
    for (std::uint32_t id = 1; id <= 20'000; ++id) {
        clients.push_back(Client(id));
        map.Add(id, from, clients.back());
    }
    std::mt19937 random(41);
    int strays = 0;
    for (int i = 0; i < 1'000'000; ++i) {
        const std::uint32_t id = 20'001 + random() % 0xFFFF0000u;
        if (map.Find(id, from)) ++strays;
    }
    EXPECT_EQ(strays, 0);
    for (std::uint32_t id = 1; id <= 20'000; id += 2) map.Remove(id, clients[id - 1].get());
    for (std::uint32_t id = 1; id <= 20'000; ++id)
        ASSERT_EQ(map.Find(id, from) != nullptr, id % 2 == 0) << id;
}

}  // namespace
}  // namespace kv

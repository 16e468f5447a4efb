#include "client/engine/live_stats_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace kv {
namespace {

// An object made by hand under `name`, as another client or another user would make it.
struct PlantedObject {
    std::string name;
    explicit PlantedObject(std::string n, uid_t owner = geteuid()) : name(std::move(n)) {
        shm_unlink(name.c_str());
        const UniqueFd fd(shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644));
        if (!fd || ftruncate(fd.get(), TThroughputData::kSize) != 0 || fchown(fd.get(), owner, owner) != 0)
            throw std::runtime_error("cannot plant " + name);
        TThroughputData planted;
        planted.Status = 77;
        std::array<std::uint8_t, TThroughputData::kSize> image{};
        planted.encode(image);
        if (::write(fd.get(), image.data(), image.size()) != static_cast<ssize_t>(image.size()))
            throw std::runtime_error("cannot fill " + name);
    }
    ~PlantedObject() { shm_unlink(name.c_str()); }
    std::optional<uid_t> Owner() const {
        const UniqueFd fd(shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0));
        struct stat st {};
        if (!fd || fstat(fd.get(), &st) != 0) return std::nullopt;
        return st.st_uid;
    }
};

std::string TestName(const char* what) {
    return "/KORVELANT_TEST_" + std::to_string(::getpid()) + "_" + what;
}

// Who made what is already at the name decides whether it is taken: a stale own object is replaced by
// a fresh one, another user's is never used nor touched, and the refusal says whose it is.
TEST(LiveStatsMemory, AnObjectAtTheNameIsReplacedOnlyWhenItIsOurOwn) {
    struct Case {
        const char* what;
        uid_t owner;
        bool used;
    };
    std::vector<Case> cases = {{"own", geteuid(), true}};
    // Only root can give an object to someone else.
    if (geteuid() == 0) cases.push_back({"foreign", 65534, false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlantedObject planted(TestName(c.what), c.owner);
        LiveStatsMemory memory(planted.name);
        std::string refusal;
        EXPECT_EQ(memory.create(&refusal), c.used);
        EXPECT_EQ(memory.mapped(), c.used);
        TThroughputData seen;
        ASSERT_TRUE(LiveStatsMemory::read(planted.name, seen));
        EXPECT_EQ(planted.Owner(), c.owner);
        if (c.used) {
            EXPECT_EQ(seen.Status, 0) << "the stale figures are still there";
            EXPECT_EQ(refusal, "");
            memory.publish(TThroughputData{});
        } else {
            EXPECT_EQ(seen.Status, 77);
            EXPECT_EQ(refusal, "The live statistics object " + planted.name +
                                   " belongs to another user (uid 65534): it is not used, and no live "
                                   "statistics are published.");
            EXPECT_FALSE(memory.publish(TThroughputData{}));
        }
    }
    if (geteuid() != 0) GTEST_SKIP() << "another user's object needs root to make";
}

// Closing removes the name only while it is still ours: a client started later owns it then.
TEST(LiveStatsMemory, RemovingLeavesALaterClientsObjectAlone) {
    const std::string name = TestName("later");
    const struct {
        const char* what;
        bool survives;
    } cases[] = {{"nothing happened since", false}, {"a later client made its own", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LiveStatsMemory first(name);
        ASSERT_TRUE(first.create());
        std::optional<PlantedObject> later;
        if (c.survives)
            later.emplace(name);  // unlinks ours by name and makes a new one, as a new client does
        EXPECT_TRUE(first.remove());
        TThroughputData seen;
        EXPECT_EQ(LiveStatsMemory::read(name, seen), c.survives);
        if (c.survives) {
            EXPECT_EQ(seen.Status, 77);
        }
    }
}

}  // namespace
}  // namespace kv

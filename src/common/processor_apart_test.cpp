/*
 * Checks ProcessorApart against the thread's real affinity, read back with sched_getaffinity after
 * each call. One case steps off two allowed processors in turn and then resets. The other gives it
 * a thread pinned to one processor, then processor numbers outside the set, and expects no change
 * either time. Each case runs on a thread of its own, so the restrictions it sets end with that
 * thread.
 */
#include "common/processor_apart.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace kv {
namespace {

// Reads the calling thread's current affinity. A failed read is reported as a test failure, but
// the set is still returned.
cpu_set_t Affinity() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    return set;
}

// Lowest-numbered processor in the set, or -1 for an empty set.
int FirstAllowed(const cpu_set_t& set) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return -1;
}

// Each case on a thread of its own, whose processors it may change without touching the test's.
template <class Fn>
void OnOwnThread(Fn fn) {
    // The lambda captures fn by reference, which holds because join waits for the thread before fn
    // goes out of scope.
    std::thread([&] { fn(); }).join();
}

TEST(ProcessorApart, KeepsOffTheLatestProcessorAndLetsItBackOnReset) {
    OnOwnThread([] {
        const cpu_set_t allowed = Affinity();
        // With a single processor, from has nowhere else to put the thread, so the case has
        // nothing to check.
        if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one processor allowed";
        const int first = FirstAllowed(allowed);
        ProcessorApart apart;
        apart.from(first);
        cpu_set_t now = Affinity();
        EXPECT_FALSE(CPU_ISSET(first, &now));
        EXPECT_EQ(CPU_COUNT(&now), CPU_COUNT(&allowed) - 1);
        EXPECT_EQ(apart.avoided(), first);
        // Another processor: only the latest is kept off.
        int second = first + 1;
        while (!CPU_ISSET(second, &allowed)) ++second;
        // second is the next allowed processor above first, and it exists because at least two are
        // allowed. Moving to it puts first back, since from always starts from the set remembered
        // at construction.
        apart.from(second);
        now = Affinity();
        EXPECT_TRUE(CPU_ISSET(first, &now));
        EXPECT_FALSE(CPU_ISSET(second, &now));
        apart.reset();
        now = Affinity();
        EXPECT_TRUE(CPU_EQUAL(&now, &allowed));
        EXPECT_EQ(apart.avoided(), -1);
    });
}

TEST(ProcessorApart, LeavesAThreadWithNowhereElseOrANonsenseProcessorAlone) {
    OnOwnThread([] {
        const cpu_set_t allowed = Affinity();
        const int only = FirstAllowed(allowed);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(only, &one);
        // The thread is pinned to one processor before the object is made, so the constructor
        // records a count of one and from must refuse.
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        ProcessorApart apart;  // made on one processor: it stays there
        apart.from(only);
        cpu_set_t now = Affinity();
        EXPECT_TRUE(CPU_EQUAL(&now, &one));
        EXPECT_EQ(apart.avoided(), -1);
        ASSERT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
        ProcessorApart wide;
        // -1 and values at or beyond CPU_SETSIZE fall outside a cpu_set_t, and from rejects them
        // before it tests membership.
        for (const int cpu : {-1, CPU_SETSIZE, CPU_SETSIZE + 5}) wide.from(cpu);
        now = Affinity();
        EXPECT_TRUE(CPU_EQUAL(&now, &allowed));
        EXPECT_EQ(wide.avoided(), -1);
    });
}

}  // namespace
}  // namespace kv

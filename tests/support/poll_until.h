// A bounded wait for a state another thread or process reaches, for tests that have no event to wait on.
//
// PollUntil looks at a condition until it holds or the time is up, sleeping briefly between looks; the
// last look comes after the time is up, so a state reached during the last sleep is not missed. Its result
// says, when the wait failed, what was awaited and for how long, so an EXPECT/ASSERT on it explains itself:
//     ASSERT_TRUE(test::PollUntil([&] { return registry.Count() == 0; }, 5s, "every client freed"));
// Header-only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <thread>

namespace kv::test {

template <typename Condition>
::testing::AssertionResult PollUntil(Condition&& condition, std::chrono::milliseconds timeout,
                                     std::string_view what,
                                     std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
    const auto start = std::chrono::steady_clock::now();
    for (long looks = 1;; ++looks) {
        if (condition()) return ::testing::AssertionSuccess();
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= timeout)
            return ::testing::AssertionFailure()
                   << "still waiting for " << what << " after "
                   << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms ("
                   << looks << " looks, limit " << timeout.count() << " ms)";
        std::this_thread::sleep_for(every);
    }
}

}  // namespace kv::test

/*
 * Checks that ErrorText matches strerror, including for zero, negative and unknown numbers. It
 * also checks that threads calling it at once each get their own text.
 */
#include "common/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

TEST(ErrorText, GivesTheSameTextsAsStrerror) {
    // 4000 and -3 have no text of their own, so they check the unknown-number form.
    for (int e : {0, EPERM, ENOENT, EINTR, EAGAIN, EACCES, ECONNREFUSED, ECONNRESET, ETIMEDOUT, EMSGSIZE,
                  EADDRINUSE, ENOSPC, 4000, -3})
        EXPECT_EQ(ErrorText(e), std::string(std::strerror(e))) << e;
    EXPECT_EQ(ErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(ErrorText(4000), "Unknown error 4000");
}

// Unknown numbers are the texts a shared buffer would mix up: each thread must get its own number back.
TEST(ErrorText, ThreadsAtOnceEachGetTheirOwnText) {
    constexpr int kThreads = 8, kRounds = 2000;
    std::vector<int> wrong(kThreads, 0);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t, &wrong] {
                // Each thread has its own unknown number, so text from another thread's call shows
                // up as a mismatch.
                const int number = 5000 + t;
                const std::string expected = "Unknown error " + std::to_string(number);
                for (int i = 0; i < kRounds; ++i)
                    if (ErrorText(number) != expected) ++wrong[t];
            });
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace kv

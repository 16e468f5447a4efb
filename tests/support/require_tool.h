// For tests that need a tool the machine may lack (dbus-daemon, openssl, poppler, chrt, iperf3, a
// browser, the built server): without it the test is skipped, except in a run that says every tool is
// there (KV_REQUIRE_TOOLS set, as CI sets it, where tools/bootstrap installed them), in which a missing
// tool fails the test instead of letting it pass unseen. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::test {

inline bool ToolsRequired() {
    const char* value = std::getenv("KV_REQUIRE_TOOLS");
    return value != nullptr && *value != '\0';
}

}  // namespace kv::test

// Skips (or, when tools are required, fails) the running test unless `available` holds.
#define KV_SKIP_WITHOUT(available, reason)                                      \
    do {                                                                        \
        if (!(available)) {                                                     \
            if (::kv::test::ToolsRequired()) FAIL() << reason << " (required)"; \
            GTEST_SKIP() << reason;                                             \
        }                                                                       \
    } while (0)

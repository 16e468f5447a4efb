// When the automatic update check runs: some time after the window is created, at most once every
// kAutoCheckIntervalDays, never once the user has checked in this run. Pure; the caller supplies the facts.
#pragma once

namespace kv {

inline constexpr int kAutoCheckDelayMs = 30000;
inline constexpr int kAutoCheckIntervalDays = 3;

struct AutoCheckFacts {
    bool closing = false;         // shut-down has begun
    int lastCheckDay = 0;         // day number (days since 1899-12-30) of the last automatic check
    int today = 0;                // today's day number
    bool checkButtonIdle = true;  // the button offers a check (no update waits to be downloaded)
    bool boxTicked = true;        // "Check for updates periodically"
    bool checkedThisRun = false;  // a check was made since start
};

bool AutoCheckDue(const AutoCheckFacts& facts);

}  // namespace kv

#include "client/update/auto_check.h"

#include <cstdint>

namespace kv {

bool AutoCheckDue(const AutoCheckFacts& f) {
    if (f.closing) return false;
    // 64-bit: a damaged settings file may hold any 32-bit day number.
    if (std::int64_t{f.today} - f.lastCheckDay < kAutoCheckIntervalDays) return false;
    if (!f.checkButtonIdle) return false;
    return f.boxTicked && !f.checkedThisRun;
}

}  // namespace kv

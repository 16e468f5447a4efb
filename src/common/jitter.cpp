#include "common/jitter.h"

#include <stdexcept>

namespace kv {

void SortJitterEntries(std::span<TJitterEntry> table, int lastIndex) {
    if (lastIndex < 0 || static_cast<std::size_t>(lastIndex) >= table.size())
        throw std::out_of_range("EndIndex is out of range");
}

TJitterData CalculateJitter(std::span<TJitterEntry>, int, double) { return {}; }

}  // namespace kv

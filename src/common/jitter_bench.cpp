// Jitter of a full table of probes, as the receiver computes it once per burst. The table arrives partly
// out of order, so the sort inside is exercised too.
#include <benchmark/benchmark.h>

#include <random>

#include "common/jitter.h"

namespace kv {
namespace {

// Arg: how many neighbouring pairs arrive swapped (0 = in order).
void BM_CalculateJitter(benchmark::State& state) {
    TJitterArray arrived{};
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0, 30);
    constexpr int kSize = static_cast<int>(kJitterArraySize);
    for (int i = 0; i < kSize; ++i)
        arrived[i] = TJitterEntry{i + 1, i * 4988.0, 1e9 + i * 4988.0 + noise(gen)};
    for (int k = 0; k < state.range(0); ++k) {
        const int at = k * 7 % (kSize - 1);
        std::swap(arrived[at], arrived[at + 1]);
    }
    TJitterArray table;
    for (auto _ : state) {
        table = arrived;  // the computation sorts its input in place
        benchmark::DoNotOptimize(CalculateJitter(table, kSize - 1, 120.0));
    }
    state.SetItemsProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_CalculateJitter)->Arg(0)->Arg(10);

}  // namespace
}  // namespace kv

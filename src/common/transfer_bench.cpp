#include <benchmark/benchmark.h>

#include "common/ticks.h"
#include "common/transfer.h"

namespace kv {
namespace {

// The upload buffer is filled once per session; how long 1,024,000 bytes take bounds its start-up cost.
void BM_FillRandomBuffer(benchmark::State& state) {
    std::vector<std::uint8_t> buffer;
    for (auto _ : state) {
        FillRandomBuffer(buffer, static_cast<std::int32_t>(state.range(0)));
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FillRandomBuffer)->Arg(1'024'000);

// Every pacing loop spins on the tick counter.
void BM_GetTimerTicks(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(GetTimerTicks());
}
BENCHMARK(BM_GetTimerTicks);

}  // namespace
}  // namespace kv

// Accuracy and cost of the pacer on the real clock at normal priority, with sends that only record
// their time: the rate achieved against the rate asked for, how late units went, and the share of the
// wall time the pacing thread spent on a processor (a busy-waiting pacer would show 100 %).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/pacer.h"
#include "common/transfer.h"

namespace kv {
namespace {

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    const auto k = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// Args: rate in Mbit/s. 1300-byte datagrams for 1.1 s, as in the load phase of a burst.
void BM_PacerDatagrams(benchmark::State& state) {
    const auto rate = static_cast<double>(state.range(0));
    const double gapTicks = 1300 * 8 / rate * kTicksPerUs;
    std::vector<double> lateUs;
    double rateError = 0, cpu = 0, wall = 0, restarts = 0;
    for (auto _ : state) {
        Pacer pacer(PaceGap::ForRate(1300 * 8, state.range(0)));
        const double cpu0 = CpuSeconds();
        const std::int64_t t0 = GetTimerTicks();
        pacer.start(t0);
        std::int64_t k = 0, last = t0;
        for (; last - t0 < 11'000'000; ++k) {
            pacer.waitFor(k);
            last = GetTimerTicks();
            lateUs.push_back(static_cast<double>(last - pacer.due(k)) / kTicksPerUs);
        }
        wall += static_cast<double>(last - t0) / kTicksPerSecond;
        cpu += CpuSeconds() - cpu0;
        // k datagrams over k gaps: the k-th would be due at the end of this one's gap.
        const double achieved = static_cast<double>(k) * 1300 * 8 /
                                (static_cast<double>(last - t0 + std::llround(gapTicks)) / kTicksPerUs);
        rateError = achieved / rate - 1;
        restarts += static_cast<double>(pacer.restarts());
    }
    state.counters["rate_err_pct"] = rateError * 100;
    state.counters["late_p50_us"] = Percentile(lateUs, 0.5);
    state.counters["late_p99_us"] = Percentile(lateUs, 0.99);
    state.counters["restarts"] = restarts / static_cast<double>(state.iterations());
    state.counters["cpu_pct"] = cpu / wall * 100;
}
BENCHMARK(BM_PacerDatagrams)->Arg(10)->Arg(100)->Arg(1000)->Iterations(2)->Unit(benchmark::kMillisecond);

// Args: rate in Mbit/s, bytes. A paced TCP transfer timed from its first piece to its last.
void BM_PacedTcp(benchmark::State& state) {
    const std::int64_t rate = state.range(0), total = state.range(1);
    double rateError = 0, cpu = 0, wall = 0;
    for (auto _ : state) {
        std::int64_t first = 0, last = 0;
        const double cpu0 = CpuSeconds();
        SendPacedTcp(total, rate, GetChunkSizeForRate(rate), [&](std::size_t, std::size_t) {
            last = GetTimerTicks();
            if (first == 0) first = last;
            return true;
        });
        cpu += CpuSeconds() - cpu0;
        wall += static_cast<double>(last - first) / kTicksPerSecond;
        const double us = static_cast<double>(last - first) / kTicksPerUs;
        rateError = static_cast<double>(total - 8) * 8 / us / static_cast<double>(rate) - 1;
    }
    state.counters["rate_err_pct"] = rateError * 100;
    state.counters["cpu_pct"] = cpu / wall * 100;
}
BENCHMARK(BM_PacedTcp)
    ->Args({10, 2'506'752})
    ->Args({100, 10'000'000})
    ->Args({1000, 10'000'000})
    ->Args({1000, 100'007'936})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv

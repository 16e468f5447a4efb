// Pacing accuracy of the burst sender on the real clock with a socket that only records send times,
// and the unpaced datagram rate over a real loopback socket.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/socket_utils.h"
#include "common/ticks.h"
#include "common/udp_sender.h"

namespace kv {
namespace {

double Percentile(std::vector<double>& v, double q) {
    if (v.empty()) return 0;
    const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// A sink that only notes when each datagram went, and how many went per call.
struct StampSink : DatagramSink {
    std::vector<std::int64_t> stamps;
    std::int64_t calls = 0;
    bool sendProbe(ConstByteSpan) override {
        stamps.push_back(GetTimerTicks());
        return true;
    }
    std::size_t sendLoad(DatagramBatch&, std::size_t n) override {
        ++calls;
        stamps.insert(stamps.end(), n, GetTimerTicks());
        return n;
    }
};

// Args: rate in Mbit/s, datagram size. Counters: the load's rate against the rate asked for, |gap -
// target| in us at p50 and p99 (a batch's datagrams share a stamp), datagrams per call.
void BM_PacingGapError(benchmark::State& state) {
    const std::int64_t rate = state.range(0);
    const auto size = static_cast<std::int32_t>(state.range(1));
    const double target = static_cast<double>(size) * 8 / static_cast<double>(rate);  // wire gap asked for
    std::vector<double> errors;
    double rateError = 0, perCall = 0;
    for (auto _ : state) {
        StampSink sink;
        sink.stamps.reserve(4'000'000);
        UdpBurstParams p;
        p.peerAddr = "127.0.0.1";
        p.datagramSize = size;
        p.rateMbit = rate;
        TUDPThread(std::move(p), &sink).Run();
        const std::vector<std::int64_t>& stamps = sink.stamps;
        for (std::size_t i = kUDPProbeCount + 1; i < stamps.size(); ++i)
            errors.push_back(
                std::fabs(static_cast<double>(stamps[i] - stamps[i - 1]) / kTicksPerUs - target));
        const auto load = static_cast<double>(stamps.size() - kUDPProbeCount - 1);
        const double us = static_cast<double>(stamps.back() - stamps[kUDPProbeCount]) / kTicksPerUs;
        rateError = load * target / us - 1;
        perCall = static_cast<double>(stamps.size() - kUDPProbeCount) / static_cast<double>(sink.calls);
        state.counters["datagrams"] = static_cast<double>(stamps.size());
    }
    state.counters["target_us"] = target;
    state.counters["rate_err_pct"] = rateError * 100;
    state.counters["per_call"] = perCall;
    state.counters["err_p50_us"] = Percentile(errors, 0.50);
    state.counters["err_p99_us"] = Percentile(errors, 0.99);
}
BENCHMARK(BM_PacingGapError)
    ->Args({100, 1250})
    ->Args({1000, 1250})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Unpaced burst over loopback (nobody reads; the kernel drops at the receiver). Counter: datagrams/s.
void BM_UnpacedLoopbackBurst(benchmark::State& state) {
    const auto size = static_cast<std::int32_t>(state.range(0));
    const int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss;
    socklen_t len = ToSockaddr(*ParseIPAddress("127.0.0.1"), 0, ss);
    ::bind(rx, reinterpret_cast<sockaddr*>(&ss), len);
    len = sizeof ss;
    ::getsockname(rx, reinterpret_cast<sockaddr*>(&ss), &len);
    std::uint16_t port = 0;
    AddressFromSockaddr(reinterpret_cast<sockaddr*>(&ss), len, &port);
    std::int64_t datagrams = 0;
    for (auto _ : state) {
        UdpBurstParams p;
        p.peerAddr = "127.0.0.1";
        p.port = port;
        p.datagramSize = size;
        p.callback = [](const std::string&) {};
        p.statsCallback = [&datagrams, size](std::int64_t total) { datagrams += total / size; };
        TUDPThread(std::move(p)).Run();
    }
    ::close(rx);
    state.counters["datagrams_per_s"] =
        benchmark::Counter(static_cast<double>(datagrams), benchmark::Counter::kIsRate);
    state.counters["Mbit_per_s"] =
        benchmark::Counter(static_cast<double>(datagrams) * size * 8 / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UnpacedLoopbackBurst)
    ->Arg(1300)
    ->Arg(8972)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace kv

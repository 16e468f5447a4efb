#include <benchmark/benchmark.h>

#include "common/frame_assembler.h"

namespace kv {
namespace {

// A control connection's reads: several frames per read, cut mid-frame, as a busy peer delivers them.
void BM_FrameAssembly(benchmark::State& state) {
    const std::size_t readSize = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> stream(64 * 1024);
    for (std::size_t i = 0; i < stream.size(); i += kFrameSize) stream[i] = cmdPing;
    FrameAssembler assembler;
    std::size_t frames = 0;
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < stream.size(); pos += readSize) {
            assembler.append(ConstByteSpan(stream).subspan(pos, std::min(readSize, stream.size() - pos)));
            while (auto f = assembler.next()) frames += (*f)[0];
        }
    }
    benchmark::DoNotOptimize(frames);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_FrameAssembly)->Arg(30)->Arg(64)->Arg(1500);

}  // namespace
}  // namespace kv

// Query speed over a large results file, read in the production block size and in small blocks, and
// a query that keeps every record.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "client/results/database.h"

namespace kv {
namespace {

class ResultsFile {
  public:
    explicit ResultsFile(int records) {
        path_ = (std::filesystem::temp_directory_path() / ("kv-bench-" + std::to_string(::getpid()) + ".bin"))
                    .string();
        std::ofstream out(path_, std::ios::binary);
        std::array<std::uint8_t, TDBEntry::kSize> bytes{};
        for (int i = 0; i < records; ++i) {
            TDBEntry e;
            e.HostIndex = i % 7;
            e.TimeStamp = 45000 + i / 1440.0;
            e.TPData.TCP_Upstream = 100 + i % 13;
            e.encode(bytes);
            out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
    }
    ~ResultsFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

void BM_ReadEntries(benchmark::State& state) {
    static ResultsFile file(500'000);
    const auto block = static_cast<std::size_t>(state.range(0));
    const std::string lock = file.path() + ".lock";
    std::size_t found = 0;
    for (auto _ : state) {
        auto entries = ReadEntriesInRange(file.path(), lock, 3, 45010, 45300, block);
        found = entries.size();
        benchmark::DoNotOptimize(entries.data());
    }
    state.counters["records"] = static_cast<double>(found);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 500'000 * 108);
    std::filesystem::remove(lock);
}
BENCHMARK(BM_ReadEntries)
    ->Arg(108'000'000)
    ->Arg(1'080'000)
    ->Arg(108'000)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);

// A query that keeps every record: the cost of the result itself (its memory, one copy per record).
void BM_ReadAllEntries(benchmark::State& state) {
    static ResultsFile file(500'000);
    const std::string lock = file.path() + ".lock";
    for (auto _ : state) {
        auto entries = ReadEntriesInRange(file.path(), lock, -1, 0, 1e9, 108'000);
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 500'000 * 108);
    std::filesystem::remove(lock);
}
BENCHMARK(BM_ReadAllEntries)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv

// A big results file: 5 million records (540 MB) made in the temporary folder, one query over all of
// it, then the HTML and the CSV report of what it found, each timed from the query's start; and the time a
// console run's append takes while such a query, or a query and its report, runs beside it, against an
// append on a quiet file.
// Counters are seconds (query_s, html_s, csv_s: from the query's start) and milliseconds per append.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "client/results/database.h"
#include "client/results/reports.h"
#include "common/unique_fd.h"

namespace kv {
namespace {

constexpr int kRecords = 5'000'000;

class BigFolder {
  public:
    BigFolder() {
        folder_ = std::filesystem::temp_directory_path() / ("kv-bigdb-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / "dbindex.bin") << "bench.example\n";
        std::ofstream out(folder_ / "db.bin", std::ios::binary);
        std::vector<std::uint8_t> block(TDBEntry::kSize * 10'000);
        for (int i = 0; i < kRecords; i += 10'000) {
            for (int k = 0; k < 10'000; ++k) {
                TDBEntry e;
                e.HostIndex = 0;
                e.TimeStamp = 45000 + (i + k) / 1440.0;  // one a minute
                e.TimeStampUTC = e.TimeStamp + 5 / 24.0;
                e.TPData.TCP_Upstream = 900 + (i + k) % 13;
                e.TPData.TCP_Downstream = 950 + (i + k) % 11;
                e.TPData.UDP_Upstream = 400 + (i + k) % 7;
                e.TPData.UDP_Downstream = 410 + (i + k) % 5;
                e.encode(ByteSpan(block).subspan(static_cast<std::size_t>(k) * TDBEntry::kSize));
            }
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size()));
        }
        out.close();
        // A results file of that size has long been on disk when a report is made: its writing must not
        // compete with the report's for the disk.
        const UniqueFd written(::open(path("db.bin").c_str(), O_RDONLY | O_CLOEXEC));
        ::fsync(written.get());
    }
    ~BigFolder() { std::filesystem::remove_all(folder_); }
    std::string path(const char* name) const { return (folder_ / name).string(); }
    std::string folder() const { return folder_.string(); }

  private:
    std::filesystem::path folder_;
};

double SecondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

ReportLocale BenchLocale() {
    ReportLocale r;
    r.numbers = {".", ",", {}};
    r.locale = QLocale::c();
    r.dateTimeFormat = "dd/MM/yyyy HH:mm:ss";
    r.localZone = QTimeZone("UTC");
    return r;
}

void BM_ReportOverFiveMillionRecords(benchmark::State& state) {
    static BigFolder big;
    const HostNameFn host = [](int) { return std::string("bench.example"); };
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto entries = ReadEntriesInRange(big.path("db.bin"), big.path("db.lock"), -1, 0, 1e9,
                                          TDataBase::Options{}.blockSize);
        state.counters["query_s"] = SecondsSince(t0);
        WriteHTMLReport(big.path("r.htm"), entries, {}, host, BenchLocale());
        state.counters["html_s"] = SecondsSince(t0);
        const auto t1 = std::chrono::steady_clock::now();
        WriteCSVReport(big.path("r.csv"), entries, 1, ttLocal, 0, host, BenchLocale());
        state.counters["csv_s"] = SecondsSince(t1) + state.counters["query_s"];
        state.counters["records"] = static_cast<double>(entries.size());
        state.counters["html_MB"] = static_cast<double>(std::filesystem::file_size(big.path("r.htm"))) / 1e6;
        state.counters["csv_MB"] = static_cast<double>(std::filesystem::file_size(big.path("r.csv"))) / 1e6;
    }
}
BENCHMARK(BM_ReportOverFiveMillionRecords)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The slowest of 20 appends (ms) on a quiet file, beside queries reading the whole file, and beside a
// query with its HTML report being written.
void BM_AppendBesideABigQuery(benchmark::State& state) {
    static BigFolder big;
    TThroughputData data;
    data.TCP_Upstream = 100;
    for (auto _ : state) {
        TDataBase db(big.folder());
        const auto appendMs = [&] {
            double worst = 0;
            for (int i = 0; i < 20; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                db.AddNewChunk(data, 0, 0, "bench.example");
                worst = std::max(worst, SecondsSince(t0) * 1000);
            }
            return worst;
        };
        const auto beside = [&](const char* counter, const std::function<void()>& work) {
            std::atomic<bool> started{false};
            std::thread reader([&] {
                started = true;
                work();
            });
            while (!started) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the work is under way
            state.counters[counter] = appendMs();
            reader.join();
        };
        const auto query = [&] {
            return ReadEntriesInRange(big.path("db.bin"), db.LockPath(), -1, 0, 1e9,
                                      TDataBase::Options{}.blockSize);
        };
        state.counters["quiet_worst_ms"] = appendMs();
        beside("beside_query_worst_ms", [&] {
            for (int i = 0; i < 3; ++i) benchmark::DoNotOptimize(query().size());
        });
        beside("beside_report_worst_ms", [&] {
            WriteHTMLReport(
                big.path("r.htm"), query(), {}, [](int) { return std::string("bench.example"); },
                BenchLocale());
        });
    }
}
BENCHMARK(BM_AppendBesideABigQuery)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kv

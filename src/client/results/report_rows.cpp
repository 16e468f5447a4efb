#include "client/results/report_rows.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "common/thread_group.h"

namespace kv {
namespace {

// About 3 MB of HTML or 1 MB of CSV per chunk.
constexpr std::size_t kChunkRows = 8192;

// Leaves a core to the rest of the program (a console run appending cycles, the window).
std::size_t WorkerCount(std::size_t chunks) {
    const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
    return std::min({cores - 1, chunks, std::size_t{8}});
}

class OrderedChunks {
  public:
    OrderedChunks(std::size_t rows, const RowChunkFormat& format)
        : rows_(rows),
          chunks_((rows + kChunkRows - 1) / kChunkRows),
          format_(format),
          slots_(2 * WorkerCount(chunks_)) {}

    bool run(const ReportSink& sink) {
        bool ok = true;
        {
            ThreadGroup workers;
            // Runs before the workers are joined, also when a spawn or the sink throws: whatever is
            // left is not wanted, and no worker may stay waiting for room.
            struct EndWork {
                OrderedChunks& self;
                ~EndWork() {
                    std::lock_guard lock(self.mutex_);
                    self.failed_ = true;
                    self.changed_.notify_all();
                }
            } endWork{*this};
            for (std::size_t w = 0; w < WorkerCount(chunks_); ++w) workers.spawn([this] { work(); });
            for (std::size_t k = 0; k < chunks_ && ok; ++k) ok = handOver(k, sink);
        }
        if (error_) std::rethrow_exception(error_);
        return ok;
    }

  private:
    struct Slot {
        std::string text;
        bool ready = false;
    };

    // Waits for chunk k and gives it to the sink; false when the work ended.
    bool handOver(std::size_t k, const ReportSink& sink) {
        Slot& slot = slots_[k % slots_.size()];
        std::string text;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return slot.ready || failed_; });
            if (failed_) return false;
            text = std::move(slot.text);
            slot.ready = false;
        }
        const bool ok = sink(text);
        text.clear();
        std::lock_guard lock(mutex_);
        slot.text = std::move(text);  // its capacity serves a later chunk
        written_ = k + 1;
        if (!ok) failed_ = true;
        changed_.notify_all();
        return ok;
    }

    void work() {
        for (;;) {
            std::size_t k;
            std::string text;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(
                    lock, [&] { return failed_ || next_ >= chunks_ || next_ < written_ + slots_.size(); });
                if (failed_ || next_ >= chunks_) return;
                k = next_++;
                text = std::move(slots_[k % slots_.size()].text);
            }
            try {
                const std::size_t begin = k * kChunkRows;
                format_(begin, std::min(rows_, begin + kChunkRows), text);
            } catch (...) {
                std::lock_guard lock(mutex_);
                if (!error_) error_ = std::current_exception();
                failed_ = true;
                changed_.notify_all();
                return;
            }
            std::lock_guard lock(mutex_);
            Slot& slot = slots_[k % slots_.size()];
            slot.text = std::move(text);
            slot.ready = true;
            changed_.notify_all();
        }
    }

    const std::size_t rows_, chunks_;
    const RowChunkFormat& format_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;     // the next chunk a worker takes
    std::size_t written_ = 0;  // chunks handed to the sink
    bool failed_ = false;
    std::exception_ptr error_;
};

}  // namespace

bool FormatRowsInOrder(std::size_t rows, const RowChunkFormat& format, const ReportSink& sink) {
    if (rows <= kChunkRows) {
        std::string text;
        format(0, rows, text);
        return sink(text);
    }
    return OrderedChunks(rows, format).run(sink);
}

void ForEachChunk(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work) {
    FormatRowsInOrder(
        count, [&](std::size_t begin, std::size_t end, std::string&) { work(begin, end); },
        [](std::string_view) { return true; });
}

}  // namespace kv

// The query side of the results database: reading "db.bin" block by block without blocking appenders.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "client/results/database.h"
#include "client/results/db_tail.h"
#include "client/results/lock_file.h"
#include "common/unique_fd.h"

namespace kv {
namespace {

constexpr std::size_t kInitialCapacity = 10'000;
constexpr int kAttempts = 10;
constexpr int kPauseMs = 50;

int OpenForReading(const std::string& path, std::stop_token cancel) {
    for (int attempt = 0; attempt < kAttempts && !cancel.stop_requested(); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno == ENOENT || errno == ELOOP) return fd;  // a link stays a link
    }
    return -1;
}

// Appends up to n bytes read at offset to buf; false on a read error or a file shorter than expected.
bool ReadAt(int fd, std::vector<std::uint8_t>& buf, std::size_t n, off_t offset) {
    std::size_t old = buf.size();
    buf.resize(old + n);
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, buf.data() + old + done, n - done, offset + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    buf.resize(old + done);
    return done == n;
}

class Filter {
  public:
    Filter(int hostIndex, double from, double to) : host_(hostIndex), from_(from), to_(to) {}
    bool keeps(const TDBEntry& e) const {
        return keeps(e.HostIndex, e.TimeStamp, !MeasuredNothing(e.TPData));
    }
    // The same from a record's bytes (its first min(length, 108)), so that only kept records are decoded.
    bool keeps(ConstByteSpan rec) const {
        if (rec.size() < kFiguresEnd) return keeps(TDBEntry::decodePartial(rec));
        // A cycle whose speeds are all 0 may still hold an outage: a round trip, a loss of 100 %.
        const bool measured = GetLE<double>(rec, 24) != 0 || GetLE<double>(rec, 32) != 0 ||
                              GetLE<double>(rec, 40) != 0 || GetLE<double>(rec, 48) != 0 ||
                              GetLE<float>(rec, 56) != 0 || GetLE<float>(rec, 60) != 0 ||
                              GetLE<float>(rec, 64) != 0;
        return keeps(GetLE<std::int32_t>(rec, 4), GetLE<double>(rec, 8), measured);
    }

  private:
    static constexpr std::size_t kFiguresEnd = 68;  // the speeds, losses and round trip end here
    bool keeps(std::int32_t host, double stamp, bool measured) const {
        return from_ <= stamp && stamp <= to_ && measured && (host_ == -1 || host == host_);
    }
    int host_;
    double from_, to_;
};

// Room for every whole record of a file of `size` bytes, so that a query over millions of records never
// copies its result. Memory that no record fills is never touched and so never made resident; huge
// pages spare the hundreds of thousands of page faults that filling a big result takes otherwise.
void ReserveFor(std::vector<TDBEntry>& result, off_t size) {
    constexpr std::size_t kMostReserved = 16'000'000;
    const auto records = static_cast<std::size_t>(size) / TDBEntry::kSize + 1;
    result.reserve(std::clamp(records, kInitialCapacity, kMostReserved));
    constexpr std::uintptr_t kHugePage = 2 << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(result.data());
    const auto end = begin + result.capacity() * sizeof(TDBEntry);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1), last = end & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

std::vector<TDBEntry> ReadEntriesInRange(const std::string& path, const std::string& lockPath, int hostIndex,
                                         double from, double to, std::size_t blockSize,
                                         std::stop_token cancel) {
    std::vector<TDBEntry> result;
    const UniqueFd file(OpenForReading(path, cancel));
    const int fd = file.get();
    if (fd < 0) return result;
    // Appends are whole records under the exclusive lock, so a size seen under the shared lock ends on a
    // record boundary; what is appended later lies beyond it and is left alone. Without the lock (held
    // too long elsewhere, or its file unusable) the size found is read all the same: at worst it ends in
    // a record being written, which is ignored as a cut-off last record.
    off_t size = -1;
    {
        [[maybe_unused]] auto lock =
            LockFile::Acquire(lockPath, LockFile::Mode::Shared, kAttempts, kPauseMs, cancel);
        struct stat st {};
        if (::fstat(fd, &st) == 0) size = st.st_size;
    }
    ReserveFor(result, size);
    Filter filter(hostIndex, from, to);
    if (blockSize == 0) blockSize = 1;

    // Unparsed bytes carry over to the next block, so where a block ends never changes the parse.
    std::vector<std::uint8_t> pending;
    off_t position = 0;
    bool stop = false;
    while (!stop && position < size && !cancel.stop_requested()) {
        std::size_t n =
            static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(blockSize), size - position));
        bool whole = ReadAt(fd, pending, n, position);
        position += static_cast<off_t>(n);
        if (!whole) stop = true;  // the file shrank or failed: parse what arrived, then end
        std::size_t offset = 0;
        while (pending.size() - offset >= 4) {
            std::int32_t len = GetLE<std::int32_t>(ConstByteSpan(pending), offset);
            if (len < kMinRecordSize || len > kMaxRecordSize) {
                stop = true;
                break;
            }
            auto length = static_cast<std::size_t>(len);
            if (pending.size() - offset < length) break;  // the rest comes with the next block
            const ConstByteSpan record =
                ConstByteSpan(pending).subspan(offset, std::min(length, TDBEntry::kSize));
            offset += length;
            if (filter.keeps(record)) result.push_back(TDBEntry::decodePartial(record));
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    if (result.size() < result.capacity() / 2) result.shrink_to_fit();  // a narrow query of a big file
    return result;
}

}  // namespace kv

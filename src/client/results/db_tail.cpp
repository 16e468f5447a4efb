#include "client/results/db_tail.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <vector>

#include "client/results/db_entry.h"
#include "common/bytes.h"

namespace kv {
namespace {

constexpr std::size_t kWalkBlock = 1 << 20;

// Reads up to n bytes at offset; the count read, or -1 on an error.
ssize_t ReadSome(int fd, std::uint8_t* out, std::size_t n, off_t offset) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, out + done, n - done, offset + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

bool EndsInWholeRecords(int fd, off_t size) {
    constexpr auto kRecord = static_cast<off_t>(TDBEntry::kSize);
    if (size == 0) return true;
    if (size % kRecord != 0) return false;
    std::uint8_t head[4];
    if (ReadSome(fd, head, sizeof head, size - kRecord) != 4) return false;
    return GetLE<std::int32_t>(ConstByteSpan(head, sizeof head), 0) == static_cast<std::int32_t>(kRecord);
}

// Bytes of fd met at rising offsets, a block at a time; a request outside the block reads the next
// one from there.
class BlockReader {
  public:
    BlockReader(int fd, off_t size) : fd_(fd), size_(size), block_(kWalkBlock) {}

    // The n bytes at pos (n at most a block), or null when the file holds fewer there; `failed` tells
    // a read error from a file shorter than it was.
    const std::uint8_t* At(off_t pos, std::size_t n) {
        if (pos < at_ || pos + static_cast<off_t>(n) > at_ + static_cast<off_t>(len_)) {
            const auto want =
                static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(block_.size()), size_ - pos));
            const ssize_t got = want < n ? 0 : ReadSome(fd_, block_.data(), want, pos);
            if (got < 0) failed = true;
            at_ = pos;
            len_ = got < 0 ? 0 : static_cast<std::size_t>(got);
            if (len_ < n) return nullptr;
        }
        return block_.data() + (pos - at_);
    }

    bool failed = false;

  private:
    int fd_;
    off_t size_;
    std::vector<std::uint8_t> block_;
    off_t at_ = 0;
    std::size_t len_ = 0;
};

bool ReadsAsARecord(const std::uint8_t* p, const ResyncRule& rule) {
    const ConstByteSpan rec(p, TDBEntry::kSize);
    if (GetLE<std::int32_t>(rec, 0) != static_cast<std::int32_t>(TDBEntry::kSize)) return false;
    const auto host = GetLE<std::int32_t>(rec, 4);
    if (host < 0 || static_cast<std::size_t>(host) >= rule.hostCount) return false;
    const auto local = GetLE<double>(rec, 8);
    if (!(local >= rule.earliest && local <= rule.latest)) return false;
    const auto utc = GetLE<double>(rec, 100);
    return utc == 0 || std::fabs(utc - local) <= 1.0;
}

// The first offset from `from` on where a record the rule accepts begins, or `size`.
off_t Resync(BlockReader& reader, off_t from, off_t size, const ResyncRule& rule) {
    constexpr auto kRecord = static_cast<off_t>(TDBEntry::kSize);
    for (off_t o = from; size - o >= kRecord; ++o) {
        const std::uint8_t* p = reader.At(o, TDBEntry::kSize);
        if (p == nullptr) return reader.failed ? -1 : size;
        if (p[0] == kRecord && p[1] == 0 && p[2] == 0 && p[3] == 0 && ReadsAsARecord(p, rule)) return o;
    }
    return size;
}

}  // namespace

std::optional<RecordScan> ScanRecords(int fd, off_t size, const ResyncRule& rule) {
    RecordScan scan;
    BlockReader reader(fd, size);
    off_t pos = 0;
    while (pos < size) {
        std::int32_t len = -1;
        if (size - pos >= kMinRecordSize) {
            const std::uint8_t* p = reader.At(pos, kMinRecordSize);
            if (p != nullptr) len = GetLE<std::int32_t>(ConstByteSpan(p, kMinRecordSize), 0);
        }
        if (reader.failed) return std::nullopt;
        if (len >= kMinRecordSize && len <= kMaxRecordSize && size - pos >= len) {
            ++scan.records;
            pos += len;
            continue;
        }
        const off_t next = Resync(reader, pos + 1, size, rule);
        if (next < 0) return std::nullopt;
        scan.damaged.push_back({pos, next});
        pos = next;
    }
    return scan;
}

std::size_t RecordsIn(const std::vector<ByteRange>& damaged) {
    std::size_t n = 0;
    for (const auto& r : damaged)
        n += static_cast<std::size_t>((r.to - r.from + static_cast<off_t>(TDBEntry::kSize) - 1) /
                                      static_cast<off_t>(TDBEntry::kSize));
    return n;
}

off_t EndOfWholeRecords(int fd, off_t size) {
    if (EndsInWholeRecords(fd, size)) return size;
    // Only the length fields are looked at; a block is read where the next one lies outside the last.
    std::vector<std::uint8_t> block(kWalkBlock);
    off_t blockAt = 0;
    std::size_t blockLen = 0;
    off_t pos = 0;
    while (size - pos >= kMinRecordSize) {
        if (pos < blockAt || pos + kMinRecordSize > blockAt + static_cast<off_t>(blockLen)) {
            const ssize_t n = ReadSome(fd, block.data(), block.size(), pos);
            if (n < 0) return -1;
            if (n < kMinRecordSize) return pos;  // the file is shorter than it was: the rest is gone
            blockAt = pos;
            blockLen = static_cast<std::size_t>(n);
        }
        const auto at = static_cast<std::size_t>(pos - blockAt);
        const std::int32_t len = GetLE<std::int32_t>(ConstByteSpan(block.data(), blockLen), at);
        if (len < kMinRecordSize || len > kMaxRecordSize || size - pos < len) return pos;
        pos += len;
    }
    return pos;
}

}  // namespace kv

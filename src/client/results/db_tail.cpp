#include "client/results/db_tail.h"

#include <unistd.h>

#include <cerrno>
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

}  // namespace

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

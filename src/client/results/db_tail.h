// The readable records of "db.bin": the chain of length-prefixed records, read from the start as a query
// reads it, and the stretches where that chain breaks (a length no reader accepts, a record cut off by a
// crash or a full disk). Bytes in a break can never be read, and a record appended after them would be
// hidden with them. The database moves such stretches aside under the exclusive lock before it writes.
//
// Any thread; the descriptor is only read (pread), its offset left alone.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace kv {

// Record lengths a reader accepts.
constexpr int kMinRecordSize = 4;
constexpr int kMaxRecordSize = 108'000'000;

// The offset after the last whole record of the first `size` bytes of fd; `size` when they are all
// whole records; -1 on a read error. A file of whole 108-byte records is recognised from its last record
// alone; anything else is walked from the start.
off_t EndOfWholeRecords(int fd, off_t size);

// What a 108-byte record must look like for the walk to take it up again after a break: a host index
// the host list has, a local time stamp within [earliest, latest], and a UTC stamp of 0 (records that
// lack it) or within a day of the local one.
struct ResyncRule {
    std::size_t hostCount = 0;
    double earliest = 0;
    double latest = 0;
};

struct ByteRange {
    off_t from = 0;
    off_t to = 0;  // exclusive
};

struct RecordScan {
    std::vector<ByteRange> damaged;  // in file order, never adjacent
    std::size_t records = 0;         // readable records, the damaged stretches left out
};

// Walks the first `size` bytes of fd as a query does. Where the chain breaks, the walk goes on at the
// next offset that holds a 108-byte record the rule accepts (or at `size` when none does), and the bytes
// between are one damaged stretch. Empty on a read error.
std::optional<RecordScan> ScanRecords(int fd, off_t size, const ResyncRule& rule);

// Records in a damaged stretch as the user counts them: 108 bytes each, a part of one counting as one.
std::size_t RecordsIn(const std::vector<ByteRange>& damaged);

}  // namespace kv

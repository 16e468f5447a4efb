// The end of the readable records of "db.bin": where the chain of length-prefixed records, read from the
// start as a query reads it, stops being whole. Bytes beyond it (a record cut off by a crash or a full
// disk, a length no reader accepts) can never be read, and a record appended after them would be hidden
// with them. The appender cuts them off under the exclusive lock before it writes.
//
// Any thread; the descriptor is only read (pread), its offset left alone.
#pragma once

#include <sys/types.h>

namespace kv {

// Record lengths a reader accepts.
constexpr int kMinRecordSize = 4;
constexpr int kMaxRecordSize = 108'000'000;

// The offset after the last whole record of the first `size` bytes of fd; `size` when they are all
// whole records; -1 on a read error. A file of whole 108-byte records is recognised from its last record
// alone; anything else is walked from the start.
off_t EndOfWholeRecords(int fd, off_t size);

}  // namespace kv

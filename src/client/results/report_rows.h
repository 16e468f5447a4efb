// The rows of a big report made on several threads and written in order: rows are formatted in chunks
// by workers while the calling thread hands the finished chunks, in row order, to the sink. A few
// chunks are in flight at a time, so memory stays small whatever the number of rows.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kv {

// Appends the text of rows [begin, end) to out; called on several threads at once.
using RowChunkFormat = std::function<void(std::size_t begin, std::size_t end, std::string& out)>;
// Takes the next piece of the document; false stops the work (nothing more is formatted).
using ReportSink = std::function<bool(std::string_view)>;

// False when the sink refused a chunk. An exception of format is rethrown here once the workers ended.
// Few rows are formatted on the calling thread alone.
bool FormatRowsInOrder(std::size_t rows, const RowChunkFormat& format, const ReportSink& sink);

// Runs work over [0, count) in chunks on several threads and returns when all are done.
void ForEachChunk(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& work);

}  // namespace kv

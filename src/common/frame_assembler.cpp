/*
 * FrameAssembler keeps the bytes it has read in one vector, with start_ marking the consumed
 * front; next advances start_ 64 bytes at a time and append trims the consumed front away.
 * UploadHeader copies stream bytes into a fixed 8-byte array until it is full.
 */
#include "common/frame_assembler.h"

#include <algorithm>

namespace kv {

void FrameAssembler::append(ConstByteSpan bytes) {
    // Drop consumed bytes before growing, so the buffer never exceeds one read plus a partial frame.
    if (start_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Frame> FrameAssembler::next() {
    if (pending() < kFrameSize) return std::nullopt;
    Frame frame;
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(start_), kFrameSize, frame.begin());
    start_ += kFrameSize;
    // Clearing once every byte is consumed lets the next append skip its erase.
    if (start_ == buffer_.size()) clear();
    return frame;
}

void FrameAssembler::clear() {
    buffer_.clear();
    start_ = 0;
}

std::size_t UploadHeader::feed(ConstByteSpan bytes) {
    const std::size_t n = std::min(kSize - have_, bytes.size());
    std::copy_n(bytes.begin(), n, bytes_.begin() + have_);
    have_ += n;
    return n;
}

std::int64_t UploadHeader::length() const {
    return GetLE<std::int64_t>(bytes_, 0);
}

}  // namespace kv

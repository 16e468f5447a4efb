// Reassembles the control connection's byte stream into 64-byte frames, and reads the 8-byte length
// header of an upload on the data connection. Both accept bytes in pieces of any size.
// Not thread-safe: one per connection, used by the thread that reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/protocol.h"

namespace kv {

class FrameAssembler {
  public:
    // Appends bytes read from the connection.
    void append(ConstByteSpan bytes);
    // The next complete frame in arrival order, or nothing while less than 64 bytes are buffered.
    std::optional<Frame> next();
    // Bytes of a partial frame waiting for the rest.
    std::size_t pending() const { return buffer_.size() - start_; }
    void clear();

  private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
};

// The total length N (header included) that opens every upload. Feed it the stream's bytes until
// complete(); it consumes at most the 8 header bytes of what it is given.
class UploadHeader {
  public:
    static constexpr std::size_t kSize = 8;
    static constexpr std::int64_t kMinLength = 8;

    // Takes header bytes from the front of `bytes` and returns how many it took (0 once complete).
    std::size_t feed(ConstByteSpan bytes);
    bool complete() const { return have_ == kSize; }
    // The total length; only meaningful once complete().
    std::int64_t length() const;
    // A complete header whose length is below 8 cannot describe an upload: the peer speaks nonsense.
    bool valid() const { return complete() && length() >= kMinLength; }
    void reset() { have_ = 0; }

  private:
    std::array<std::uint8_t, kSize> bytes_{};
    std::size_t have_ = 0;
};

}  // namespace kv

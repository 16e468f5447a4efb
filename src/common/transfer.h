// Transfer arithmetic shared by both programs: the TCP block size for a rate limit (the blocks are paced
// by Pacer), the size of the next upload from a measured speed, the speeds of a two-part transfer, the
// random payload that fills blocks and datagrams. Speeds are in Mbit/s, durations in ms, sizes in bytes.
// All reentrant.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Block size for a rate limit (0 or negative: unpaced sizes).
std::int32_t GetChunkSizeForRate(std::int64_t rateMbit);

// Bytes that take 0.7 s at `speedMbit`, rounded to nearest, ties to even. A speed from a peer can be
// anything: NaN and anything not above zero give 0, a speed too large for 64 bits gives INT64_MAX.
std::int64_t SuggestChunkSize(double speedMbit);

struct TransferSpeeds {
    double average = 0;
    double final = 0;
};
// Average over the whole transfer, and the speed to report: the second part's when it beat the first,
// else the average. A duration of exactly 0 ms counts as 0.1 ms.
TransferSpeeds CalcTransferSpeeds(std::int64_t bytes, double speed1, double speed2, double ms);

// The load datagrams of a UDP burst as the receiver counts them, from the arrival of the first: the
// kernel's stamp, not the tick at which a reader woken late handled it (datagrams queued meanwhile would
// otherwise count into a window shorter than their span and read above the rate). The window ends at
// the close: a path that drops the burst's tail must read low. Once closed it still counts what arrived
// before the close, however late its reader hands it on, and nothing that arrived after it. With a
// length, the window ends that long after the first arrival however late the close comes: a closer or a
// reader woken late neither stretches it nor leaves the burst's last part out of it.
// Not thread-safe: its owner's lock guards it.
class ArrivalSpan {
  public:
    ArrivalSpan() = default;
    explicit ArrivalSpan(std::int64_t lengthTicks) : length_(lengthTicks) {}
    void reset() { *this = ArrivalSpan(length_); }
    // Whether a datagram that arrived at arrivalTick belongs in the window.
    bool admits(std::int64_t arrivalTick) const {
        return (!closed_ || arrivalTick <= close_) &&
               (length_ <= 0 || count_ == 0 || arrivalTick <= first_ + length_);
    }
    // Where the window ends for a close at closeTick.
    std::int64_t endTick(std::int64_t closeTick) const {
        return length_ > 0 && count_ > 0 ? std::min(closeTick, first_ + length_) : closeTick;
    }
    void add(std::int64_t arrivalTick, std::int64_t length);
    void close(std::int64_t closeTick) {
        closed_ = true;
        close_ = closeTick;
    }
    // One that arrived after the close: not counted, but the sender was still sending.
    void addLater() { ++later_; }
    std::int64_t later() const { return later_; }
    std::int64_t bytes() const { return bytes_; }
    std::int64_t count() const { return count_; }
    std::int64_t firstTick() const { return first_; }
    // From the first arrival to the window's end for a close at closeTick, in ms (0 becomes 0.1).
    double ms(std::int64_t closeTick) const;
    // Mbit/s over that window.
    double speedMbit(std::int64_t closeTick) const;

  private:
    std::int64_t length_ = 0;
    std::int64_t first_ = 0;
    std::int64_t bytes_ = 0;
    std::int64_t count_ = 0;
    bool closed_ = false;
    std::int64_t close_ = 0;
    std::int64_t later_ = 0;
};

// Resizes `buffer` to n bytes (n < 0 counts as 0) and fills it with pseudo-random payload. Each thread
// draws from its own generator, so concurrent calls are safe.
void FillRandomBuffer(std::vector<std::uint8_t>& buffer, std::int32_t n);

// The template with every "%s" replaced by value; inserted text is never scanned again.
std::string ReplacePlaceholder(std::string_view templ, std::string_view value);

}  // namespace kv

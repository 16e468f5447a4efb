#include "common/loss_counter.h"

#include <algorithm>
#include <cmath>

#include "common/ticks.h"
#include "common/udp_sender.h"

namespace kv {

namespace {

constexpr double kBurstUs = static_cast<double>(kUDPBurstMs) * 1000.0;

// A send offset a sender of ours can have written; anything else is not used to estimate its pace.
double UsableOffset(double us) {
    return std::isfinite(us) && us >= 0 && us <= kBurstUs ? us : -1;
}

}  // namespace

double LossCount::fraction() const {
    if (received <= 0 || expected <= 0) return 1.0;
    return static_cast<double>(expected - received) / static_cast<double>(expected);
}

void LossCounter::reset() {
    std::fill(seen_.begin(), seen_.begin() + static_cast<std::ptrdiff_t>(usedWords_), 0);
    usedWords_ = 0;
    distinct_ = 0;
    lowSeq_ = highSeq_ = -1;
    lowUs_ = highUs_ = -1;
    highTick_ = 0;
    laterSeq_ = -1;
}

void LossCounter::addLater(std::int32_t seq) {
    if (seq > highSeq_ && (laterSeq_ < 0 || seq < laterSeq_)) laterSeq_ = seq;
}

void LossCounter::add(std::int32_t seq, double sentUs, std::int64_t arrivalTick) {
    if (seq < kFirstLoadSeq || seq - kFirstLoadSeq >= kMaxTracked) return;
    const auto bit = static_cast<std::size_t>(seq - kFirstLoadSeq);
    const std::size_t word = bit / 64;
    if (word >= seen_.size()) seen_.resize(std::max(word + 1, seen_.size() * 2), 0);
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    if (seen_[word] & mask) return;  // a duplicate
    seen_[word] |= mask;
    usedWords_ = std::max(usedWords_, word + 1);
    ++distinct_;
    const double us = UsableOffset(sentUs);
    if (lowSeq_ < 0 || seq < lowSeq_) {
        lowSeq_ = seq;
        lowUs_ = us;
    }
    if (seq > highSeq_) {
        highSeq_ = seq;
        highUs_ = us;
        highTick_ = arrivalTick;
    }
}

LossCount LossCounter::close(std::int64_t closeTick) const {
    LossCount c;
    c.received = distinct_;
    if (distinct_ == 0) return c;
    std::int64_t last = highSeq_;
    // The sender kept its pace after the last datagram that arrived, until the window closed (and at
    // most until its burst ended): those datagrams were sent within the window and are missing.
    if (lowUs_ >= 0 && highUs_ > lowUs_ && highSeq_ > lowSeq_ && closeTick > highTick_) {
        const double perUs = static_cast<double>(highSeq_ - lowSeq_) / (highUs_ - lowUs_);
        const double endUs =
            std::min(kBurstUs, highUs_ + static_cast<double>(closeTick - highTick_) / kTicksPerUs);
        const double more = std::floor((endUs - highUs_) * perUs);
        last += static_cast<std::int64_t>(std::min(more, static_cast<double>(kMaxTracked)));
    }
    // A datagram that came after the close shows how far the sender had got by then: one held off the
    // processor across the close sent nothing meanwhile, and what it never sent is not lost.
    if (laterSeq_ > highSeq_) last = std::min<std::int64_t>(last, laterSeq_ - 1);
    c.expected = last - kFirstLoadSeq + 1;
    return c;
}

}  // namespace kv

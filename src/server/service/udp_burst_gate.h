// Which UDP upload datagrams of one session belong to the burst the server measures. A datagram's
// identifier and source address are no proof: anyone at the client's address can send them, from any
// port, with any burst number. The client opens a new socket for every burst and its first datagram
// (identifier 0) is dropped, so the first the server sees of a burst is a probe from a fresh port.
//
// Rules, per session:
// - A datagram opens a burst only when none is open and either no burst has been reported yet (a new
//   session takes the client's counter wherever it stands: it runs on across sessions), or its number is
//   at most kBurstsAhead above the last reported one and not that one (the client may have lost a few
//   bursts in between; a lower number is the client's own after a forger's report), or kPingsToRearm
//   pings have passed since the last report (two cycles measured nothing: whatever number comes is
//   taken again).
// - The opening datagram names the burst's number and its source address and port, but fixes them only
//   once a second datagram of that number comes from that source: a lone datagram (a stray, or a forger's
//   single shot before the client's burst) gives way to the next datagram that may open a burst, which
//   starts the count afresh. The client's own burst is fixed by its second probe.
// - Once fixed, until the burst is reported only datagrams with its number from its source count, probes
//   and load alike; it is measured (its report thread starts) only once fixed.
// - An open burst that has had no load datagram kLoadWaitMs after it opened is let go.
// So a forger can neither walk the number away from the client's (one burst is open at a time, a report
// moves the last number by at most kBurstsAhead, and the client's lower numbers still open) nor add its
// datagrams to a burst that another port opened. One at the client's address who knows the identifier
// can still send two datagrams before the client's own and so spoil that one cycle.
//
// Times are milliseconds of the caller's monotonic clock. Not thread-safe: the owner serialises calls.
#pragma once

#include <cstdint>
#include <optional>

#include "common/socket_utils.h"

namespace kv {

struct UdpSource {
    IPAddress address;
    std::uint16_t port = 0;

    bool operator==(const UdpSource&) const = default;
};

class UdpBurstGate {
  public:
    static constexpr std::int64_t kBurstsAhead = 4;
    static constexpr int kPingsToRearm = 6;
    static constexpr std::int64_t kLoadWaitMs = 1500;

    struct Decision {
        bool counts = false;  // the datagram belongs to the open burst
        bool opened = false;  // it opened that burst: the burst's counters start afresh
        bool fixed = false;   // it made the open burst fixed (its number and source are the client's)
        // A burst without load that was let go before this datagram was weighed: its number.
        std::optional<std::int32_t> letGo;
    };

    Decision Admit(std::int32_t batch, const UdpSource& from, bool load, std::int64_t nowMs);
    // Whether Admit would count a load datagram of `batch` and change nothing, at any time: the open
    // burst is fixed, has load and has that number. Its source the caller vouches for (the datagram
    // before it in a run of one source was admitted).
    bool CountsUnchanged(std::int32_t batch, bool load) const {
        return load && open_ && open_->load && open_->datagrams >= 2 && open_->number == batch;
    }

    // The open burst was measured and its report made: it becomes the last reported, and the pings
    // count from zero again.
    void Reported();
    // The open burst is given up without a report (its measurement could not run).
    void Abandon() { open_.reset(); }
    // Lets the open burst go when it is due (see the rules); its number when it was let go now.
    std::optional<std::int32_t> Expire(std::int64_t nowMs);
    void Ping();

    bool isOpen() const { return open_.has_value(); }
    bool isFixed() const { return open_ && open_->datagrams >= 2; }
    bool hasLoad() const { return open_ && open_->load; }
    // When the open burst must have its first load datagram (nullopt when none is open or it has one).
    std::optional<std::int64_t> loadDeadline() const;
    std::optional<std::int32_t> openNumber() const;
    std::optional<std::int32_t> lastReported() const { return last_; }

  private:
    bool MayOpen(std::int32_t batch) const;

    struct Open {
        std::int32_t number = 0;
        UdpSource from;
        std::int64_t openedMs = 0;
        bool load = false;
        int datagrams = 0;  // from its source with its number, counted up to two (fixed)
    };
    std::optional<Open> open_;
    std::optional<std::int32_t> last_;
    int pingsSinceReport_ = 0;
};

}  // namespace kv

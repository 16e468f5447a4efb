// The record and the sending side of the channel from the service instance to the visible instance.
//
// Record: TInterMsg, 8,224 bytes, little-endian, encoded field by field:
//   offset    0  int32   aCommand  message kind (InterMsgKind, 1..5)
//   offset    4  4 bytes reserved, never written (zero), ignored by a reader
//   offset    8  int64   iParam1   connection number (kinds 1 and 2)
//   offset   16  int64   iParam2   unused, 0
//   offset   24  double  dParam1   local date-time, days since 1899-12-30 00:00 (kinds 1 and 5)
//   offset   32  2048 x UTF-16LE   sParam1  text (kinds 1, 3, 4), zero-terminated
//   offset 4128  2048 x UTF-16LE   sParam2  unused, all zero
//
// Channel: the visible instance creates socketpair(AF_UNIX, SOCK_DGRAM), keeps one end (with SO_PASSCRED
// so it can accept datagrams of its own child only) and passes the other end to the service instance,
// not close-on-exec, naming its number in the environment variable KV_CHANNEL_FD (decimal). It also puts
// its own pid in KV_PARENT_PID so the service instance ends when the launcher ends (parent_watch.h).
// Every message is exactly one datagram of TInterMsg::kSize bytes. Without KV_CHANNEL_FD (started by
// hand) the service instance prints log lines and debug lines to standard output instead.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/result.h"

#include "common/unique_fd.h"

namespace kv {

enum InterMsgKind : std::int32_t {
    imClientAdded = 1,
    imClientGone = 2,
    imLogLine = 3,
    imDebugLine = 4,
    imHeartbeat = 5,
};

// Name of the environment variables through which the launcher hands over the channel and its pid.
inline constexpr const char* kChannelFdEnv = "KV_CHANNEL_FD";
inline constexpr const char* kParentPidEnv = "KV_PARENT_PID";

struct TInterMsg {
    static constexpr std::size_t kSize = 8224;
    static constexpr std::size_t kTextUnits = 2048;  // room for each text, terminator included
    static constexpr std::size_t kMaxTextUnits = kTextUnits - 1;

    std::int32_t aCommand = 0;
    std::int64_t iParam1 = 0;
    std::int64_t iParam2 = 0;
    double dParam1 = 0;
    std::u16string sParam1;  // never longer than kMaxTextUnits, no zero unit
    std::u16string sParam2;

    void Initialize() { *this = TInterMsg{}; }
    // Take a UTF-8 text; a text longer than 2,047 UTF-16 units is cut (never inside a surrogate pair).
    void SetStr1(std::string_view utf8);
    void SetStr2(std::string_view utf8);
    std::string Str1() const;  // as UTF-8
    std::string Str2() const;

    void encode(ByteSpan out) const;  // out holds at least kSize bytes
    std::array<std::uint8_t, kSize> ToBytes() const;
    // Reads a payload of any length: missing bytes count as zero, bytes beyond kSize are ignored.
    // A text ends at its first zero unit or after 2,048 units.
    static TInterMsg FromBytes(ConstByteSpan in);
};

// UTF-8 <-> UTF-16 without any library. Invalid UTF-8 bytes become U+FFFD; lone surrogates likewise.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// "hh:nn:ss" of the local time, 24-hour, two digits each.
std::string LocalTimeText(std::chrono::system_clock::time_point t);

// How long a send may wait for room on the channel. Connection threads never wait: a window that stops
// reading must cost them nothing. The heartbeat thread may wait a little, so that a burst of lines does
// not crowd out the beat the window's supervision counts on.
enum class ChannelWait { Never, Briefly };

// The service instance's sending side. Thread-safe: any thread may send. With a channel, each message is
// one datagram, sent without blocking. What a full queue refuses is not lost without a word: log and
// debug lines are counted, and the next send that finds room first says "N log lines were lost"; client
// rows (connected, gone) are kept in order, up to kMaxPendingRows, and go before anything else once there
// is room, so the window's list never keeps a client that left. Without a channel, log lines are printed
// as "[hh:nn:ss] text" and debug lines as they are, one per line, flushed; other kinds are not printed.
class InterMsgSender {
  public:
    static constexpr std::size_t kMaxPendingRows = 4096;

    // fd < 0: console mode. The sender owns the fd and closes it.
    explicit InterMsgSender(int fd);
    InterMsgSender(const InterMsgSender&) = delete;
    InterMsgSender& operator=(const InterMsgSender&) = delete;

    // The channel named by KV_CHANNEL_FD, when it is set to an open datagram socket; console mode otherwise.
    static int ChannelFdFromEnvironment();

    // Fails when the message was dropped: the send's errno (EAGAIN: the queue was full), or EMSGSIZE when
    // only part of it went. A client row held back for later counts as sent.
    Status send(const TInterMsg& msg, ChannelWait wait = ChannelWait::Never);
    bool hasChannel() const { return fd_.valid(); }
    // Lines dropped and not yet reported.
    std::int64_t lostLines() const;

  private:
    Status sendNow(const TInterMsg& msg);
    // Under mutex_: the rows held back and the count of lost lines, while there is room.
    bool flushPending();

    UniqueFd fd_;
    mutable std::mutex mutex_;  // held over non-blocking sends only
    std::deque<TInterMsg> pendingRows_;
    std::int64_t lostLines_ = 0;
    std::mutex consoleMutex_;
};

}  // namespace kv

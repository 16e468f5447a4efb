/*
 * Packs TInterMsg into its fixed little-endian record and back, converts UTF-8 and UTF-16 by hand,
 * and delivers messages on the channel or the console. Text is cut when it is stored, so each
 * encoded field ends in a zero unit, which is where FromBytes stops. InterMsgSender::send, under
 * mutex_, first drains held-back rows and the lost-lines notice, and a new message goes only after
 * them.
 */
#include "server/service/inter_msg.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

namespace kv {
namespace {

// Texts follow the 32-byte numeric header: sParam2 starts at 32 + 4096 = 4128 and ends at 8224,
// which the assert ties to kSize.
constexpr std::size_t kStr1Offset = 32;
constexpr std::size_t kStr2Offset = kStr1Offset + TInterMsg::kTextUnits * 2;
static_assert(kStr2Offset + TInterMsg::kTextUnits * 2 == TInterMsg::kSize);

// How long the heartbeat thread waits for room on the channel at most.
constexpr int kBriefWaitMs = 200;

bool IsRow(const TInterMsg& msg) {
    return msg.aCommand == imClientAdded || msg.aCommand == imClientGone;
}
bool IsLine(const TInterMsg& msg) {
    return msg.aCommand == imLogLine || msg.aCommand == imDebugLine;
}

// Zero units become spaces. A text past 2,047 units is then cut there, or at 2,046 when unit 2,047
// is a high surrogate, so no lone half is left.
std::u16string CutText(std::string_view utf8) {
    std::u16string text = Utf8ToUtf16(utf8);
    for (auto& unit : text)
        if (unit == 0) unit = u' ';  // an embedded zero would end the text early for a reader
    if (text.size() > TInterMsg::kMaxTextUnits) {
        std::size_t len = TInterMsg::kMaxTextUnits;
        const char16_t last = text[len - 1];
        if (last >= 0xD800 && last <= 0xDBFF) --len;  // keep a surrogate pair whole
        text.resize(len);
    }
    return text;
}

// At most kMaxTextUnits units are written, so the field's last unit keeps the zero that encode
// filled in.
void PutText(ByteSpan out, std::size_t offset, const std::u16string& text) {
    for (std::size_t i = 0; i < text.size() && i < TInterMsg::kMaxTextUnits; ++i)
        PutLE<std::uint16_t>(out, offset + 2 * i, static_cast<std::uint16_t>(text[i]));
}

std::u16string GetText(const std::array<std::uint8_t, TInterMsg::kSize>& bytes, std::size_t offset) {
    std::u16string text;
    for (std::size_t i = 0; i < TInterMsg::kTextUnits; ++i) {
        const auto unit = GetLE<std::uint16_t>(bytes, offset + 2 * i);
        if (unit == 0) break;
        text.push_back(static_cast<char16_t>(unit));
    }
    return text;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Example: U+1F600 less 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 =
// 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        // The lead byte sets the continuation count: 110xxxxx one, 1110xxxx two, 11110xxx three; a
        // stray continuation byte or 0xF8 and above gives -1.
        int extra = b0 < 0x80 ? 0 : (b0 >> 5) == 0x6 ? 1 : (b0 >> 4) == 0xE ? 2 : (b0 >> 3) == 0x1E ? 3 : -1;
        char32_t cp = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1F) : extra == 2 ? (b0 & 0x0F) : (b0 & 0x07);
        // The whole sequence must lie inside s; a sequence truncated at the end fails here.
        bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((b & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (b & 0x3F);
        }
        // Overlong forms fall below kMin for their length, so C0 80 is rejected; ok is already
        // false when extra is -1, so kMin is never indexed with it.
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (ok && (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        // Only the lead byte is consumed on failure, so decoding resumes at the next byte: E2 41
        // gives U+FFFD then A.
        if (!ok) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        AppendUtf16(out, cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // A high surrogate followed by a low one is one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

void TInterMsg::SetStr1(std::string_view utf8) {
    sParam1 = CutText(utf8);
}
void TInterMsg::SetStr2(std::string_view utf8) {
    sParam2 = CutText(utf8);
}
std::string TInterMsg::Str1() const {
    return Utf16ToUtf8(sParam1);
}
std::string TInterMsg::Str2() const {
    return Utf16ToUtf8(sParam2);
}

// Zeroing first leaves the reserved bytes 4 to 7 and every unused text unit zero.
void TInterMsg::encode(ByteSpan out) const {
    std::fill(out.begin(), out.begin() + kSize, std::uint8_t{0});
    PutLE<std::int32_t>(out, 0, aCommand);
    PutLE<std::int64_t>(out, 8, iParam1);
    PutLE<std::int64_t>(out, 16, iParam2);
    PutLE<double>(out, 24, dParam1);
    PutText(out, kStr1Offset, sParam1);
    PutText(out, kStr2Offset, sParam2);
}

std::array<std::uint8_t, TInterMsg::kSize> TInterMsg::ToBytes() const {
    std::array<std::uint8_t, kSize> bytes{};
    encode(bytes);
    return bytes;
}

// Copying into a zeroed array makes a short payload read as zeros and a longer one lose its tail.
TInterMsg TInterMsg::FromBytes(ConstByteSpan in) {
    std::array<std::uint8_t, kSize> bytes{};
    std::copy_n(in.begin(), std::min(in.size(), kSize), bytes.begin());
    TInterMsg msg;
    msg.aCommand = GetLE<std::int32_t>(bytes, 0);
    msg.iParam1 = GetLE<std::int64_t>(bytes, 8);
    msg.iParam2 = GetLE<std::int64_t>(bytes, 16);
    msg.dParam1 = GetLE<double>(bytes, 24);
    msg.sParam1 = GetText(bytes, kStr1Offset);
    msg.sParam2 = GetText(bytes, kStr2Offset);
    return msg;
}

std::string LocalTimeText(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&secs, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

InterMsgSender::InterMsgSender(int fd) : fd_(fd) {}

// Returns -1 when the variable is unset or empty, is not wholly decimal, lies outside 0 to
// 1,048,576, or is not a datagram socket.
int InterMsgSender::ChannelFdFromEnvironment() {
    const char* text = std::getenv(kChannelFdEnv);
    if (text == nullptr || *text == '\0') return -1;
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || fd < 0 || fd > 1 << 20) return -1;
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_DGRAM)
        return -1;
    return static_cast<int>(fd);
}

// MSG_DONTWAIT turns a full socket into EAGAIN instead of a wait, and MSG_NOSIGNAL turns a closed
// peer into an error instead of SIGPIPE.
Status InterMsgSender::sendNow(const TInterMsg& msg) {
    const auto bytes = msg.ToBytes();
    ssize_t sent;
    do {
        sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return Error{errno, "channel send failed"};
    if (sent != static_cast<ssize_t>(bytes.size())) return Error{EMSGSIZE, "channel message cut short"};
    return {};
}

// Stops at the first EAGAIN with that row still in front; any other error drops the row. The
// lost-lines count is cleared only once its notice is sent.
bool InterMsgSender::flushPending() {
    while (!pendingRows_.empty()) {
        const Status s = sendNow(pendingRows_.front());
        if (!s && s.error().code == EAGAIN) return false;
        pendingRows_.pop_front();  // sent, or refused for good
    }
    if (lostLines_ > 0) {
        TInterMsg notice;
        notice.aCommand = imLogLine;
        notice.SetStr1(fmt::format("{} log lines were lost", lostLines_));
        const Status s = sendNow(notice);
        if (!s && s.error().code == EAGAIN) return false;
        lostLines_ = 0;
    }
    return true;
}

std::int64_t InterMsgSender::lostLines() const {
    std::lock_guard lock(mutex_);
    return lostLines_;
}

Status InterMsgSender::send(const TInterMsg& msg, ChannelWait wait) {
    if (fd_) {
        // The poll's outcome is ignored: it only gives the socket up to 200 ms to drain before the
        // non-blocking attempt.
        if (wait == ChannelWait::Briefly) {
            // Outside the lock: only this thread waits.
            pollfd p{fd_.get(), POLLOUT, 0};
            while (::poll(&p, 1, kBriefWaitMs) < 0 && errno == EINTR) {
            }
        }
        std::lock_guard lock(mutex_);
        const bool room = flushPending();
        // While anything is still waiting, a row joins the back of the held rows rather than
        // overtaking them; past 4,096 held rows it is refused with EAGAIN.
        if (IsRow(msg) && !room) {
            if (pendingRows_.size() >= kMaxPendingRows) return Error{EAGAIN, "channel full"};
            pendingRows_.push_back(msg);
            return {};
        }
        const Status s = room ? sendNow(msg) : Status(Error{EAGAIN, "channel full"});
        if (!s && IsLine(msg) && s.error().code == EAGAIN) ++lostLines_;
        return s;
    }
    if (msg.aCommand != imLogLine && msg.aCommand != imDebugLine) return {};
    std::string line =
        msg.aCommand == imLogLine ? "[" + LocalTimeText(std::chrono::system_clock::now()) + "] " : "";
    for (const char c : msg.Str1())
        if (c != '\r') line.push_back(c);  // lines broken by "\r\n" print as plain lines
    line.push_back('\n');
    // One lock per line keeps lines from several threads from interleaving on stdout.
    std::lock_guard lock(consoleMutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return {};
}

}  // namespace kv

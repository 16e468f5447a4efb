/*
 * Turns each protocol record into its fixed-size little-endian byte layout and back, through two
 * cursor classes that write or read fields one after another from the record's first byte. Every
 * encode and decode first checks the span against the record's kSize and throws std::length_error
 * when it is shorter. Nested records (jitter and short throughput data) are handled by their own
 * encode and decode at the cursor's position. Two records carry more than fixed fields: a UDP send
 * request may carry trailing address text, and the server hello a fixed version byte array.
 * DecodeFrameText pulls out the text that follows a command byte.
 */
#include "common/protocol.h"

#include <algorithm>
#include <stdexcept>

namespace kv {
namespace {

// Throws std::length_error naming the needed size when have is below need; a span exactly need
// bytes long passes.
void Require(std::size_t have, std::size_t need) {
    if (have < need) throw std::length_error("record needs " + std::to_string(need) + " bytes");
}

// Field writer and reader that walk a record from its first byte, so each record's layout reads as a
// list of its fields in order.
class Writer {
  public:
    // The length is checked once, up front, and later puts do no bounds checks of their own, so
    // kSize must cover every field written.
    Writer(ByteSpan out, std::size_t size) : out_(out) { Require(out.size(), size); }
    template <typename T>
    Writer& put(T value) {
        // PutLE writes the value little-endian at pos_, and the cursor then advances by the type's
        // size. For example, two uint16 fields land at offsets 0 and 2 and leave the cursor at 4.
        PutLE(out_, pos_, value);
        pos_ += sizeof(T);
        return *this;
    }
    Writer& put(const TJitterData& j) {
        // The nested record encodes into the rest of the span from the cursor onward. Its own
        // Writer checks that at least TJitterData::kSize bytes remain.
        j.encode(out_.subspan(pos_));
        pos_ += TJitterData::kSize;
        return *this;
    }
    Writer& put(const TThroughputDataShort& s) {
        s.encode(out_.subspan(pos_));
        pos_ += TThroughputDataShort::kSize;
        return *this;
    }
    Writer& zeros(std::size_t n) {
        // Writes padding as zero bytes, so the encoded record does not depend on what the buffer
        // held before.
        std::fill_n(out_.begin() + pos_, n, 0);
        pos_ += n;
        return *this;
    }
    std::size_t pos() const { return pos_; }

  private:
    ByteSpan out_;
    std::size_t pos_ = 0;
};

class Reader {
  public:
    // Same single up-front length check as Writer, so the reads that follow do no bounds checks.
    Reader(ConstByteSpan in, std::size_t size) : in_(in) { Require(in.size(), size); }
    template <typename T>
    Reader& get(T& value) {
        value = GetLE<T>(in_, pos_);
        pos_ += sizeof(T);
        return *this;
    }
    Reader& get(bool& value) {
        // Consumes one byte and reads any nonzero value as true. This overload is chosen over the
        // template for bool fields.
        value = in_[pos_++] != 0;
        return *this;
    }
    Reader& get(TJitterData& j) {
        j = TJitterData::decode(in_.subspan(pos_));
        pos_ += TJitterData::kSize;
        return *this;
    }
    Reader& get(TThroughputDataShort& s) {
        s = TThroughputDataShort::decode(in_.subspan(pos_));
        pos_ += TThroughputDataShort::kSize;
        return *this;
    }
    Reader& skip(std::size_t n) {
        pos_ += n;
        return *this;
    }
    std::size_t pos() const { return pos_; }

  private:
    ConstByteSpan in_;
    std::size_t pos_ = 0;
};

}  // namespace

void TJitterData::encode(ByteSpan out) const {
    Writer(out, kSize)
        .put(Method_RFC3550)
        .put(Method_Mean_Absolute)
        .put(Method_Standard_Deviation)
        .put(Method_Peak_To_Peak);
}
TJitterData TJitterData::decode(ConstByteSpan in) {
    TJitterData r;
    Reader(in, kSize)
        .get(r.Method_RFC3550)
        .get(r.Method_Mean_Absolute)
        .get(r.Method_Standard_Deviation)
        .get(r.Method_Peak_To_Peak);
    return r;
}

void TClientHello::encode(ByteSpan out) const {
    Writer(out, kSize).put(aCommand).put(aGUID).put(aMagic).put(aQoSType).put(aMediaType);
}
TClientHello TClientHello::decode(ConstByteSpan in) {
    TClientHello r;
    Reader(in, kSize).get(r.aCommand).get(r.aGUID).get(r.aMagic).get(r.aQoSType).get(r.aMediaType);
    return r;
}

void TClientSendTCP::encode(ByteSpan out) const {
    Writer(out, kSize).put(aCommand).put(aChunckSize).put(aLimitRateBitSec);
}
TClientSendTCP TClientSendTCP::decode(ConstByteSpan in) {
    TClientSendTCP r;
    Reader(in, kSize).get(r.aCommand).get(r.aChunckSize).get(r.aLimitRateBitSec);
    return r;
}

void TClientSendUDP::encode(ByteSpan out) const {
    Writer(out, kSize).put(aCommand).put(aPort).put(aSize).put(aLimitRateBitSec);
    if (addressText.empty()) return;
    // Address text is optional. Without it only kSize bytes are needed. With it the buffer must
    // hold the whole kFrameSize frame, and the text is copied after the fixed fields, cut at
    // kMaxAddressText bytes.
    Require(out.size(), kFrameSize);
    const std::size_t n = std::min(addressText.size(), kMaxAddressText);
    std::copy_n(addressText.begin(), n, out.begin() + kSize);
}
TClientSendUDP TClientSendUDP::decode(ConstByteSpan in) {
    TClientSendUDP r;
    Reader(in, kSize).get(r.aCommand).get(r.aPort).get(r.aSize).get(r.aLimitRateBitSec);
    // Anything past kSize is read as address text, up to kMaxAddressText bytes and stopping at the
    // first zero byte. A span of exactly kSize leaves addressText empty.
    if (in.size() > kSize) {
        auto text = in.subspan(kSize, std::min(in.size() - kSize, kMaxAddressText));
        auto end = std::find(text.begin(), text.end(), 0);
        r.addressText.assign(text.begin(), end);
    }
    return r;
}

void TServerHello::encode(ByteSpan out) const {
    Writer w(out, kSize);
    // The bool goes out as one byte, 1 or 0, which matches the Reader overload that reads any
    // nonzero byte as true.
    w.put(aCommand).put(aServerProtoVer).put(aServerOSType).put<std::uint8_t>(aCustomDSCPCapable ? 1 : 0);
    // The version array follows the fixed fields at the cursor's position and is copied byte for
    // byte, zero padding included.
    std::copy(aServerAppVersion.begin(), aServerAppVersion.end(), out.begin() + w.pos());
}
TServerHello TServerHello::decode(ConstByteSpan in) {
    TServerHello r;
    Reader rd(in, kSize);
    rd.get(r.aCommand).get(r.aServerProtoVer).get(r.aServerOSType).get(r.aCustomDSCPCapable);
    std::copy_n(in.begin() + rd.pos(), r.aServerAppVersion.size(), r.aServerAppVersion.begin());
    return r;
}
void TServerHello::setVersion(const std::string& version) {
    // Zero-fills first so that a shorter version leaves no bytes of an earlier one behind. A
    // version longer than the array is cut to the array's size.
    aServerAppVersion.fill(0);
    std::copy_n(version.begin(), std::min(version.size(), aServerAppVersion.size()),
                aServerAppVersion.begin());
}
std::string TServerHello::version() const {
    // Stops at the first zero byte or at the array's end, so a version that fills the whole array
    // still reads back in full.
    auto end = std::find(aServerAppVersion.begin(), aServerAppVersion.end(), '\0');
    return std::string(aServerAppVersion.begin(), end);
}

void TUDPReport::encode(ByteSpan out) const {
    Writer(out, kSize).put(aCommand).put(Loss).put(LastUDPSpeed).put(aJitterData);
}
TUDPReport TUDPReport::decode(ConstByteSpan in) {
    TUDPReport r;
    Reader(in, kSize).get(r.aCommand).get(r.Loss).get(r.LastUDPSpeed).get(r.aJitterData);
    return r;
}

void TTCPReport::encode(ByteSpan out) const {
    Writer(out, kSize).put(aCommand).put(LastTCPSpeedAvg).put(LastTCPSpeedToReport);
}
TTCPReport TTCPReport::decode(ConstByteSpan in) {
    TTCPReport r;
    Reader(in, kSize).get(r.aCommand).get(r.LastTCPSpeedAvg).get(r.LastTCPSpeedToReport);
    return r;
}

void TServerPongHeader::encode(ByteSpan out) const {
    Writer(out, kSize).put(aCommand).put(aClientCount).put(aLocalTick);
}
TServerPongHeader TServerPongHeader::decode(ConstByteSpan in) {
    TServerPongHeader r;
    Reader(in, kSize).get(r.aCommand).get(r.aClientCount).get(r.aLocalTick);
    return r;
}

void TThroughputDataShort::encode(ByteSpan out) const {
    Writer(out, kSize)
        .put(TCP_Upstream)
        .put(TCP_Downstream)
        .put(UDP_Upstream)
        .put(UDP_Upstream_Loss)
        .put(UDP_Downstream)
        .put(UDP_Downstream_Loss)
        .put(RoundTrip)
        .put(JitterDataUp)
        .put(JitterDataDown);
}
TThroughputDataShort TThroughputDataShort::decode(ConstByteSpan in) {
    TThroughputDataShort r;
    Reader(in, kSize)
        .get(r.TCP_Upstream)
        .get(r.TCP_Downstream)
        .get(r.UDP_Upstream)
        .get(r.UDP_Upstream_Loss)
        .get(r.UDP_Downstream)
        .get(r.UDP_Downstream_Loss)
        .get(r.RoundTrip)
        .get(r.JitterDataUp)
        .get(r.JitterDataDown);
    return r;
}

void TClientStats::encode(ByteSpan out) const {
    Writer(out, kSize).put(aCommand).put(aExtrapolate).put(aData);
}
TClientStats TClientStats::decode(ConstByteSpan in) {
    TClientStats r;
    Reader(in, kSize).get(r.aCommand).get(r.aExtrapolate).get(r.aData);
    return r;
}

void TUDPPayloadHeader::encode(ByteSpan out) const {
    // Three zero bytes of padding end the header. decode does not read them, so whatever those
    // bytes hold on arrival is ignored.
    Writer(out, kSize).put(aGUID).put(aBatch).put(aSeqInBatch).put(aMicroSecOffset).put(aPurpose).zeros(3);
}
TUDPPayloadHeader TUDPPayloadHeader::decode(ConstByteSpan in) {
    TUDPPayloadHeader r;
    Reader(in, kSize).get(r.aGUID).get(r.aBatch).get(r.aSeqInBatch).get(r.aMicroSecOffset).get(r.aPurpose);
    return r;
}

void TThroughputData::encode(ByteSpan out) const {
    Writer(out, kSize)
        .put(TCP_Upstream)
        .put(TCP_Upstream_Ave)
        .put(TCP_Upstream_Ave_Count)
        .put(TCP_Upstream_Ave_Summ)
        .put(TCP_Downstream)
        .put(TCP_Downstream_Ave)
        .put(TCP_Downstream_Ave_Count)
        .put(TCP_Downstream_Ave_Summ)
        .put(UDP_Upstream)
        .put(UDP_Upstream_Ave)
        .put(UDP_Upstream_Ave_Count)
        .put(UDP_Upstream_Ave_Summ)
        .put(UDP_Upstream_Loss)
        .put(UDP_Downstream)
        .put(UDP_Downstream_Ave)
        .put(UDP_Downstream_Ave_Count)
        .put(UDP_Downstream_Ave_Summ)
        .put(UDP_Downstream_Loss)
        .put(RoundTrip)
        .put(LastUpdate)
        .put(Status)
        .put(JitterDataUp)
        .put(JitterDataDown);
}
TThroughputData TThroughputData::decode(ConstByteSpan in) {
    TThroughputData r;
    Reader(in, kSize)
        .get(r.TCP_Upstream)
        .get(r.TCP_Upstream_Ave)
        .get(r.TCP_Upstream_Ave_Count)
        .get(r.TCP_Upstream_Ave_Summ)
        .get(r.TCP_Downstream)
        .get(r.TCP_Downstream_Ave)
        .get(r.TCP_Downstream_Ave_Count)
        .get(r.TCP_Downstream_Ave_Summ)
        .get(r.UDP_Upstream)
        .get(r.UDP_Upstream_Ave)
        .get(r.UDP_Upstream_Ave_Count)
        .get(r.UDP_Upstream_Ave_Summ)
        .get(r.UDP_Upstream_Loss)
        .get(r.UDP_Downstream)
        .get(r.UDP_Downstream_Ave)
        .get(r.UDP_Downstream_Ave_Count)
        .get(r.UDP_Downstream_Ave_Summ)
        .get(r.UDP_Downstream_Loss)
        .get(r.RoundTrip)
        .get(r.LastUpdate)
        .get(r.Status)
        .get(r.JitterDataUp)
        .get(r.JitterDataDown);
    return r;
}

// The short form keeps only the current TCP and UDP figures, the losses, the round trip and both
// jitter records. Averages, counts, sums, LastUpdate and Status are dropped. Each figure is
// converted to float with static_cast, and the jitter records are copied as they are.
TThroughputDataShort TThroughputData::toShort() const {
    TThroughputDataShort s;
    s.TCP_Upstream = static_cast<float>(TCP_Upstream);
    s.TCP_Downstream = static_cast<float>(TCP_Downstream);
    s.UDP_Upstream = static_cast<float>(UDP_Upstream);
    s.UDP_Upstream_Loss = static_cast<float>(UDP_Upstream_Loss);
    s.UDP_Downstream = static_cast<float>(UDP_Downstream);
    s.UDP_Downstream_Loss = static_cast<float>(UDP_Downstream_Loss);
    s.RoundTrip = static_cast<float>(RoundTrip);
    s.JitterDataUp = JitterDataUp;
    s.JitterDataDown = JitterDataDown;
    return s;
}

Frame MakeCommandFrame(TProtocolCommand command) {
    // Value-initialised, so every byte after the command is zero.
    Frame frame{};
    frame[0] = command;
    return frame;
}

// Treats byte 0 as the command and the rest as text. raw keeps the text as sent, and trimmed drops
// leading and trailing zero bytes and spaces. For example, command, 'a', 'b', ' ', 0, 0 gives a
// raw of five bytes "ab \0\0" and a trimmed of "ab".
FrameText DecodeFrameText(ConstByteSpan frame) {
    FrameText t;
    // A frame of zero or one byte leaves both strings empty.
    if (frame.size() > 1) t.raw.assign(frame.begin() + 1, frame.end());
    auto blank = [](char c) { return c == '\0' || c == ' '; };
    auto first = std::find_if_not(t.raw.begin(), t.raw.end(), blank);
    // base() turns the reverse iterator into a forward one that points just past the last
    // non-blank byte.
    auto last = std::find_if_not(t.raw.rbegin(), t.raw.rend(), blank).base();
    // When every byte is blank, first reaches the end and last the beginning, so first < last
    // fails and trimmed stays empty.
    if (first < last) t.trimmed.assign(first, last);
    return t;
}

}  // namespace kv

// The test protocol: control frames, commands and every record that passes between client and server,
// plus the statistics records the client keeps. This file and protocol.cpp are the only places that know
// the byte layout.
//
// All records are packed and little-endian. Each record type has a fixed kSize, an encode() that writes
// exactly kSize bytes at the start of a span (the span must hold at least kSize bytes) and a decode() that
// reads them back. Control records travel zero-padded in a 64-byte frame whose first byte is the command.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/protocol_constants.h"

namespace kv {

constexpr std::size_t kFrameSize = 64;
using Frame = std::array<std::uint8_t, kFrameSize>;

// Identity of the protocol: both programs put it in every hello and refuse a hello without it.
constexpr std::uint64_t kProtocolMagic = 0x4B4F525645544E31ULL;  // "1NTEVROK" read little-endian
constexpr std::uint8_t kProtocolVersion = 8;
constexpr std::uint8_t kServerOSType = 1;

enum TProtocolCommand : std::uint8_t {
    cmdRequestTCP = 1,
    cmdRequestUDP = 2,
    cmdControlHello = 3,
    cmdPing = 4,
    cmdUDPReport = 5,
    cmdServerHello = 6,
    cmdPong = 7,
    cmdServerBusy = 8,
    cmdTCPReport = 9,
    cmdDataHello = 10,
    cmdClientStats = 11,
    cmdViolation = 12,
    cmdClientKeepAlive = 13,
    cmdServerKeepAlive = 14,
    cmdPublicLimit = 15,
};

// Four jitter figures, each in ms (see jitter.h for how they are computed).
struct TJitterData {
    static constexpr std::size_t kSize = 16;
    float Method_RFC3550 = 0;
    float Method_Mean_Absolute = 0;
    float Method_Standard_Deviation = 0;
    float Method_Peak_To_Peak = 0;

    void encode(ByteSpan out) const;
    static TJitterData decode(ConstByteSpan in);
    bool operator==(const TJitterData&) const = default;
};

struct TClientHello {
    static constexpr std::size_t kSize = 18;
    std::uint8_t aCommand = cmdControlHello;
    std::uint32_t aGUID = 0;                // the session's identifier, never 0
    std::uint64_t aMagic = kProtocolMagic;  // the protocol's identity
    std::int32_t aQoSType = 0;              // traffic class code 0..5, or a DSCP value d as d + 6
    std::uint8_t aMediaType = 0;            // control hello: 2 local, 1 Wi-Fi, 0 other; data hello: 0

    void encode(ByteSpan out) const;
    static TClientHello decode(ConstByteSpan in);
    bool operator==(const TClientHello&) const = default;
};

struct TClientSendTCP {
    static constexpr std::size_t kSize = 17;
    std::uint8_t aCommand = cmdRequestTCP;
    std::uint64_t aChunckSize = 0;       // bytes to send
    std::uint64_t aLimitRateBitSec = 0;  // Mbit/s despite the name; 0 = unpaced

    void encode(ByteSpan out) const;
    static TClientSendTCP decode(ConstByteSpan in);
    bool operator==(const TClientSendTCP&) const = default;
};

struct TClientSendUDP {
    static constexpr std::size_t kSize = 17;
    static constexpr std::size_t kMaxAddressText = kFrameSize - kSize;
    std::uint8_t aCommand = cmdRequestUDP;
    std::int32_t aPort = 0;              // the client's UDP port that receives the burst
    std::int32_t aSize = 0;              // datagram size in bytes; 0 = the server chooses
    std::uint64_t aLimitRateBitSec = 0;  // Mbit/s despite the name; 0 = unpaced
    std::string addressText;             // optional, not terminated, at most kMaxAddressText bytes

    // Writes the record and as much of addressText as fits in a frame (out must hold kFrameSize bytes
    // when addressText is not empty).
    void encode(ByteSpan out) const;
    static TClientSendUDP decode(ConstByteSpan in);
    bool operator==(const TClientSendUDP&) const = default;
};

struct TServerHello {
    static constexpr std::size_t kSize = 12;
    std::uint8_t aCommand = cmdServerHello;
    std::uint8_t aServerProtoVer = kProtocolVersion;
    std::uint8_t aServerOSType = kServerOSType;
    bool aCustomDSCPCapable = true;
    std::array<char, 8> aServerAppVersion{};  // zero-filled

    void encode(ByteSpan out) const;
    static TServerHello decode(ConstByteSpan in);
    // The first 8 characters of a version text, zero-filled.
    void setVersion(const std::string& version);
    std::string version() const;  // up to the first zero byte
    bool operator==(const TServerHello&) const = default;
};

struct TUDPReport {
    static constexpr std::size_t kSize = 33;
    std::uint8_t aCommand = cmdUDPReport;
    double Loss = 0;          // lost fraction of the load datagrams, 0 to 1
    double LastUDPSpeed = 0;  // Mbit/s received
    TJitterData aJitterData;  // of the probe datagrams, ms

    void encode(ByteSpan out) const;
    static TUDPReport decode(ConstByteSpan in);
    bool operator==(const TUDPReport&) const = default;
};

struct TTCPReport {
    static constexpr std::size_t kSize = 17;
    std::uint8_t aCommand = cmdTCPReport;
    double LastTCPSpeedAvg = 0;       // Mbit/s over the whole upload
    double LastTCPSpeedToReport = 0;  // Mbit/s, the figure to show

    void encode(ByteSpan out) const;
    static TTCPReport decode(ConstByteSpan in);
    bool operator==(const TTCPReport&) const = default;
};

struct TServerPongHeader {
    static constexpr std::size_t kSize = 13;
    std::uint8_t aCommand = cmdPong;
    std::int32_t aClientCount = 1;  // clients the server holds
    std::int64_t aLocalTick = 0;    // the server's tick counter (100-ns units) when it answered

    void encode(ByteSpan out) const;
    static TServerPongHeader decode(ConstByteSpan in);
    bool operator==(const TServerPongHeader&) const = default;
};

struct TThroughputDataShort {
    static constexpr std::size_t kSize = 60;
    float TCP_Upstream = 0;         // Mbit/s
    float TCP_Downstream = 0;       // Mbit/s
    float UDP_Upstream = 0;         // Mbit/s
    float UDP_Upstream_Loss = 0;    // fraction 0 to 1
    float UDP_Downstream = 0;       // Mbit/s
    float UDP_Downstream_Loss = 0;  // fraction 0 to 1
    float RoundTrip = 0;            // ms
    TJitterData JitterDataUp;
    TJitterData JitterDataDown;

    void encode(ByteSpan out) const;
    static TThroughputDataShort decode(ConstByteSpan in);
    bool operator==(const TThroughputDataShort&) const = default;
};

struct TClientStats {
    static constexpr std::size_t kSize = 62;
    std::uint8_t aCommand = cmdClientStats;
    std::uint8_t aExtrapolate = 2;  // flag byte, always 2
    TThroughputDataShort aData;

    void encode(ByteSpan out) const;
    static TClientStats decode(ConstByteSpan in);
    bool operator==(const TClientStats&) const = default;
};

enum TUDPPurpose : std::uint8_t {
    PurposeJitter = 0,
    PurposeThroughput = 1,
};

// The first 20 bytes of every test datagram.
struct TUDPPayloadHeader {
    static constexpr std::size_t kSize = 20;
    std::uint32_t aGUID = 0;       // the session's identifier
    std::int32_t aBatch = 0;       // burst number
    std::int32_t aSeqInBatch = 0;  // sequence number within the burst, from 0
    float aMicroSecOffset =
        0;  // microseconds from the sender's start of the burst to this datagram's sending
    std::uint8_t aPurpose = PurposeJitter;
    // aReserved: three zero bytes

    void encode(ByteSpan out) const;
    static TUDPPayloadHeader decode(ConstByteSpan in);
    bool operator==(const TUDPPayloadHeader&) const = default;
};

// The four bytes " SOF" that end a full-size test datagram.
constexpr std::array<std::uint8_t, 4> kDatagramTrailer{0x20, 0x53, 0x4F, 0x46};

// The client's live statistics; its 180-byte image is also the shared-memory content.
// Speeds in Mbit/s (current, average, count and sum of each), losses as fractions 0 to 1, the round trip
// in ms.
struct TThroughputData {
    static constexpr std::size_t kSize = 180;
    double TCP_Upstream = 0;
    double TCP_Upstream_Ave = 0;
    std::int32_t TCP_Upstream_Ave_Count = 0;
    double TCP_Upstream_Ave_Summ = 0;
    double TCP_Downstream = 0;
    double TCP_Downstream_Ave = 0;
    std::int32_t TCP_Downstream_Ave_Count = 0;
    double TCP_Downstream_Ave_Summ = 0;
    double UDP_Upstream = 0;
    double UDP_Upstream_Ave = 0;
    std::int32_t UDP_Upstream_Ave_Count = 0;
    double UDP_Upstream_Ave_Summ = 0;
    double UDP_Upstream_Loss = 0;
    double UDP_Downstream = 0;
    double UDP_Downstream_Ave = 0;
    std::int32_t UDP_Downstream_Ave_Count = 0;
    double UDP_Downstream_Ave_Summ = 0;
    double UDP_Downstream_Loss = 0;
    double RoundTrip = 0;
    double LastUpdate = 0;    // local date-time: days since 1899-12-30, fraction = time of day
    std::int32_t Status = 0;  // the last status event's code
    TJitterData JitterDataUp;
    TJitterData JitterDataDown;

    void encode(ByteSpan out) const;
    static TThroughputData decode(ConstByteSpan in);
    // The compact record of TClientStats: the current values converted to single.
    TThroughputDataShort toShort() const;
    bool operator==(const TThroughputData&) const = default;
};

// One probe datagram's timing (in memory only).
struct TJitterEntry {
    std::int32_t Seq = 0;
    double SentStamp = 0;     // sender's microsecond offset from the datagram header
    double ArrivalStamp = 0;  // receiver's tick counter at arrival, in microseconds
};

struct TJitteDiff {
    std::int32_t aSeq = 0;
    double aDiffSent = 0;
    double aDiffReceived = 0;
};

constexpr std::size_t kJitterArraySize = 100;
using TJitterArray = std::array<TJitterEntry, kJitterArraySize>;

// A zero-padded frame holding one record.
template <typename Record>
Frame MakeFrame(const Record& record) {
    static_assert(Record::kSize <= kFrameSize);
    Frame frame{};
    record.encode(frame);
    return frame;
}

// A frame of the command byte alone (ping, busy, keep-alives).
Frame MakeCommandFrame(TProtocolCommand command);

// The text of a frame of command 12 or 15: bytes 1..63 as they arrived, and the same trimmed of zero
// bytes and blanks at both ends. The raw form is kept apart so that whoever shows it decides how to make
// it safe for a terminal or a window.
struct FrameText {
    std::string raw;
    std::string trimmed;
};
FrameText DecodeFrameText(ConstByteSpan frame);

}  // namespace kv

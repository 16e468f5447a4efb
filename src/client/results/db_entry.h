// One record of the results database file "db.bin": 108 bytes, packed, little-endian, no header and
// no padding between records. Date-times are days since 1899-12-30 00:00 (fraction = time of day).
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/protocol.h"

namespace kv {

// The results of one cycle as stored (76 bytes at offset 24 of a record).
struct TMinThroughputData {
    static constexpr std::size_t kSize = 76;
    double TCP_Upstream = 0;    // Mbit/s
    double TCP_Downstream = 0;  // Mbit/s
    double UDP_Upstream = 0;    // Mbit/s
    double UDP_Downstream = 0;  // Mbit/s
    float UDP_Loss_Up = 0;      // fraction 0..1
    float UDP_Loss_Down = 0;    // fraction 0..1
    float RoundTrip = 0;        // ms
    TJitterData JitterUp;       // ms
    TJitterData JitterDown;     // ms

    void encode(ByteSpan out) const;  // out holds at least kSize bytes
    static TMinThroughputData decode(ConstByteSpan in);
    bool operator==(const TMinThroughputData&) const = default;
};

// Direction selection stored with a record.
enum : std::uint8_t { kProtoTCPAndUDP = 0, kProtoTCPOnly = 1, kProtoUDPOnly = 2 };

struct TDBEntry {
    static constexpr std::size_t kSize = 108;
    std::int32_t RecSize = kSize;  // length of the record in the file; the writer always writes 108
    std::int32_t HostIndex = 0;    // line of the host in "dbindex.bin", from 0
    double TimeStamp = 0;          // local wall-clock time of writing
    std::uint8_t ProtoAndQosPresent = 1;
    std::uint8_t ProtoIndex = 0;  // kProto...
    std::uint8_t QoSIndex = 0;    // 0 Best Effort .. 5 Control, 6 user-defined
    std::uint8_t ResB = 0;
    std::int32_t Reserved32 = 0;
    TMinThroughputData TPData;
    double TimeStampUTC = 0;  // the same instant in UTC; 0 in records that lack it

    void encode(ByteSpan out) const;  // out holds at least kSize bytes
    // Reads min(in.size(), kSize) bytes; fields beyond a shorter record stay 0.
    static TDBEntry decodePartial(ConstByteSpan in);
    // A whole record: b holds at least kSize bytes.
    static TDBEntry decode(ConstByteSpan b);
    bool operator==(const TDBEntry&) const = default;
};

// All four speeds exactly 0.
bool IsEmptyResult(const TMinThroughputData& data);
bool IsEmptyResult(const TThroughputData& data);
// Nothing at all measured: no speed, no round trip, no loss. Any of them is a result: a cycle whose
// transfers all failed still tells of an outage by its round trip or its 100 % loss.
bool MeasuredNothing(const TThroughputData& data);
bool MeasuredNothing(const TMinThroughputData& data);

}  // namespace kv

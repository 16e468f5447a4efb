/*
 * Writes the two stored structs to their fixed little-endian layout and reads them back, each
 * field at a constant offset, and gives the tests that tell an empty result. TDBEntry nests
 * TMinThroughputData at offset 24, which in turn holds two TJitterData blocks. decodePartial lets
 * a record shorter than 108 bytes go through the same decode.
 */
#include "client/results/db_entry.h"

#include <algorithm>
#include <array>

namespace kv {

void TMinThroughputData::encode(ByteSpan out) const {
    // Four doubles fill 0-31, three floats fill 32-43, and the jitter blocks sit at 44 and 60.
    // Shifted by 24, these are the offsets that Filter::keeps in db_reader.cpp reads straight from
    // the bytes, so a layout change here must be made there as well.
    PutLE(out, 0, TCP_Upstream);
    PutLE(out, 8, TCP_Downstream);
    PutLE(out, 16, UDP_Upstream);
    PutLE(out, 24, UDP_Downstream);
    PutLE(out, 32, UDP_Loss_Up);
    PutLE(out, 36, UDP_Loss_Down);
    PutLE(out, 40, RoundTrip);
    JitterUp.encode(out.subspan(44, TJitterData::kSize));
    JitterDown.encode(out.subspan(60, TJitterData::kSize));
}

TMinThroughputData TMinThroughputData::decode(ConstByteSpan in) {
    TMinThroughputData d;
    d.TCP_Upstream = GetLE<double>(in, 0);
    d.TCP_Downstream = GetLE<double>(in, 8);
    d.UDP_Upstream = GetLE<double>(in, 16);
    d.UDP_Downstream = GetLE<double>(in, 24);
    d.UDP_Loss_Up = GetLE<float>(in, 32);
    d.UDP_Loss_Down = GetLE<float>(in, 36);
    d.RoundTrip = GetLE<float>(in, 40);
    d.JitterUp = TJitterData::decode(in.subspan(44, TJitterData::kSize));
    d.JitterDown = TJitterData::decode(in.subspan(60, TJitterData::kSize));
    return d;
}

void TDBEntry::encode(ByteSpan out) const {
    PutLE(out, 0, RecSize);
    PutLE(out, 4, HostIndex);
    PutLE(out, 8, TimeStamp);
    PutLE(out, 16, ProtoAndQosPresent);
    PutLE(out, 17, ProtoIndex);
    PutLE(out, 18, QoSIndex);
    PutLE(out, 19, ResB);
    PutLE(out, 20, Reserved32);
    TPData.encode(out.subspan(24, TMinThroughputData::kSize));
    // TPData spans 24-99, so the UTC stamp at 100 ends the record at 108, which is kSize.
    PutLE(out, 100, TimeStampUTC);
}

TDBEntry TDBEntry::decodePartial(ConstByteSpan in) {
    // A longer input needs no copy: decode reads nothing past byte 108.
    if (in.size() >= kSize) return decode(in);
    // A shorter record is read as if zero-filled up to the full size.
    std::array<std::uint8_t, kSize> full{};
    // Example: a 60-byte record fills the bytes through UDP_Loss_Up (record bytes 56-59).
    // UDP_Loss_Down, RoundTrip, both jitters and TimeStampUTC therefore decode as 0.
    std::copy_n(in.begin(), in.size(), full.begin());
    return decode(full);
}

TDBEntry TDBEntry::decode(ConstByteSpan b) {
    TDBEntry e;
    e.RecSize = GetLE<std::int32_t>(b, 0);
    e.HostIndex = GetLE<std::int32_t>(b, 4);
    e.TimeStamp = GetLE<double>(b, 8);
    e.ProtoAndQosPresent = GetLE<std::uint8_t>(b, 16);
    e.ProtoIndex = GetLE<std::uint8_t>(b, 17);
    e.QoSIndex = GetLE<std::uint8_t>(b, 18);
    e.ResB = GetLE<std::uint8_t>(b, 19);
    e.Reserved32 = GetLE<std::int32_t>(b, 20);
    e.TPData = TMinThroughputData::decode(b.subspan(24, TMinThroughputData::kSize));
    e.TimeStampUTC = GetLE<double>(b, 100);
    return e;
}

bool IsEmptyResult(const TMinThroughputData& d) {
    return d.TCP_Upstream == 0 && d.TCP_Downstream == 0 && d.UDP_Upstream == 0 && d.UDP_Downstream == 0;
}

bool IsEmptyResult(const TThroughputData& d) {
    return d.TCP_Upstream == 0 && d.TCP_Downstream == 0 && d.UDP_Upstream == 0 && d.UDP_Downstream == 0;
}

bool MeasuredNothing(const TMinThroughputData& d) {
    // This differs from IsEmptyResult in that a zero-speed cycle with a round trip or a loss still
    // counts as a result. Jitter is not checked.
    return IsEmptyResult(d) && d.RoundTrip == 0 && d.UDP_Loss_Up == 0 && d.UDP_Loss_Down == 0;
}

bool MeasuredNothing(const TThroughputData& d) {
    return IsEmptyResult(d) && d.RoundTrip == 0 && d.UDP_Upstream_Loss == 0 && d.UDP_Downstream_Loss == 0;
}

}  // namespace kv

/*
 * Checks the wire layout of every protocol record against byte images written out by hand, and the
 * helpers around it: frame padding, the UDP request's trailing address text, the server version
 * cut, short-buffer errors, the compact statistics record and frame text trimming. GoldenCases
 * builds one record of each kind with distinctive values. Case wraps each record in an encoder and
 * a round-trip check. The first test runs every case through both.
 */
#include "common/protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kv {
namespace {

// Golden images written from the offset tables by hand: each row encodes a record with distinctive field
// values, compares every byte with the expected image and decodes the image back.
std::vector<std::uint8_t> Hex(const std::string& hex) {
    // Turns a text of two-digit hex pairs into bytes, so "01 02" gives {1, 2}. Blanks are allowed
    // only between pairs, and a digit that is not hex makes std::stoi throw.
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

struct GoldenCase {
    const char* name;
    // The buffer starts filled with 0xEE, so any byte that encode leaves unwritten shows up as a
    // mismatch against the expected image.
    std::function<std::vector<std::uint8_t>()> encode;  // record encoded into a buffer of its kSize
    std::string hex;
    std::function<bool(ConstByteSpan)> roundTrips;  // decode(image) == the encoded record
};

// Both lambdas capture the record by value, so each case stays valid after GoldenCases returns.
template <typename R>
GoldenCase Case(const char* name, R record, std::string hex) {
    return GoldenCase{name,
                      [record] {
                          std::vector<std::uint8_t> out(R::kSize, 0xEE);
                          record.encode(out);
                          return out;
                      },
                      std::move(hex), [record](ConstByteSpan in) { return R::decode(in) == record; }};
}

TJitterData Jitter(float a, float b, float c, float d) {
    return TJitterData{a, b, c, d};
}

std::vector<GoldenCase> GoldenCases() {
    TClientHello hello;
    hello.aCommand = cmdDataHello;
    hello.aGUID = 0x11223344;
    hello.aMagic = 0x0102030405060708ULL;
    hello.aQoSType = -2;
    hello.aMediaType = 2;

    TClientSendTCP tcp;
    tcp.aChunckSize = 8'750'000;  // 0x8583B0
    tcp.aLimitRateBitSec = 100;

    TClientSendUDP udp;
    udp.aPort = 40001;  // 0x9C41
    udp.aSize = 1300;   // 0x0514
    udp.aLimitRateBitSec = 0;

    TServerHello sh;
    sh.setVersion("1.0.0");

    TUDPReport ur;
    ur.Loss = 0.5;          // 3FE0000000000000
    ur.LastUDPSpeed = 100;  // 4059000000000000
    ur.aJitterData = Jitter(1, 2, 0.5f, -1);

    TTCPReport tr;
    tr.LastTCPSpeedAvg = 2;         // 4000000000000000
    tr.LastTCPSpeedToReport = 1.5;  // 3FF8000000000000

    TServerPongHeader pong;
    pong.aClientCount = 3;
    pong.aLocalTick = 0x0000010000000002LL;

    TClientStats stats;
    stats.aData.TCP_Upstream = 1;
    stats.aData.RoundTrip = 2;
    stats.aData.JitterDataDown.Method_Peak_To_Peak = 0.5f;

    TUDPPayloadHeader uh;
    uh.aGUID = 0xAABBCCDD;
    uh.aBatch = 7;
    uh.aSeqInBatch = 50;
    uh.aMicroSecOffset = 1;
    uh.aPurpose = PurposeThroughput;

    // These are used where the ClientStats floats are 0, 1 and 0.5. That image is the command and
    // flag bytes, seven floats with RoundTrip sixth, then eight jitter floats with the last one
    // 0.5: 2 + 28 + 32 = 62 bytes, which is kSize.
    const std::string z4 = "00000000 ", one = "0000803F ", half = "0000003F ";
    return {
        Case("ClientHello", hello, "0A 44332211 0807060504030201 FEFFFFFF 02"),
        Case("ClientSendTCP", tcp, "01 B083850000000000 6400000000000000"),
        Case("ClientSendUDP", udp, "02 419C0000 14050000 0000000000000000"),
        Case("ServerHello", sh, "06 08 01 01 312E302E30000000"),
        Case("UDPReport", ur, "05 000000000000E03F 0000000000005940 0000803F 00000040 0000003F 000080BF"),
        Case("TCPReport", tr, "09 0000000000000040 000000000000F83F"),
        Case("Pong", pong, "07 03000000 0200000000010000"),
        Case("ClientStats", stats,
             "0B 02 " + one + z4 + z4 + z4 + z4 + z4 + "00000040 " + z4 + z4 + z4 + z4 + z4 + z4 + z4 + half),
        Case("UDPPayloadHeader", uh, "DDCCBBAA 07000000 32000000 0000803F 01 000000"),
    };
}

// The size is asserted before the bytes are compared, so a record that writes too few or too many
// bytes stops its case there. The round trip decodes the hand-written image rather than the
// encoder's output.
TEST(ProtocolGolden, EveryRecordMatchesItsOffsetTable) {
    for (const auto& c : GoldenCases()) {
        SCOPED_TRACE(c.name);
        const auto expected = Hex(c.hex);
        const auto actual = c.encode();
        ASSERT_EQ(actual.size(), expected.size());
        EXPECT_EQ(actual, expected);
        EXPECT_TRUE(c.roundTrips(expected));
    }
}

// Shows the record is packed with no alignment padding. Each group is double, double, int32,
// double, so the first group's sum sits at 20 and the second's at 48. With natural alignment it
// would be at 56. The offsets then run on to Status at 144, the up jitter at 148 and the down
// jitter's last float at 176, ending at 180.
TEST(ProtocolGolden, ThroughputDataFieldsSitAtTheirOffsets) {
    TThroughputData d;
    d.TCP_Upstream = 1;
    d.TCP_Upstream_Ave_Count = 2;
    d.TCP_Downstream_Ave_Summ = 3;
    d.UDP_Upstream_Loss = 4;
    d.UDP_Downstream_Ave_Count = 5;
    d.UDP_Downstream_Loss = 6;
    d.RoundTrip = 7;
    d.LastUpdate = 8;
    d.Status = 9;
    d.JitterDataUp.Method_RFC3550 = 10;
    d.JitterDataDown.Method_Peak_To_Peak = 11;
    std::vector<std::uint8_t> image(TThroughputData::kSize);
    d.encode(image);

    auto f64 = [&](std::size_t at) { return GetLE<double>(image, at); };
    auto i32 = [&](std::size_t at) { return GetLE<std::int32_t>(image, at); };
    auto f32 = [&](std::size_t at) { return GetLE<float>(image, at); };
    EXPECT_EQ(f64(0), 1);
    EXPECT_EQ(i32(16), 2);
    EXPECT_EQ(f64(48), 3);
    EXPECT_EQ(f64(84), 4);
    EXPECT_EQ(i32(108), 5);
    EXPECT_EQ(f64(120), 6);
    EXPECT_EQ(f64(128), 7);
    EXPECT_EQ(f64(136), 8);
    EXPECT_EQ(i32(144), 9);
    EXPECT_EQ(f32(148), 10);
    EXPECT_EQ(f32(176), 11);
    EXPECT_EQ(TThroughputData::decode(image), d);
}

// Only the current values cross over. The averages have no slot in the short record, and a field
// left unset stays 0. The double 0.3 matching 0.3f shows the conversion is a plain narrowing to
// float.
TEST(Protocol, ShortRecordCarriesCurrentValuesAsSingles) {
    TThroughputData d;
    d.TCP_Upstream = 940.25;
    d.TCP_Upstream_Ave = 1;  // averages stay behind
    d.UDP_Downstream_Loss = 0.125;
    d.RoundTrip = 0.3;
    const auto s = d.toShort();
    EXPECT_EQ(s.TCP_Upstream, 940.25f);
    EXPECT_EQ(s.UDP_Downstream_Loss, 0.125f);
    EXPECT_EQ(s.RoundTrip, 0.3f);
    EXPECT_EQ(s.TCP_Downstream, 0.0f);
}

// Everything from kSize up to byte 63 must be zero.
TEST(Protocol, MakeFrameZeroPadsToSixtyFourBytes) {
    TTCPReport r;
    r.LastTCPSpeedAvg = 1;
    const Frame f = MakeFrame(r);
    EXPECT_EQ(f[0], cmdTCPReport);
    for (std::size_t i = TTCPReport::kSize; i < kFrameSize; ++i) EXPECT_EQ(f[i], 0) << i;
}

// 64 - 17 leaves 47 bytes, so the 60-byte text comes back cut to 47. A request with no text
// decodes its zero padding back to an empty string.
TEST(Protocol, UdpRequestCarriesAddressTextUpToTheFrameEnd) {
    TClientSendUDP r;
    r.aPort = 5;
    r.addressText = std::string(60, 'a');  // longer than the 47 bytes left in a frame
    const Frame f = MakeFrame(r);
    const auto back = TClientSendUDP::decode(f);
    EXPECT_EQ(back.aPort, 5);
    EXPECT_EQ(back.addressText, std::string(TClientSendUDP::kMaxAddressText, 'a'));

    TClientSendUDP bare;
    EXPECT_EQ(TClientSendUDP::decode(MakeFrame(bare)).addressText, "");
}

// Only the first 8 characters are kept, and an empty version reads back as empty.
TEST(Protocol, ServerVersionIsCutToEightBytes) {
    TServerHello h;
    h.setVersion("10.20.30-beta");
    EXPECT_EQ(h.version(), "10.20.30");
    h.setVersion("");
    EXPECT_EQ(h.version(), "");
}

// Decoding and encoding both throw std::length_error when the span is even one byte shorter than
// kSize.
TEST(Protocol, DecodingTooFewBytesIsAnError) {
    std::vector<std::uint8_t> shortBuffer(TClientHello::kSize - 1);
    EXPECT_THROW(TClientHello::decode(shortBuffer), std::length_error);
    std::vector<std::uint8_t> out(TTCPReport::kSize - 1);
    EXPECT_THROW(TTCPReport{}.encode(out), std::length_error);
}

// Zeros are embedded with an explicit length, since a literal alone would stop at the first zero.
// Escapes and tabs survive trimming because only zeros and blanks are trimmed. The 63-byte row
// fills the whole frame body.
TEST(FrameText, TrimsZerosAndBlanksButKeepsTheRawBytes) {
    struct Row {
        std::string body;
        std::string trimmed;
    };
    const Row rows[] = {
        {"  Too many cycles  ", "Too many cycles"},   {std::string("\0\0 limit\0", 9), "limit"}, {"", ""},
        {"\x1b[31mred\t", "\x1b[31mred\t"},  // control characters are the shower's business
        {std::string(63, 'x'), std::string(63, 'x')},
    };
    for (const auto& row : rows) {
        // The frame starts zeroed, so the bytes after the body are zero padding. The raw text
        // always spans 63 bytes, whatever the body's length.
        Frame f{};
        f[0] = cmdViolation;
        std::memcpy(f.data() + 1, row.body.data(), row.body.size());
        const auto t = DecodeFrameText(f);
        EXPECT_EQ(t.trimmed, row.trimmed);
        EXPECT_EQ(t.raw.size(), kFrameSize - 1);
        EXPECT_EQ(t.raw.compare(0, row.body.size(), row.body), 0);
    }
}

}  // namespace
}  // namespace kv

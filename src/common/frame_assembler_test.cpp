/*
 * Feeds three 64-byte frames to FrameAssembler, cut at many points, and checks that each comes out
 * whole and in order. It also checks that UploadHeader reads a length arriving in pieces and
 * rejects lengths below 8.
 */
#include "common/frame_assembler.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv {
namespace {

std::vector<std::uint8_t> ThreeFrames() {
    std::vector<std::uint8_t> stream;
    for (std::uint8_t command : {std::uint8_t{cmdPing}, std::uint8_t{cmdClientKeepAlive}, std::uint8_t{99}}) {
        Frame f = MakeCommandFrame(static_cast<TProtocolCommand>(command));
        f[63] = command;  // mark the frame's end so a misaligned cut would show
        stream.insert(stream.end(), f.begin(), f.end());
    }
    return stream;
}

TEST(FrameAssembler, ThreeFramesSplitAtEveryPositionComeOutWholeAndInOrder) {
    const auto stream = ThreeFrames();
    // cut1 runs over every position of the 192-byte stream, and cut2 runs from cut1 in steps of 7,
    // so pieces may be empty and one frame may span all three.
    for (std::size_t cut1 = 0; cut1 <= stream.size(); ++cut1) {
        for (std::size_t cut2 = cut1; cut2 <= stream.size(); cut2 += 7) {
            FrameAssembler a;
            std::vector<Frame> frames;
            auto feed = [&](std::size_t from, std::size_t to) {
                a.append(ConstByteSpan(stream).subspan(from, to - from));
                while (auto f = a.next()) frames.push_back(*f);
            };
            feed(0, cut1);
            feed(cut1, cut2);
            feed(cut2, stream.size());
            ASSERT_EQ(frames.size(), 3u) << cut1 << "/" << cut2;
            EXPECT_EQ(frames[0][0], cmdPing);
            EXPECT_EQ(frames[1][0], cmdClientKeepAlive);
            EXPECT_EQ(frames[2][0], 99);  // an unknown command is still consumed as a frame
            for (const auto& f : frames) EXPECT_EQ(f[63], f[0]);
            // A pending count of 0 means no byte of the 192 was left over or lost.
            EXPECT_EQ(a.pending(), 0u);
        }
    }
}

TEST(FrameAssembler, PartialFrameWaitsForTheRest) {
    const auto stream = ThreeFrames();
    FrameAssembler a;
    a.append(ConstByteSpan(stream).first(30));
    EXPECT_FALSE(a.next());
    EXPECT_EQ(a.pending(), 30u);
    // 30 plus 34 bytes is exactly one frame, so one comes out and nothing is left for a second.
    a.append(ConstByteSpan(stream).subspan(30, 34));
    EXPECT_TRUE(a.next());
    EXPECT_FALSE(a.next());
}

TEST(UploadHeader, LengthArrivingInPiecesIsReadOnce) {
    std::vector<std::uint8_t> stream(20, 0xAB);
    // The header is followed by 0xAB bytes, which must not be taken as part of it.
    PutLE<std::int64_t>(stream, 0, 1'000'008);
    UploadHeader h;
    EXPECT_EQ(h.feed(ConstByteSpan(stream).first(3)), 3u);
    EXPECT_FALSE(h.complete());
    EXPECT_EQ(h.feed(ConstByteSpan(stream).subspan(3)), 5u);  // takes only what the header lacks
    ASSERT_TRUE(h.complete());
    EXPECT_EQ(h.length(), 1'000'008);
    EXPECT_TRUE(h.valid());
    EXPECT_EQ(h.feed(ConstByteSpan(stream).subspan(8)), 0u);
}

TEST(UploadHeader, LengthBelowEightIsInvalid) {
    // 8 is the smallest valid length; 7, 0 and -1 must be refused.
    for (std::int64_t n : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{7}, std::int64_t{8}}) {
        std::vector<std::uint8_t> bytes(8);
        PutLE(bytes, 0, n);
        UploadHeader h;
        h.feed(bytes);
        EXPECT_EQ(h.valid(), n >= 8) << n;
    }
}

}  // namespace
}  // namespace kv

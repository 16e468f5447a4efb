#include "server/service/inter_msg.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <future>
#include <string>
#include <vector>

#include "common/date_time.h"

namespace kv {
namespace {

TEST(InterMsg, EncodesFieldsAtTheirOffsets) {
    TInterMsg msg;
    msg.aCommand = imClientAdded;
    msg.iParam1 = 0x0102030405060708;
    msg.dParam1 = 45000.5;
    msg.SetStr1("::1 \xC3\xA9");  // e-acute needs one UTF-16 unit
    const auto bytes = msg.ToBytes();
    ASSERT_EQ(bytes.size(), 8224u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1] | bytes[2] | bytes[3] | bytes[4] | bytes[5] | bytes[6] | bytes[7], 0);
    EXPECT_EQ(bytes[8], 0x08);
    EXPECT_EQ(bytes[15], 0x01);
    EXPECT_EQ(GetLE<double>(bytes, 24), 45000.5);
    const std::uint8_t text[] = {':', 0, ':', 0, '1', 0, ' ', 0, 0xE9, 0, 0, 0};
    for (std::size_t i = 0; i < sizeof text; ++i) EXPECT_EQ(bytes[32 + i], text[i]) << i;
    for (std::size_t i = 4128; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;

    const TInterMsg back = TInterMsg::FromBytes(bytes);
    EXPECT_EQ(back.aCommand, 1);
    EXPECT_EQ(back.iParam1, msg.iParam1);
    EXPECT_EQ(back.dParam1, 45000.5);
    EXPECT_EQ(back.Str1(), "::1 \xC3\xA9");
    EXPECT_TRUE(back.sParam2.empty());
}

TEST(InterMsg, LongTextIsCutTo2047Units) {
    TInterMsg msg;
    msg.SetStr1(std::string(3000, 'x'));
    EXPECT_EQ(msg.sParam1.size(), 2047u);
    const auto bytes = msg.ToBytes();
    EXPECT_EQ(GetLE<std::uint16_t>(bytes, 32 + 2 * 2046), u'x');
    EXPECT_EQ(GetLE<std::uint16_t>(bytes, 32 + 2 * 2047), 0);
    EXPECT_EQ(TInterMsg::FromBytes(bytes).sParam1.size(), 2047u);

    // A character outside the basic plane is never split at the cut.
    msg.SetStr1(std::string(2046, 'y') + "\xF0\x9F\x98\x80");
    EXPECT_EQ(msg.sParam1.size(), 2046u);
}

TEST(InterMsg, ReaderToleratesShortAndUnterminatedPayloads) {
    // A short payload leaves the rest zero.
    const std::uint8_t shortPayload[] = {3, 0, 0, 0};
    EXPECT_EQ(TInterMsg::FromBytes(shortPayload).aCommand, 3);
    EXPECT_TRUE(TInterMsg::FromBytes({}).sParam1.empty());

    // A text filling all 2,048 units without a terminator is read whole, not past its field.
    std::array<std::uint8_t, TInterMsg::kSize> bytes{};
    for (std::size_t i = 0; i < 2048; ++i) bytes[32 + 2 * i] = 'a';
    bytes[4128] = 'b';
    const TInterMsg msg = TInterMsg::FromBytes(bytes);
    EXPECT_EQ(msg.sParam1.size(), 2048u);
    EXPECT_EQ(msg.sParam2, u"b");
}

TEST(InterMsg, Utf8ConversionReplacesInvalidInput) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"abc", u"abc"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"\xC3", u"\uFFFD"},                      // truncated sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
}

TEST(InterMsg, LocalDateTimeCountsDaysFrom1899) {
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 2;
    local.tm_hour = 18;
    local.tm_isdst = -1;
    const auto t = std::chrono::system_clock::from_time_t(std::mktime(&local));
    EXPECT_NEAR(LocalDateTimeAt(t), 45293.75, 1e-9);  // 2024-01-02 18:00
    EXPECT_EQ(LocalTimeText(t), "18:00:00");
}

TEST(InterMsgSender, SendsOneDatagramPerMessage) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    {
        InterMsgSender sender(fds[0]);
        ASSERT_TRUE(sender.hasChannel());
        TInterMsg msg;
        msg.aCommand = imLogLine;
        msg.SetStr1("hello");
        EXPECT_TRUE(sender.send(msg));
        std::array<std::uint8_t, TInterMsg::kSize + 16> buf{};
        const ssize_t n = recv(fds[1], buf.data(), buf.size(), 0);
        ASSERT_EQ(n, static_cast<ssize_t>(TInterMsg::kSize));
        EXPECT_EQ(TInterMsg::FromBytes(std::span(buf.data(), TInterMsg::kSize)).Str1(), "hello");
    }
    close(fds[1]);
}

TInterMsg Line(const std::string& text) {
    TInterMsg msg;
    msg.aCommand = imLogLine;
    msg.SetStr1(text);
    return msg;
}

TInterMsg Row(InterMsgKind kind, std::int64_t number) {
    TInterMsg msg;
    msg.aCommand = kind;
    msg.iParam1 = number;
    return msg;
}

// What has arrived so far, without waiting.
std::vector<TInterMsg> ReadAll(int fd) {
    std::vector<TInterMsg> out;
    std::array<std::uint8_t, TInterMsg::kSize> buf{};
    for (int i = 0; i < 10'000; ++i) {
        const ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0) break;
        out.push_back(TInterMsg::FromBytes(std::span(buf.data(), static_cast<std::size_t>(n))));
    }
    return out;
}

// A window that stops reading costs the service's threads nothing: each send returns at once, the lines
// a full queue refuses are counted and reported in the first message that finds room again, and the
// client rows are held back and delivered in their order.
TEST(InterMsgSender, AReceiverThatStopsReadingCostsNoWaitAndLosesNoWord) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    InterMsgSender sender(fds[0]);
    int queued = 0;
    while (queued < 10'000 && sender.send(Line("queued"))) ++queued;
    ASSERT_LT(queued, 10'000);
    EXPECT_EQ(sender.lostLines(), 1);

    // A connection thread goes on posting while nobody reads: it must never wait for the channel (a
    // blocking send would take a time-out for each line).
    auto posting = std::async(std::launch::async, [&] {
        int refused = 0;
        for (int i = 0; i < 100; ++i) {
            const Status s = sender.send(Line("dropped " + std::to_string(i)));
            if (!s && s.error().code == EAGAIN) ++refused;
        }
        for (const auto& row : {Row(imClientAdded, 7), Row(imClientGone, 7), Row(imClientAdded, 8)})
            if (!sender.send(row)) ++refused;
        return refused;
    });
    ASSERT_EQ(posting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(posting.get(), 100);  // the rows were kept, not refused
    EXPECT_EQ(sender.lostLines(), 101);

    // The window reads again: what was queued, then with the next message the rows, then the count.
    EXPECT_EQ(ReadAll(fds[1]).size(), static_cast<std::size_t>(queued));
    ASSERT_TRUE(sender.send(Line("after")));
    const std::vector<TInterMsg> got = ReadAll(fds[1]);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].aCommand, imClientAdded);
    EXPECT_EQ(got[0].iParam1, 7);
    EXPECT_EQ(got[1].aCommand, imClientGone);
    EXPECT_EQ(got[1].iParam1, 7);
    EXPECT_EQ(got[2].iParam1, 8);
    EXPECT_EQ(got[3].aCommand, imLogLine);
    EXPECT_EQ(got[3].Str1(), "101 log lines were lost");
    EXPECT_EQ(got[4].Str1(), "after");
    EXPECT_EQ(sender.lostLines(), 0);
    close(fds[1]);
}

}  // namespace
}  // namespace kv

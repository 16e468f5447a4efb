/*
 * Checks ZeroCopyBlock::send over a real loopback TCP connection. The bytes that arrive must be
 * the block's own from the clipped offset. A closed peer must give -1 with EPIPE or ECONNRESET
 * rather than a SIGPIPE that ends the process, and a full non-blocking socket must give EAGAIN.
 * TcpPair builds the connection and Read gathers what arrives, so each case compares received
 * bytes with a slice of bytes().
 */
#include "common/zero_copy_block.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <numeric>
#include <vector>

#include "common/unique_fd.h"

namespace kv {
namespace {

// Bytes 1, 2, 3 and on, wrapping from 255 to 0 (bytes[255] is 0), so a slice taken from the wrong
// offset arrives as different values.
std::vector<std::uint8_t> Counting(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    return bytes;
}

// A connected TCP pair on loopback.
struct TcpPair {
    UniqueFd sender, receiver;
    // Any failing step returns early and leaves receiver empty, which every test checks before
    // sending. The zeroed address binds port 0, so the kernel picks a free port, which getsockname
    // writes back into a for connect.
    TcpPair() {
        UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(listener.get(), 1) != 0 ||
            ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        sender.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(sender.get(), reinterpret_cast<sockaddr*>(&a), len) != 0) return;
        receiver.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    // Returns fewer than n bytes when 10 seconds pass with nothing to read or the peer closes, so
    // a short send shows as a shorter vector in the comparison instead of a hang.
    std::vector<std::uint8_t> Read(std::size_t n) const {
        std::vector<std::uint8_t> got(n);
        std::size_t have = 0;
        while (have < n) {
            pollfd p{receiver.get(), POLLIN, 0};
            if (::poll(&p, 1, 10'000) != 1) break;
            const ssize_t r = ::recv(receiver.get(), got.data() + have, n - have, 0);
            if (r <= 0) break;
            have += static_cast<std::size_t>(r);
        }
        got.resize(have);
        return got;
    }
};

TEST(ZeroCopyBlock, SendsTheBlocksBytesFromTheOffsetClippedToTheBlock) {
    const ZeroCopyBlock block(Counting(100'000));
    EXPECT_TRUE(block.zeroCopy());  // memfd and sendfile serve TCP on every kernel this runs on
    struct Row {
        std::size_t offset, length, sent;
    };
    // Each row's sent is what clipping leaves. For offset 99'990 and length 50 that is min(50,
    // 100'000 - 99'990) = 10, and an offset at or past 100'000 clips to the end, so 0.
    const Row rows[] = {
        {0, 100'000, 100'000},  // the whole block
        {8, 5, 5},              // a little from inside
        {99'990, 50, 10},       // past the end: clipped
        {0, 1, 1},              // one byte
        {70'000, 0, 0},         // nothing
        {100'000, 10, 0},       // at the end
        {200'000, 10, 0},       // beyond it
    };
    TcpPair pair;
    ASSERT_TRUE(pair.receiver);
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.offset << "+" << r.length);
        std::size_t sent = 0;
        // send may return less than asked, so the loop moves the offset on and shrinks the length
        // by what went. The call after the loop must then return 0, since nothing of the clipped
        // range is left.
        while (sent < r.sent) {
            const ssize_t n = block.send(pair.sender.get(), r.offset + sent, r.length - sent);
            ASSERT_GT(n, 0);
            sent += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(block.send(pair.sender.get(), r.offset + sent, r.length - sent), 0);
        const auto bytes = block.bytes();
        // want is the same clipped slice taken from bytes(), so rows at or past the end expect an
        // empty vector.
        const std::vector<std::uint8_t> want(
            bytes.begin() + static_cast<std::ptrdiff_t>(std::min(r.offset, bytes.size())),
            bytes.begin() + static_cast<std::ptrdiff_t>(std::min(r.offset, bytes.size()) + r.sent));
        EXPECT_EQ(pair.Read(r.sent), want);
    }
}

// sendfile cannot be told MSG_NOSIGNAL: a broken connection must still fail as a send does, with no
// signal that ends the process, even where the process does not ignore SIGPIPE.
TEST(ZeroCopyBlock, ABrokenConnectionFailsWithoutASignal) {
    struct sigaction old {};
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // SIGPIPE is set to its default action, which ends the process, so the test dies if send lets
    // the signal through. The old action is put back at the end.
    ASSERT_EQ(::sigaction(SIGPIPE, &dfl, &old), 0);
    const ZeroCopyBlock block(Counting(4096));
    TcpPair pair;
    ASSERT_TRUE(pair.receiver);
    // With the receiving end closed, the first sends may still land in the buffers, hence up to
    // 100 tries until one returns -1.
    pair.receiver.reset();
    ssize_t n = 0;
    for (int i = 0; i < 100 && n >= 0; ++i) n = block.send(pair.sender.get(), 0, 4096);
    EXPECT_EQ(n, -1);
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
    ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(ZeroCopyBlock, AFullNonBlockingSocketSaysSoAsSendDoes) {
    const ZeroCopyBlock block(Counting(1 << 20));
    TcpPair pair;
    ASSERT_TRUE(pair.receiver);
    ::fcntl(pair.sender.get(), F_SETFL, ::fcntl(pair.sender.get(), F_GETFL) | O_NONBLOCK);
    ssize_t n = 0;
    for (int i = 0; i < 1000 && n >= 0; ++i) n = block.send(pair.sender.get(), 0, block.size());
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
}  // namespace kv

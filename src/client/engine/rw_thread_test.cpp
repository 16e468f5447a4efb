// The reader-writer thread against a loopback peer made of raw sockets.
#include "client/engine/rw_thread.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "common/ticks.h"
#include "common/transfer.h"
#include "support/poll_until.h"
#include "support/socket_facing.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(fd, 4), 0);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
    int accept(int ms = 5000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

// Reads exactly n bytes (bounded by a deadline); fewer when the peer stops.
std::vector<std::uint8_t> ReadN(int fd, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    std::size_t got = 0;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (got < n && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) != 1) continue;
        const ssize_t r = recv(fd, out.data() + got, n - got, 0);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

struct Events {
    std::mutex m;
    std::condition_variable cv;
    std::string local;
    bool connected = false, failed = false, disconnected = false;
    std::vector<TcpTiming> downloads;
    int keepAlives = 0;
    int overruns = 0;
    std::int64_t activityAtOverrun = -1;
    std::atomic<std::int64_t>* activity = nullptr;
    template <typename P>
    bool waitFor(P pred) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 10s, pred);
    }
    RwCallbacks callbacks() {
        RwCallbacks cb;
        cb.connected = [this](std::uint64_t, const std::string& l) {
            set([&] {
                connected = true;
                local = l;
            });
        };
        cb.connectFailed = [this](std::uint64_t, const std::string&) { set([&] { failed = true; }); };
        cb.disconnected = [this](std::uint64_t) { set([&] { disconnected = true; }); };
        cb.downloadDone = [this](std::uint64_t, const TcpTiming& t) { set([&] { downloads.push_back(t); }); };
        cb.keepAliveDue = [this](std::uint64_t) { set([&] { ++keepAlives; }); };
        cb.downloadOverrun = [this](std::uint64_t) {
            set([&] {
                ++overruns;
                activityAtOverrun = activity->load();
            });
        };
        return cb;
    }
    template <typename F>
    void set(F f) {
        std::lock_guard lock(m);
        f();
        cv.notify_all();
    }
};

class RWThreadTest : public ::testing::Test {
  protected:
    Listener listener;
    Events ev;
    std::atomic<std::int64_t> activity{0};
    std::unique_ptr<TRWThread> rw = [this] {
        ev.activity = &activity;
        return std::make_unique<TRWThread>(ev.callbacks(), &activity);
    }();
    int peer = -1;

    void connect() {
        Frame hello = MakeCommandFrame(cmdDataHello);
        rw->connect(1, "127.0.0.1", listener.port, false, 0, hello);
        peer = listener.accept();
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(ev.waitFor([&] { return ev.connected; }));
        EXPECT_EQ(ev.local, "127.0.0.1");
        EXPECT_EQ(ReadN(peer, 64)[0], cmdDataHello);
    }
    void TearDown() override {
        rw.reset();
        if (peer >= 0) close(peer);
    }
};

// Each block of an upload starts with that upload's length and goes on with the same filler, paced or
// not, one upload after another (the filler is sent from shared pages, the length from the thread).
TEST_F(RWThreadTest, UploadCarriesItsLengthAtEveryBlockStart) {
    connect();
    for (const std::int64_t rate : {0, 2000}) {
        for (const std::int64_t n : {std::int64_t{3'000'000}, std::int64_t{2'500'000}}) {
            SCOPED_TRACE(testing::Message() << rate << " Mbit/s, " << n << " bytes");
            rw->setRate(rate);
            rw->sendUpload(n);
            const auto bytes = ReadN(peer, n);
            ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), n);
            const std::int64_t block =
                rate ? std::min<std::int64_t>(GetChunkSizeForRate(rate), kUploadBlockBytes)
                     : kUploadBlockBytes;
            const auto first = bytes.begin() + 8;
            for (std::int64_t at = 0; at < n; at += block) {
                EXPECT_EQ(GetLE<std::int64_t>(bytes, static_cast<std::size_t>(at)), n) << at;
                const std::int64_t filler = std::min(block, n - at) - 8;
                EXPECT_TRUE(std::equal(first, first + filler, bytes.begin() + at + 8)) << at;
            }
        }
    }
    EXPECT_GT(activity.load(), 0);
}

// What an upload still has to write, which a report of it must wait for: more than a block while the
// peer reads none of it, nothing once it is all written.
TEST_F(RWThreadTest, UnsentBytesFollowTheUpload) {
    for (const std::int64_t rate : {0, 20'000}) {
        SCOPED_TRACE(rate);
        if (peer < 0) connect();
        rw->setRate(rate);
        constexpr std::int64_t n = 40'000'000;  // far more than the socket buffers hold
        rw->sendUpload(n);
        EXPECT_LE(rw->uploadBytesUnsent(), n);
        ASSERT_EQ(ReadN(peer, 1).size(), 1u);  // the thread is sending
        EXPECT_GT(rw->uploadBytesUnsent(), kUploadBlockBytes);
        ASSERT_EQ(static_cast<std::int64_t>(ReadN(peer, n - 1).size()), n - 1);
        EXPECT_TRUE(test::PollUntil([&] { return rw->uploadBytesUnsent() == 0; }, 5s, "the upload written"));
    }
}

TEST_F(RWThreadTest, PacedUploadSendsEverything) {
    connect();
    rw->setRate(2000);
    constexpr std::int64_t n = 3'000'000;
    rw->sendUpload(n);
    const auto bytes = ReadN(peer, n);
    ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), n);
    EXPECT_EQ(GetLE<std::int64_t>(bytes, 0), n);
}

// A paced piece (12,500 bytes at 100 Mbit/s) is smaller than a loopback segment: held back until the
// piece before it is acknowledged, the transfer's last one waited for the receiver's delayed
// acknowledgement (tens of milliseconds) and the figure read a few per cent low.
TEST_F(RWThreadTest, DataConnectionSendsEachPieceAsItIsWritten) {
    connect();
    const int own = test::FindSocketFacing(peer);
    ASSERT_GE(own, 0);
    EXPECT_TRUE(test::SendsEachWriteAtOnce(own));
}

TEST_F(RWThreadTest, DownloadIsCountedAndTimedInTwoParts) {
    connect();
    constexpr std::int64_t n = 4'000'000;
    rw->startDownload(n);
    std::vector<std::uint8_t> block(100'000, 0xAB);
    for (std::int64_t sent = 0; sent < n; sent += static_cast<std::int64_t>(block.size()))
        ASSERT_EQ(send(peer, block.data(), block.size(), MSG_NOSIGNAL), static_cast<ssize_t>(block.size()));
    ASSERT_TRUE(ev.waitFor([&] { return !ev.downloads.empty(); }));
    const TcpTiming t = ev.downloads[0];
    EXPECT_EQ(t.bytes, n);
    EXPECT_GT(t.markBytes, n / 5);
    EXPECT_LE(t.startTick, t.markTick);
    EXPECT_LE(t.markTick, t.endTick);
    EXPECT_GE(ev.keepAlives, 1);  // the first batch asks for one
}

// The thread reads nothing while it sends an upload. The first part of a download queues meanwhile: the
// clock starts at the read that takes it, and the part is not timed; the second part, sent once the
// first is read, is timed by its arrival.
TEST_F(RWThreadTest, DownloadBytesThatQueuedWhileTheThreadWasBusyAreNotTimed) {
    connect();
    constexpr std::int64_t kPart = 20'000;
    rw->startDownload(2 * kPart);
    rw->setRate(10);
    constexpr std::size_t kUpload = 100'000;  // 80 ms at 10 Mbit/s
    rw->sendUpload(kUpload);
    ASSERT_EQ(ReadN(peer, 1).size(), 1u);  // the thread is sending
    std::vector<std::uint8_t> part(kPart, 0xAB);
    ASSERT_EQ(send(peer, part.data(), part.size(), MSG_NOSIGNAL), kPart);
    ASSERT_EQ(ReadN(peer, kUpload - 1).size(), kUpload - 1);
    const int own = test::FindSocketFacing(peer);
    ASSERT_GE(own, 0);
    int queued = 1;
    for (int i = 0; i < 500 && queued != 0; ++i) {  // until the thread has read the first part
        if (ioctl(own, FIONREAD, &queued) != 0) break;
        if (queued != 0) std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(queued, 0);
    const std::int64_t secondSent = GetTimerTicks();
    ASSERT_EQ(send(peer, part.data(), part.size(), MSG_NOSIGNAL), kPart);
    ASSERT_TRUE(ev.waitFor([&] { return !ev.downloads.empty(); }));
    const TcpTiming t = ev.downloads[0];
    EXPECT_EQ(t.untimedBytes, kPart);
    EXPECT_LT(t.startTick, secondSent);
    EXPECT_GE(t.endTick, secondSent);
}

TEST_F(RWThreadTest, DownloadPastItsSizeIsReportedOnceAndNoLongerCounts) {
    connect();
    constexpr std::int64_t n = 1'000'000;
    rw->startDownload(n);
    std::vector<std::uint8_t> block(100'000, 0xAB);
    for (int i = 0; i < 30; ++i)  // three times the size, in the batches the kernel makes of it
        ASSERT_EQ(send(peer, block.data(), block.size(), MSG_NOSIGNAL), static_cast<ssize_t>(block.size()));
    ASSERT_TRUE(ev.waitFor([&] { return ev.overruns > 0; }));
    close(peer);  // everything sent before is read before the close is seen
    peer = -1;
    ASSERT_TRUE(ev.waitFor([&] { return ev.disconnected; }));
    std::lock_guard lock(ev.m);
    EXPECT_EQ(ev.overruns, 1);
    EXPECT_LE(ev.downloads.size(), 1u);                // done when a batch ended exactly at the size
    EXPECT_EQ(activity.load(), ev.activityAtOverrun);  // the surplus kept nothing alive
}

TEST_F(RWThreadTest, PeerCloseIsReported) {
    connect();
    close(peer);
    peer = -1;
    EXPECT_TRUE(ev.waitFor([&] { return ev.disconnected; }));
}

TEST_F(RWThreadTest, RefusedConnectIsReported) {
    std::uint16_t port = 0;
    {
        Listener gone;  // a port that nobody listens on once this closes
        port = gone.port;
    }
    rw->connect(2, "127.0.0.1", port, false, 0, Frame{});
    EXPECT_TRUE(ev.waitFor([&] { return ev.failed; }));
}

}  // namespace
}  // namespace kv

// Loopback download through the reader-writer thread (how fast a download is discarded) and the cost
// of counting one UDP download datagram.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "client/engine/rw_thread.h"
#include "client/engine/udp_receiver.h"

namespace kv {
namespace {

void BM_TcpDownloadDiscard(benchmark::State& state) {
    const std::int64_t chunk = state.range(0);
    // The listener binds with port zero, so the kernel picks a free port, which getsockname reads
    // back for connect.
    const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 1) != 0) {
        state.SkipWithError("no listening socket on loopback");
        close(lfd);
        return;
    }
    socklen_t len = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);

    std::mutex m;
    std::condition_variable cv;
    // done and up are written by callbacks on the reader-writer thread and read here, always under
    // m.
    int done = 0;
    bool up = false;
    RwCallbacks cb;
    cb.connected = [&](std::uint64_t, const std::string&) {
        std::lock_guard l(m);
        up = true;
        cv.notify_all();
    };
    cb.downloadDone = [&](std::uint64_t, const TcpTiming&) {
        std::lock_guard l(m);
        ++done;
        cv.notify_all();
    };
    std::atomic<std::int64_t> activity{0};
    TRWThread rw(cb, &activity);
    rw.connect(1, "127.0.0.1", ntohs(a.sin_port), false, 0, Frame{});
    const int peer = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    {
        std::unique_lock l(m);
        cv.wait_for(l, std::chrono::seconds(5), [&] { return up; });
    }
    // The peer reads what the reader-writer thread sends first on connecting before it starts
    // sending download bytes.
    std::vector<std::uint8_t> hello(64);
    recv(peer, hello.data(), hello.size(), MSG_WAITALL);
    std::vector<std::uint8_t> block(1 << 20, 0x5A);
    for (auto _ : state) {
        // The count is taken before the request, so the wait below ends only on this iteration's
        // completion.
        const int before = done;
        rw.startDownload(chunk);
        // The chunk goes out in pieces of at most 1 MiB of the same filled block. MSG_NOSIGNAL
        // makes a closed peer an error return rather than a signal, and the loop then stops.
        for (std::int64_t sent = 0; sent < chunk;) {
            const auto n = std::min<std::int64_t>(chunk - sent, static_cast<std::int64_t>(block.size()));
            const ssize_t r = send(peer, block.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL);
            if (r <= 0) break;
            sent += r;
        }
        std::unique_lock l(m);
        // The wait is bounded at 10 s, so a lost completion slows the run instead of hanging it.
        cv.wait_for(l, std::chrono::seconds(10), [&] { return done > before; });
    }
    state.SetBytesProcessed(state.iterations() * chunk);
    close(peer);
    close(lfd);
}
// Each iteration downloads 100,000,000 bytes. Real time is measured because the reading happens on
// another thread.
BENCHMARK(BM_TcpDownloadDiscard)->Arg(100'000'000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The header's GUID and batch are the same as the session and arm values given to the receiver.
// The sequence number rises from 50, so every datagram carries a new one.
void BM_UdpDatagramCount(benchmark::State& state) {
    UdpReceiver rx(nullptr, nullptr);
    rx.newSession(9);
    rx.arm(1);
    std::vector<std::uint8_t> d(1300);
    TUDPPayloadHeader h;
    h.aGUID = 9;
    h.aBatch = 1;
    h.aPurpose = PurposeThroughput;
    std::int32_t seq = 50;
    for (auto _ : state) {
        h.aSeqInBatch = seq++;
        h.encode(d);
        rx.handleDatagram(d, 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UdpDatagramCount);

}  // namespace
}  // namespace kv

// Loopback throughput of the serving core: TCP download and upload through one bound client, and the
// cost of encoding a channel message.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "common/protocol.h"
#include "common/unique_fd.h"
#include "server/service/service_module.h"

namespace kv {
namespace {

// Opens a blocking IPv4 TCP socket to the loopback address at the given port.
int Connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

bool SendAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE. A partial send advances the
        // pointer, and a zero or negative result gives false.
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool ReadFrame(int fd, Frame& frame) {
    std::size_t have = 0;
    // Reads until the fixed-size frame is full, since recv may return fewer bytes; gives false on
    // close or error.
    while (have < frame.size()) {
        const ssize_t r = ::recv(fd, frame.data() + have, frame.size() - have, 0);
        if (r <= 0) return false;
        have += static_cast<std::size_t>(r);
    }
    return true;
}

struct Bench {
    Bench() : sender(-1), log(sender, false) {
        ServerConfig config;
        config.port = 0;
        // Takes the first port from 42000 to 42099 for which OpenBoundSocket succeeds; the port
        // stays 0 if none does.
        for (std::uint16_t p = 42000; p < 42100 && config.port == 0; ++p) {
            if (OpenBoundSocket(AF_INET, SOCK_STREAM, p).ok()) config.port = p;
        }
        // Room for the one client the bench connects.
        config.clientLimit = 2;
        module = std::make_unique<TdmMain>(config, log);
        module->InitAll();
        TClientHello hello;
        hello.aGUID = 77;
        controlFd.reset(Connect(config.port));
        control = controlFd.get();
        SendAll(control, MakeFrame(hello).data(), kFrameSize);
        // The pause lets the control hello be handled before the data connection arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The same hello, its GUID kept, is sent on the data connection with the command changed
        // to cmdDataHello.
        hello.aCommand = cmdDataHello;
        dataFd.reset(Connect(config.port));
        data = dataFd.get();
        SendAll(data, MakeFrame(hello).data(), kFrameSize);
        Frame f;
        // Blocks until the server's first frame on the control connection.
        ReadFrame(control, f);  // server hello
    }
    ~Bench() {
        // The client's connections close before Stop tears the servers down.
        dataFd.reset();
        controlFd.reset();
        module->Stop();
    }
    // Declared before module, so the sender and the log the module refers to are destroyed after
    // it.
    InterMsgSender sender;
    ServiceLog log;
    std::unique_ptr<TdmMain> module;
    UniqueFd controlFd, dataFd;
    int control = -1, data = -1;
};

void BM_TcpDownload(benchmark::State& state) {
    Bench b;
    const auto bytes = static_cast<std::uint64_t>(state.range(0));
    std::vector<std::uint8_t> sink(1 << 20);
    for (auto _ : state) {
        TClientSendTCP req;
        // Each iteration asks for this many bytes and reads until that many have arrived or the
        // connection ends.
        req.aChunckSize = bytes;
        SendAll(b.control, MakeFrame(req).data(), kFrameSize);
        std::uint64_t got = 0;
        while (got < bytes) {
            const ssize_t r = ::recv(b.data, sink.data(), sink.size(), 0);
            if (r <= 0) break;
            got += static_cast<std::uint64_t>(r);
        }
    }
    // Counts the requested bytes even when a read ended the loop early.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TcpDownload)->Arg(100'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TcpUpload(benchmark::State& state) {
    Bench b;
    const auto bytes = static_cast<std::int64_t>(state.range(0));
    std::vector<std::uint8_t> chunk(1 << 20, 0x5A);
    for (auto _ : state) {
        // Writes the total length into the chunk's first eight bytes before each upload is sent.
        PutLE<std::int64_t>(chunk, 0, bytes);
        std::int64_t left = bytes;
        while (left > 0) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size())));
            if (!SendAll(b.data, chunk.data(), n)) break;
            left -= static_cast<std::int64_t>(n);
        }
        Frame f;
        do {
            if (!ReadFrame(b.control, f)) break;
        } while (f[0] != cmdTCPReport);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_TcpUpload)->Arg(100'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InterMsgEncode(benchmark::State& state) {
    TInterMsg msg;
    msg.aCommand = imLogLine;
    msg.SetStr1("Client connected from 2001:DB8:0:0:0:0:0:1.");
    // DoNotOptimize keeps the encoded bytes from being discarded as unused.
    for (auto _ : state) benchmark::DoNotOptimize(msg.ToBytes());
}
BENCHMARK(BM_InterMsgEncode);

}  // namespace
}  // namespace kv

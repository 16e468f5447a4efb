// TRWThread: the reader-writer thread of the data connection. It owns the POSIX socket from the
// connect to the close (no other thread closes it), sends uploads from the shared random block (from
// its pages, not copied), paced when a rate is set, and in read mode counts and times a download
// without copying it.
//
// Threads: the public members are called on the owner's (main) thread and only set atomics or post a
// command and wake the thread through an eventfd; they never block. The callbacks run on the reader-
// writer thread and must only queue work to the owner; each carries the generation of the connect
// request it belongs to, so the owner drops what belongs to a connection it has already closed.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "client/engine/transfer_records.h"
#include "common/protocol.h"
#include "common/read_batch.h"
#include "common/tcp_receive_clock.h"
#include "common/unique_fd.h"

namespace kv {

constexpr std::int32_t kUploadBlockBytes = 1'024'000;
constexpr int kDataConnectTimeoutMs = 10'000;
constexpr int kKeepAliveEveryMs = 2001;

struct RwCallbacks {
    std::function<void(std::uint64_t gen, const std::string& localAddress)> connected;
    std::function<void(std::uint64_t gen, const std::string& message)> connectFailed;
    std::function<void(std::uint64_t gen)> disconnected;  // the peer closed or the connection broke
    std::function<void(std::uint64_t gen, const TcpTiming& timing)> downloadDone;
    // More bytes arrived than the download asked for; once per download, nothing is counted after it.
    std::function<void(std::uint64_t gen)> downloadOverrun;
    std::function<void(std::uint64_t gen)> keepAliveDue;
};

class TRWThread {
  public:
    // Starts the thread. `activity` (monotonic ms) is refreshed after every block sent and every batch
    // received; it must outlive the thread.
    TRWThread(RwCallbacks callbacks, std::atomic<std::int64_t>* activity);
    ~TRWThread();  // closes the socket and joins
    TRWThread(const TRWThread&) = delete;
    TRWThread& operator=(const TRWThread&) = delete;

    // Opens a connection to address:port (numeric), marks it with the traffic class and sends `hello`
    // once connected. Any connection open before is closed first. Gives up after 10 s.
    void connect(std::uint64_t gen, const std::string& address, std::uint16_t port, bool ipv6,
                 std::int32_t qosCode, const Frame& hello);
    // Closes the connection (a running upload stops at its next block).
    void disconnect();

    void setRate(std::int64_t mbit) { FSendRateMbitsPerSec.store(mbit); }
    void sendUpload(std::int64_t bytes);  // FNeedToSendTCP
    // Bytes of the current upload not yet handed to the kernel (0 when none runs). It drops after each
    // send returns, so up to one send's worth may already be on its way.
    std::int64_t uploadBytesUnsent() const { return uploadLeft_.load(); }
    void startDownload(std::int64_t bytes);  // read mode on, counting from zero up to bytes
    void setReadMode(bool on) { FCanReadData.store(on); }

    bool finished() const { return finished_.load(); }

  private:
    struct ConnectRequest {
        std::uint64_t gen = 0;
        std::string address;
        std::uint16_t port = 0;
        bool ipv6 = false;
        std::int32_t qos = 0;
        Frame hello{};
    };

    void Execute();
    void wake();
    void takeCommands();
    void openSocket(const ConnectRequest& request);
    bool finishConnect();
    void closeSocket();
    void serveOnce();
    void readBatch();
    void countDownload(const StreamRead& read);
    bool sendAll(const std::uint8_t* data, std::size_t len);
    bool sendUploadBytes(std::size_t offset, std::size_t len);
    bool sendAllBy(std::size_t len, const std::function<ssize_t(std::size_t done)>& sendFrom);
    void SendChunk(std::int64_t n);
    void SendChunkPaced(std::int64_t n, std::int64_t rate);
    bool waitFor(short events, int timeoutMs);
    void touch();

    RwCallbacks cb_;
    std::atomic<std::int64_t>* activity_;
    UniqueFd wakeFd_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> woken_{false};  // set by wake(): a command may be posted

    std::mutex mutex_;  // guards the three pending commands below
    std::optional<ConnectRequest> pendingConnect_;
    bool pendingClose_ = false;
    std::optional<std::int64_t> pendingDownload_;

    std::atomic<std::int64_t> FNeedToSendTCP{0};
    std::atomic<bool> FCanReadData{false};
    std::atomic<std::int64_t> FSendRateMbitsPerSec{0};
    std::atomic<std::int64_t> uploadLeft_{0};

    // Thread-only state.
    // Taken as the thread starts: stopped by the owner's destructor or at the program's end.
    std::stop_token stop_;
    enum class Sock { None, Connecting, Connected } sockState_ = Sock::None;
    UniqueFd fd_;
    std::uint64_t gen_ = 0;
    Frame hello_{};
    std::int64_t connectDeadlineTick_ = 0;
    std::int64_t lastKeepAliveMs_ = 0;
    bool dlOverrun_ = false;
    TcpReceiveClock dlClock_{[this] { return OutOfOrderSegments(fd_.get()); }};
    std::array<std::uint8_t, 8> uploadHeader_{};  // the current upload's length, at each block's start
    ReceiveLowWater lowWater_;

    std::jthread thread_;
};

}  // namespace kv

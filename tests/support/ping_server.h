// A scripted server on its own thread for TCP-only test cycles, made to check a client's round trip
// against what the server's side of the wire saw: hellos, a report for each upload, each download sent,
// and every ping answered after kAnswerDelay. For each ping it keeps the kernel's arrival stamp of the
// ping and the ticks just before and just after the send of its pong (on loopback the pong reaches the
// client's socket inside that send, or soon after on a busy machine), so the client's round trip lies
// from `low` on and, unless the kernel delivered late, up to `high`.
//
// A hold can be set: its `before` runs once the pong is due and returns when the client is held (its
// event loop busy, its process stopped); its `after` runs once the pong is out and lets the client go.
// Header-only; links kv_common. Listens on 127.0.0.1 only; every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "common/protocol.h"
#include "common/receive_stamps.h"
#include "common/ticks.h"
#include "common/unique_fd.h"

namespace kv::test {

using namespace std::chrono_literals;

inline bool SendAllBytes(int fd, ConstByteSpan bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

struct PongHold {
    std::function<void()> before;  // returns once the client is held
    std::function<void()> after;   // the pong is out: let the client go (after kHold)
};

class PingServer {
  public:
    static constexpr auto kAnswerDelay = 5ms;
    static constexpr auto kHold = 50ms;
    struct Bracket {
        std::int64_t low = 0, high = 0;  // ticks from the ping's arrival to the pong's send start and end
        bool kernelStamp = false;
    };

    PingServer() {
        listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), len) == 0 &&
            ::listen(listener_.get(), 8) == 0 &&
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~PingServer() {
        stop_ = true;
        thread_.join();
    }
    PingServer(const PingServer&) = delete;
    PingServer& operator=(const PingServer&) = delete;

    std::uint16_t port() const { return port_; }
    void setHold(PongHold hold) {
        std::lock_guard lock(mutex_);
        hold_ = std::move(hold);
    }
    std::vector<Bracket> brackets() {
        std::lock_guard lock(mutex_);
        return brackets_;
    }
    bool stopping() const { return stop_; }

  private:
    // Accepts one connection; bounded by the stop flag.
    UniqueFd acceptOne() {
        for (int i = 0; i < 600 && !stop_; ++i) {
            pollfd p{listener_.get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            const int one = 1;
            ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            EnableReceiveStamps(fd.get());
            return fd;
        }
        return {};
    }

    // The next whole frame on fd and the arrival of its last byte; none on close or stop.
    std::optional<Frame> readFrame(int fd, StampedDatagram& last) {
        Frame f{};
        std::size_t have = 0;
        for (int i = 0; i < 6000 && !stop_ && have < kFrameSize; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            last = ReceiveStamped(fd, std::span(f.data() + have, kFrameSize - have), 0);
            if (last.size <= 0) return std::nullopt;
            have += static_cast<std::size_t>(last.size);
        }
        if (have < kFrameSize) return std::nullopt;
        return f;
    }

    bool sendControl(const Frame& f) {
        std::lock_guard lock(controlMutex_);
        return SendAllBytes(control_.get(), f);
    }

    void run() {
        StampedDatagram stamp;
        control_ = acceptOne();
        if (!control_ || !readFrame(control_.get(), stamp)) return;
        UniqueFd data = acceptOne();
        if (!data || !readFrame(data.get(), stamp)) return;
        if (!sendControl(MakeFrame(TServerHello{}))) return;
        std::thread uploads([this, fd = data.get()] { reportUploads(fd); });
        const std::vector<std::uint8_t> block(1 << 20, 0x5A);
        while (!stop_) {
            auto f = readFrame(control_.get(), stamp);
            if (!f) break;
            if ((*f)[0] == cmdRequestTCP) {
                bool sent = true;
                for (std::uint64_t left = TClientSendTCP::decode(*f).aChunckSize;
                     left > 0 && sent && !stop_;) {
                    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
                    sent = SendAllBytes(data.get(), ConstByteSpan(block.data(), n));
                    left -= n;
                }
                if (!sent) break;
            } else if ((*f)[0] == cmdPing && !answerPing(stamp)) {
                break;
            }
        }
        stop_ = true;
        uploads.join();
    }

    bool answerPing(const StampedDatagram& ping) {
        std::this_thread::sleep_for(kAnswerDelay);  // the server's known delay
        PongHold hold;
        {
            std::lock_guard lock(mutex_);
            hold = hold_;
        }
        if (hold.before) hold.before();
        TServerPongHeader pong;
        pong.aClientCount = 1;
        const std::int64_t before = GetTimerTicks();
        const bool sent = sendControl(MakeFrame(pong));
        const std::int64_t after = GetTimerTicks();
        {
            std::lock_guard lock(mutex_);
            brackets_.push_back({before - ping.arrivalTicks, after - ping.arrivalTicks, ping.kernelStamp});
        }
        if (hold.after) hold.after();
        return sent;
    }

    // Reads each upload on the data connection and reports it on the control connection.
    void reportUploads(int data) {
        std::vector<std::uint8_t> buf(1 << 16);
        std::int64_t left = -1;  // bytes of the upload still to come; -1 while its header is read
        std::vector<std::uint8_t> header;
        for (int i = 0; i < 1'000'000 && !stop_; ++i) {
            pollfd p{data, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = ::recv(data, buf.data(), buf.size(), 0);
            if (n <= 0) return;
            for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
                if (left < 0) {
                    while (header.size() < 8 && at < static_cast<std::size_t>(n)) header.push_back(buf[at++]);
                    if (header.size() < 8) break;
                    left = GetLE<std::int64_t>(header, 0) - 8;
                    header.clear();
                }
                const auto take = std::min<std::int64_t>(left, static_cast<std::int64_t>(n - at));
                left -= take;
                at += static_cast<std::size_t>(take);
                if (left > 0) break;
                left = -1;
                TTCPReport report;
                report.LastTCPSpeedAvg = report.LastTCPSpeedToReport = 100;
                if (!sendControl(MakeFrame(report))) return;
            }
        }
    }

    std::uint16_t port_ = 0;
    UniqueFd listener_, control_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_, controlMutex_;
    PongHold hold_;
    std::vector<Bracket> brackets_;
    std::thread thread_;
};

inline double TicksMs(std::int64_t ticks) {
    return static_cast<double>(ticks) / kTicksPerMs;
}

}  // namespace kv::test

// KorvelantClient in console mode against a scripted hostile server on loopback: a download that never
// stops, one that trickles along, reports full of NaN and out-of-range figures, a stream of frames outside
// their states, and a closing text full of terminal controls. The client must end or go on as its rules say,
// never hang, and print nothing a terminal would take as a command.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include "support/client_home.h"
#include "support/server_peer.h"

namespace kv::test {
namespace {

using Steady = std::chrono::steady_clock;

// Blocking helpers on a raw descriptor, each bounded by the server's stop flag and a deadline.
class Conn {
  public:
    Conn(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}
    ~Conn() {
        if (fd_ >= 0) ::close(fd_);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    bool readable(std::chrono::milliseconds within) {
        const auto until = Steady::now() + within;
        while (!stop_ && Steady::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }
    bool read(std::uint8_t* out, std::size_t n, std::chrono::milliseconds within = 20s) {
        for (std::size_t have = 0; have < n;) {
            if (!readable(within)) return false;
            const ssize_t r = ::recv(fd_, out + have, n - have, 0);
            if (r <= 0) return false;
            have += static_cast<std::size_t>(r);
        }
        return true;
    }
    // The next frame of one of these commands; others (keep-alives, results) are passed over.
    std::optional<Frame> frameOf(std::initializer_list<std::uint8_t> commands) {
        Frame f{};
        for (int i = 0; i < 1000 && read(f.data(), f.size()); ++i)
            for (auto c : commands)
                if (f[0] == c) return f;
        return std::nullopt;
    }
    bool send(const std::uint8_t* data, std::size_t n) {
        for (std::size_t done = 0; done < n && !stop_;) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t r = ::send(fd_, data + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (r <= 0) return false;
            done += static_cast<std::size_t>(r);
        }
        return !stop_;
    }
    bool send(const Frame& f) { return send(f.data(), f.size()); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // An upload: its length is in its first eight bytes.
    bool drainUpload() {
        std::uint8_t head[8];
        if (!read(head, sizeof head)) return false;
        std::int64_t left = GetLE<std::int64_t>(ConstByteSpan(head, 8), 0) - 8;
        std::vector<std::uint8_t> buf(1 << 20);
        while (left > 0) {
            if (!readable(20s)) return false;
            const ssize_t r =
                ::recv(fd_, buf.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 20)), 0);
            if (r <= 0) return false;
            left -= r;
        }
        return true;
    }

  private:
    int fd_;
    const std::atomic<bool>& stop_;
};

// One client's control and data connection, accepted in that order, hellos read, and the UDP socket
// on the same port.
struct Session {
    Conn& control;
    Conn& data;
    int udp;
    const std::atomic<bool>& stop;

    // The client's UDP upload has begun.
    bool uploadBurstArrived() {
        for (int i = 0; i < 400 && !stop; ++i) {
            pollfd p{udp, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }
    bool sendDownload(std::uint64_t bytes) {
        std::vector<std::uint8_t> block(1 << 20, 0x77);
        while (bytes > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, block.size()));
            if (!data.send(block.data(), n)) return false;
            bytes -= n;
        }
        return true;
    }
};

// A server that accepts one client and plays `script` with it; stops when the test ends.
class ScriptedServer {
  public:
    explicit ScriptedServer(std::function<void(Session&)> script) : port_(FreePort()) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage ss;
        const socklen_t len = LoopbackAddress("127.0.0.1", port_, ss);
        udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(listen_, 4) != 0 ||
            ::bind(udp_, reinterpret_cast<sockaddr*>(&ss), len) != 0)
            return;
        thread_ = std::thread([this, script = std::move(script)] {
            const int c = acceptOne();
            if (c < 0) return;
            Conn control(c, stop_);
            Frame hello{};
            if (!control.read(hello.data(), hello.size()) || hello[0] != cmdControlHello) return;
            const int d = acceptOne();
            if (d < 0) return;
            Conn data(d, stop_);
            if (!data.read(hello.data(), hello.size()) || hello[0] != cmdDataHello) return;
            TServerHello h;
            h.aServerProtoVer = kProtocolVersion;
            h.aCustomDSCPCapable = true;
            h.setVersion("6.6.6");
            if (!control.send(MakeFrame(h))) return;
            Session s{control, data, udp_, stop_};
            script(s);
            while (!stop_) std::this_thread::sleep_for(20ms);  // the client decides when it is over
        });
    }
    ~ScriptedServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listen_);
        ::close(udp_);
    }
    std::uint16_t port() const { return port_; }

  private:
    int acceptOne() {
        for (int i = 0; i < 400 && !stop_; ++i) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        return -1;
    }

    std::uint16_t port_;
    int listen_ = -1;
    int udp_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::map<std::string, std::string> ClientEnv(const TempDir& home, bool reconnect) {
    const std::string data = (home.path() / ".local/share").string();
    std::filesystem::create_directories(data + "/Korvelant");
    std::ofstream(data + "/Korvelant/client_opt.txt")
        << (reconnect ? R"({"reconn":true})" : R"({"reconn":false})");
    return {{"HOME", home.str()}, {"XDG_DATA_HOME", data}};
}

std::vector<std::string> Args(std::uint16_t port, int cycles) {
    return {"-c", "127.0.0.1", "-p", std::to_string(port), "-w", "-x", std::to_string(cycles)};
}

// Runs the console client (no reconnection) against the server and expects the silence rule to end its
// session, exit code 1; gives how long after `since` (steady ticks) it ended.
Steady::duration EndsByTimeout(const ScriptedServer& server,
                               const std::atomic<Steady::time_point::rep>& since,
                               std::chrono::seconds within) {
    TempDir home("kvhostile");
    ChildProcess client(BinDir() + "/KorvelantClient", Args(server.port(), 3), ClientEnv(home, false));
    const auto code = client.Wait(within);
    const auto took = Steady::now() - Steady::time_point(Steady::duration(since.load()));
    EXPECT_TRUE(code.has_value()) << Joined(client.Lines());
    EXPECT_EQ(code.value_or(-1), 1) << Joined(client.Lines());
    EXPECT_EQ(client.CountLines("Connection to server closed by timeout."), 1u) << Joined(client.Lines());
    return took;
}

TEST(HostileServer, DownloadThatNeverStopsEndsTheSession) {
    std::atomic<Steady::time_point::rep> requestedAt{0};
    ScriptedServer server([&](Session& s) {
        if (!s.data.drainUpload()) return;
        TTCPReport report;
        report.LastTCPSpeedAvg = report.LastTCPSpeedToReport = 1000;
        if (!s.control.send(MakeFrame(report))) return;
        if (!s.control.frameOf({cmdRequestTCP})) return;
        requestedAt = Steady::now().time_since_epoch().count();
        std::vector<std::uint8_t> block(1 << 20, 0x77);
        for (int i = 0; i < 100'000 && s.data.send(block.data(), block.size()); ++i) {
        }
    });
    TempDir home("kvhostile");
    ChildProcess client(BinDir() + "/KorvelantClient", Args(server.port(), 3), ClientEnv(home, false));
    const auto code = client.Wait(60s);
    ASSERT_TRUE(code.has_value()) << Joined(client.Lines());
    const auto took = Steady::now() - Steady::time_point(Steady::duration(requestedAt.load()));
    EXPECT_EQ(*code, 1) << Joined(client.Lines());
    EXPECT_EQ(client.CountLines("Error: The server sent more data than requested."), 1u)
        << Joined(client.Lines());
    // Well before the 13 s of silence that used to be the only way out (and never came).
    EXPECT_LT(took, 10s);
    std::printf("overrun: the client ended %lld ms after asking for the download\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST(HostileServer, TrickledDownloadEndsTheSessionAtItsDeadline) {
    std::atomic<Steady::time_point::rep> requestedAt{0};
    std::atomic<std::int64_t> trickled{0};
    ScriptedServer server([&](Session& s) {
        if (!s.data.drainUpload()) return;
        TTCPReport report;
        report.LastTCPSpeedAvg = report.LastTCPSpeedToReport = 100'000;
        if (!s.control.send(MakeFrame(report))) return;
        if (!s.control.frameOf({cmdRequestTCP})) return;
        requestedAt = Steady::now().time_since_epoch().count();
        // 4 KiB/s in four pieces a second: every piece renews the silence rule, none ends the download.
        std::vector<std::uint8_t> piece(1024, 0x77);
        for (int i = 0; i < 4 * 120 && s.data.send(piece.data(), piece.size()); ++i) {
            trickled += static_cast<std::int64_t>(piece.size());
            std::this_thread::sleep_for(250ms);
        }
    });
    // The download of 100 MB, after an upload reported at 100,000 Mbit/s, should take 8 ms (80 ms if the
    // path were ten times slower downwards): ten times that is under the 13 s floor, so the session ends
    // then. Before, it never did.
    const auto took = EndsByTimeout(server, requestedAt, 90s);
    EXPECT_GT(trickled.load(), 0);
    std::printf("trickle: the client ended %lld ms after asking for the download, %lld bytes in\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                static_cast<long long>(trickled.load()));
}

// The data connection goes at once while the control connection stays and the server keeps it busy
// with keep-alives: the session ends as the silence rule ends one. Before, it waited for ever.
TEST(HostileServer, DataConnectionGoneWhileControlStaysEndsTheSession) {
    std::atomic<Steady::time_point::rep> closedAt{0};
    ScriptedServer server([&](Session& s) {
        s.data.close();
        closedAt = Steady::now().time_since_epoch().count();
        for (int i = 0; i < 240 && s.control.send(MakeCommandFrame(cmdServerKeepAlive)); ++i)
            std::this_thread::sleep_for(500ms);
    });
    const auto took = EndsByTimeout(server, closedAt, 60s);
    EXPECT_GT(took, 12s);
    std::printf("half open: the client ended %lld ms after the data connection went\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST(HostileServer, UnsoundFiguresAndControlTextsNeverReachTheOutput) {
    ScriptedServer server([&](Session& s) {
        if (!s.data.drainUpload()) return;
        // A stream of hellos and reports the client did not wait for comes first.
        TServerHello hello;
        hello.aServerProtoVer = 7;
        TTCPReport report;
        report.LastTCPSpeedAvg = 100;
        report.LastTCPSpeedToReport = std::numeric_limits<double>::quiet_NaN();
        if (!s.control.send(MakeFrame(report))) return;
        for (int i = 0; i < 20; ++i)
            if (!s.control.send(MakeFrame(hello)) || !s.control.send(MakeFrame(report))) return;
        const auto request = s.control.frameOf({cmdRequestTCP});
        if (!request) return;
        if (!s.sendDownload(TClientSendTCP::decode(*request).aChunckSize) || !s.uploadBurstArrived()) return;
        TUDPReport udp;
        udp.Loss = 7;
        udp.LastUDPSpeed = -5;
        if (!s.control.send(MakeFrame(udp))) return;
        if (!s.control.frameOf({cmdRequestUDP})) return;
        Frame closing{};
        closing[0] = cmdViolation;
        const std::string text =
            "bad\x1b[2J\xc2\x9b"
            "31m\x9b\xff\xc3 client \x07";
        std::copy(text.begin(), text.end(), closing.begin() + 1);
        s.control.send(closing);
    });
    TempDir home("kvhostile");
    ChildProcess client(BinDir() + "/KorvelantClient", Args(server.port(), 3), ClientEnv(home, false));
    const auto code = client.Wait(60s);
    ASSERT_TRUE(code.has_value()) << Joined(client.Lines());
    EXPECT_EQ(*code, 1) << Joined(client.Lines());
    EXPECT_EQ(client.CountLines("Error: bad[2J31m client"), 1u) << Joined(client.Lines());
    EXPECT_EQ(client.CountLines("TCP upload report holds invalid figures"), 1u) << Joined(client.Lines());
    EXPECT_EQ(client.CountLines("UDP upload report holds invalid figures"), 1u) << Joined(client.Lines());
    EXPECT_EQ(client.CountLines("protocol versions"), 0u) << Joined(client.Lines());
    for (const auto& line : client.Lines())
        for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c != 0x7F && c != 0x9B) << line;
}

}  // namespace
}  // namespace kv::test

// The real KorvelantServer service instance on a free loopback port, and a scripted test client that
// speaks the protocol frame by frame over raw sockets. Header-only; links kv_common for the records.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/protocol.h"
#include "support/child_process.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace kv::test {

// Where the programs are built: KV_BIN_DIR, else the bin folder beside this test's own folder.
inline std::string BinDir() {
    const char* dir = std::getenv("KV_BIN_DIR");
    if (dir != nullptr && *dir != '\0') return dir;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : (self.parent_path().parent_path() / "bin").string();
}

struct ServerOptions {
    int clientLimit = 4;
    bool debug = true;
    std::uint16_t port = 0;  // 0: a free one
    std::map<std::string, std::string> env;
    std::vector<int> inherit;
    bool waitListening = true;
    // A program the server is started through, with its arguments (prlimit and its limits).
    std::vector<std::string> launcher;
};

inline ServerOptions WithLimit(int clientLimit, bool debug = true) {
    ServerOptions o;
    o.clientLimit = clientLimit;
    o.debug = debug;
    return o;
}

class ServerProcess {
  public:
    // With a port of its own choosing, a start that finds the port taken after all (by a process outside
    // the tests) is made again on another one.
    explicit ServerProcess(ServerOptions options = {}) {
        options.env["HOME"] = home_.str();
        options.env["XDG_DATA_HOME"] = (home_.path() / ".local/share").string();
        const bool ownPort = options.port == 0 && options.waitListening;
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = options.port ? options.port : FreePort();
            std::vector<std::string> args{std::to_string(port_), "service"};
            if (options.debug) args.push_back("debug");
            args.push_back("maxcli" + std::to_string(options.clientLimit));
            process_.reset();
            std::string program = BinDir() + "/KorvelantServer";
            if (!options.launcher.empty()) {
                args.insert(args.begin(), program);
                args.insert(args.begin(), options.launcher.begin() + 1, options.launcher.end());
                program = options.launcher.front();
            }
            process_ = std::make_unique<ChildProcess>(program, args, options.env, options.inherit);
            if (!options.waitListening) return;
            const auto line = process_->WaitForAnyLine({"Listening on port", "Cannot start listening"}, 30s);
            listening_ = line && line->find("Listening on port") != std::string::npos;
            if (listening_ || !ownPort || !line) return;
        }
    }

    std::uint16_t port() const { return port_; }
    bool listening() const { return listening_; }
    ChildProcess& process() { return *process_; }

  private:
    TempDir home_{"kvserver"};
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
    bool listening_ = false;
};

inline std::vector<std::uint8_t> FrameBytes(const Frame& frame) {
    return {frame.begin(), frame.end()};
}

inline Frame HelloFrame(std::uint8_t command, std::uint32_t id, std::uint64_t magic = kProtocolMagic) {
    TClientHello hello;
    hello.aCommand = command;
    hello.aGUID = id;
    hello.aMagic = magic;
    return MakeFrame(hello);
}

// A UDP upload datagram of `size` bytes (at least its header) as a client's burst sends it. Probes carry
// the offsets of a real burst (5 ms apart); load datagrams all carry one offset, so the receiver reads no
// pace from them and counts nothing as sent after the last that arrived (tests send them far faster than
// a real burst).
inline std::vector<std::uint8_t> UploadDatagram(std::uint32_t id, std::int32_t batch, std::int32_t seq,
                                                std::uint8_t purpose, std::size_t size) {
    std::vector<std::uint8_t> d(std::max(size, TUDPPayloadHeader::kSize), 0);
    TUDPPayloadHeader h;
    h.aGUID = id;
    h.aBatch = batch;
    h.aSeqInBatch = seq;
    h.aPurpose = purpose;
    h.aMicroSecOffset = seq < 50 ? static_cast<float>(seq) * 5000.0f : 250'000.0f;
    h.encode(ByteSpan(d.data(), TUDPPayloadHeader::kSize));
    return d;
}

// One scripted client: control and data connection to the server.
class TestClient {
  public:
    TestClient(std::string host, std::uint16_t port, std::uint32_t id)
        : host_(std::move(host)), port_(port), id_(id) {}

    const std::string& host() const { return host_; }
    std::uint32_t id() const { return id_; }
    TcpPeer control;
    TcpPeer data;

    // Both hellos; true when the server hello arrives on the control connection.
    bool Handshake() {
        if (!control.Connect(host_, port_) || !control.Send(FrameBytes(HelloFrame(cmdControlHello, id_))))
            return false;
        // As the real client does: the data hello can only bind once the control hello has been handled.
        // On a loaded machine that can take longer than the client's 200 ms; a data hello that came too
        // early is closed by the server, so it is sent again on a new connection (a bounded number of times).
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::this_thread::sleep_for(200ms);
            if (!data.Connect(host_, port_) || !data.Send(FrameBytes(HelloFrame(cmdDataHello, id_))))
                return false;
            if (auto hello = control.ReceiveFrameOf(cmdServerHello, 1500ms)) {
                serverHello = TServerHello::decode(*hello);
                return true;
            }
            if (!data.WaitClosed(100ms)) break;  // bound but slow: wait for the hello below
        }
        auto hello = control.ReceiveFrameOf(cmdServerHello, 5s);
        if (!hello) return false;
        serverHello = TServerHello::decode(*hello);
        return true;
    }

    // An upload of `total` bytes (header included); the TCP report that answers it.
    std::optional<TTCPReport> Upload(std::int64_t total) {
        std::vector<std::uint8_t> chunk(1 << 20, 0x5A);
        PutLE<std::int64_t>(chunk, 0, total);
        std::int64_t left = total;
        while (left > 0) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size())));
            if (!data.Send(std::span(chunk.data(), n))) return std::nullopt;
            left -= static_cast<std::int64_t>(n);
            if (left < total) std::fill_n(chunk.begin(), 8, 0x5A);
        }
        auto frame = control.ReceiveFrameOf(cmdTCPReport, 10s);
        if (!frame) return std::nullopt;
        return TTCPReport::decode(*frame);
    }

    bool RequestDownload(std::uint64_t bytes, std::uint64_t rate = 0) {
        TClientSendTCP req;
        req.aChunckSize = bytes;
        req.aLimitRateBitSec = rate;
        return control.Send(FrameBytes(MakeFrame(req)));
    }

    bool RequestUDP(std::int32_t port, std::int32_t size, std::uint64_t rate) {
        TClientSendUDP req;
        req.aPort = port;
        req.aSize = size;
        req.aLimitRateBitSec = rate;
        return control.Send(FrameBytes(MakeFrame(req)));
    }

    std::optional<TServerPongHeader> Ping() {
        if (!control.Send(FrameBytes(MakeCommandFrame(cmdPing)))) return std::nullopt;
        auto frame = control.ReceiveFrameOf(cmdPong, 5s);
        if (!frame) return std::nullopt;
        return TServerPongHeader::decode(*frame);
    }

    TServerHello serverHello;

  private:
    std::string host_;
    std::uint16_t port_;
    std::uint32_t id_;
};

}  // namespace kv::test

// One test client of the server: the state its control and data connections share, the handling of
// its requests and the server side of each measurement. Held by shared_ptr from its contexts, the
// finished-client list, UDP report threads and download bursts.
//
// Threads: control frames and pings on the control connection's thread; uploads and downloads on the
// data connection's thread; UDP datagrams on a UDP listener thread; the UDP report on its own helper
// thread (ServerEnv::helpers); UDP downloads on TUDPThread bursts. Frames for the control connection
// made on other threads are queued on its context. Every handler asks IsClientDetached first: once one of
// the client's connections is gone, the client is never served again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "common/frame_assembler.h"
#include "common/protocol.h"
#include "common/read_batch.h"
#include "common/socket_utils.h"
#include "common/tcp_receive_clock.h"
#include "common/transfer.h"
#include "common/udp_burst_tally.h"
#include "server/service/korva_context.h"
#include "server/service/server_env.h"
#include "server/service/udp_burst_gate.h"

namespace kv {

// One test datagram of a run that a UDP reader hands on together: the fields of its header the burst
// rules weigh, its kernel arrival stamp and its length.
struct UdpArrival {
    std::int32_t batch = 0;
    std::int32_t seq = 0;
    std::uint8_t purpose = 0;
    float senderMicroSec = 0;
    std::int64_t arrivalTicks = 0;
    std::int64_t length = 0;
};

struct TCliStats {
    std::atomic<std::uint64_t> RX_TCP{0}, TX_TCP{0}, RX_UDP{0}, TX_UDP{0};
};

// The data connection's next read during an upload: the header bytes still missing (read into memory)
// or the body bytes still due (discarded in the kernel).
struct UploadReadPlan {
    std::size_t headerBytes = 0;
    std::int64_t bodyBytes = 0;
    std::int64_t batchBytes = 1;  // what to let gather before the next read (ReadBatchTarget)
};

class TServerClient : public std::enable_shared_from_this<TServerClient> {
  public:
    TServerClient(ServerEnv& env, std::uint32_t id, bool ipv6);
    ~TServerClient();

    std::uint32_t FUniqueClientID() const { return id_; }
    bool FModeIPv6() const { return ipv6_; }
    std::int32_t FQoS() const { return qos_; }

    // ---- binding (handshake and context destruction) ----
    void AssignControlContext(std::shared_ptr<TKorvaContext> ctx, std::int32_t qos, std::uint8_t mediaType);
    // Binds the data connection unless one is bound already or the client is detached; sends the server
    // hello. False when refused.
    bool AssignDataContext(std::shared_ptr<TKorvaContext> ctx);
    // No slot is free for the client whose data hello just came: frame 8 goes out on its control
    // connection, which closes at `closeAtMs`, and no data connection binds it any more.
    void RefuseBusy(std::int64_t closeAtMs);
    bool refusedBusy() const { return refusedBusy_.load(); }
    // Detaches the client: sets FAbortAll, unbinds both connections and shuts the one that is not `gone`.
    // Returns how many were bound before.
    int DetachAll(const TKorvaContext* gone);
    bool IsClientDetached() const;
    bool Names(const TKorvaContext* ctx) const;
    bool HasDataContext() const;
    const std::optional<IPAddress>& peerAddress() const { return peer_; }
    const std::string& FClientIP() const { return clientIP_; }

    // ---- requests (control connection's thread) ----
    void ControlSocketArrival(ConstByteSpan bytes);
    void ProcessServerControlMessage(const Frame& frame);

    // ---- upload (data connection's thread) ----
    UploadReadPlan NextUploadRead() const;
    // `bytes` holds the header bytes read (empty for discarded body bytes); `count` all bytes taken;
    // `read` the read's stamps, which time the upload. False when the upload header is malformed: the
    // data connection must be closed.
    bool DataSocketArrival(ConstByteSpan bytes, std::int64_t count, const StreamRead& read);

    // ---- download (data connection's thread) ----
    // Sends n bytes, paced to `rate` Mbit/s where it is above 0.
    void RunTCPDownload(TKorvaContext& data, std::int64_t n, std::int64_t rate);

    // ---- UDP upload (listener thread) ----
    // `from`: the datagram's source address and port; only the source that opened a burst counts in it.
    void UDPDataArrival(std::int32_t batch, std::int32_t seq, std::uint8_t purpose, std::int64_t arrivalTicks,
                        std::int64_t length, float senderMicroSec, const UdpSource& from);
    // A run of datagrams from one source, in their order of arrival, weighed under one lock: each counts
    // exactly as it would on its own.
    void UDPDataArrivals(std::span<const UdpArrival> run, const UdpSource& from);

    // ---- state read by the connection loop and the context destruction ----
    std::atomic<std::int64_t> FLastActivity{0};
    // While only the control connection is bound: when it closes unless its data hello has bound (3 s
    // after the control hello, or soon after a refusal for want of a slot).
    std::atomic<std::int64_t> dataDueMs{0};
    // The client holds one of the server's slots (taken when its data hello bound); released once.
    std::atomic<bool> holdsSlot{false};
    std::atomic<bool> FTimedOut{false};
    std::atomic<double> FConnAt{0};
    // 0 until the server hello counts the client as active, 1 while it counts, 2 once a connection of it
    // is gone. Both sides move it with one atomic step, so a close racing the hello never leaves the
    // active count too high.
    std::atomic<int> activeState{0};
    int FDestroyedContextCount = 0;  // under the finished-client list's lock
    TCliStats FCliStats;

  private:
    void SendServerHello();
    void QueueControlFrame(const Frame& frame);
    void Debug(const std::string& text) const;
    void StartUDPDownload(const TClientSendUDP& request);
    void AnswerPing();
    void SendTCPReport();
    // The data socket's count of out-of-order segments (-1 when unknown).
    std::int64_t DataOutOfOrder() const;
    void SendUDPReport();
    // Waits out the burst's measuring window and closes it; its report, none when the client left.
    std::optional<TUDPReport> CloseUDPBurst();
    std::int32_t DefaultUDPPacketSize() const;
    std::shared_ptr<TKorvaContext> controlContext() const;
    std::shared_ptr<TKorvaContext> dataContext() const;

    ServerEnv& env_;
    const std::uint32_t id_;
    const bool ipv6_;

    mutable std::mutex bindMutex_;
    std::shared_ptr<TKorvaContext> control_;
    std::shared_ptr<TKorvaContext> data_;
    std::atomic<bool> FAbortAll{false};
    std::atomic<bool> refusedBusy_{false};
    std::optional<IPAddress> peer_;  // control connection's peer; set once before the client is shared
    std::string clientIP_;           // lower case, no scope suffix
    std::string clientIPRaw_;
    std::int32_t qos_ = 0;  // traffic class code of the control hello
    std::uint8_t FClientMediaType = 0;

    // control connection's thread
    FrameAssembler FControlSocketBuffer;
    std::int32_t FCurrentBatchTx = 0;
    std::int32_t FCycleCount = 0;
    std::int32_t FPingCount = 0;
    TThroughputDataShort FLastClientStats;
    std::stop_source udpTxStop_;  // of every UDP download burst of this client
    std::shared_ptr<std::atomic<bool>> udpTxBusy_ = std::make_shared<std::atomic<bool>>(false);
    std::optional<std::int64_t> lastBurstMs_;  // when the last UDP download burst was started

    // data connection's thread
    UploadHeader header_;
    std::size_t headerFed_ = 0;
    TcpReceiveClock uploadClock_{[this] { return DataOutOfOrder(); }};
    std::int64_t FSentLastKeepAlive = 0;

    // UDP upload: listener thread and report thread, under udpMutex_
    mutable std::mutex udpMutex_;
    UdpBurstGate udpGate_;  // the open burst (its number and source) and the last one reported
    UdpBurstTally udpTally_;
    std::int64_t FTimerStart = 0;
    TJitterData FLastJitter;
    std::atomic<bool> FIgnoreUDP{false};
    bool udpReportStarted_ = false;  // the open burst's report thread was started
    std::atomic<bool> reportRunning_{false};
    std::atomic<double> FLastUDPSpeedUp{0};
};

}  // namespace kv

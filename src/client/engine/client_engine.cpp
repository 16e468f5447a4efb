/*
 * Runs the client's connections for CycleMachine. Impl implements CycleHost: it turns the
 * machine's requests into socket, thread and timer work, and its reports into signals of
 * TClientEventHandler, whose public methods forward to the machine. A QTcpSocket makes the control
 * connection, which is then handed to ControlLink. 200 ms after the hello, TRWThread opens the
 * data connection, while UdpReceiver and the burst threads carry UDP. Worker threads report
 * through post(), which runs the handler on the main thread only if gen_ still equals the
 * generation they were given; every open or close bumps gen_, so results from an earlier
 * connection are dropped.
 */
#include "client/engine/client_engine.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>

#include <QHostAddress>
#include <QSignalBlocker>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <stop_token>

#include "client/engine/control_link.h"
#include "client/engine/cycle_machine.h"
#include "client/engine/live_stats_memory.h"
#include "client/engine/rw_thread.h"
#include "client/engine/status_events.h"
#include "client/engine/udp_receiver.h"
#include "common/socket_utils.h"
#include "common/system_info.h"
#include "common/udp_sender.h"

namespace kv {

namespace {

// In order, all in ms: the machine's main tick, the UDP tick, the give-up time for the control
// connect, the delay from the control hello to the data connect, and the delay before
// quitRequested.
constexpr int kMainTickMs = 100;
constexpr int kUdpTimerMs = 20;
constexpr int kControlConnectTimeoutMs = 10'000;
constexpr int kDataConnectDelayMs = 200;
constexpr int kQuitDelayMs = 100;

std::uint32_t DrawSessionId(std::uint32_t previous) {
    for (int i = 0; i < 64; ++i) {
        std::uint32_t id = 0;
        // Up to 64 draws; an accepted ID is neither 0 nor the previous one.
        if (getrandom(&id, sizeof(id), 0) == sizeof(id) && id != 0 && id != previous) return id;
    }
    // The fallback counts on and skips 0, so a previous 0xFFFFFFFF gives 1.
    return previous + 1 != 0 ? previous + 1 : 1;  // getrandom never fails this often
}

}  // namespace

enum class DataState { Disconnected, Connecting, Connected };

// The link's callbacks pass each control frame, with its arrival stamp, to onControlFrame and
// report a closed link through updateConnected.
struct TClientEventHandler::Impl final : CycleHost {
    Impl(TClientEventHandler* owner, TickClock clock)
        : q(owner),
          machine(*this, std::move(clock)),
          link(ControlLink::Callbacks{
              [this](const Frame& frame, std::int64_t arrival) { onControlFrame(frame, arrival); },
              [this] { updateConnected(); }}) {
        mainTimer.setInterval(kMainTickMs);
        udpTimer.setInterval(kUdpTimerMs);
        connectTimer.setSingleShot(true);
        QObject::connect(&mainTimer, &QTimer::timeout, q, [this] { machine.tick(); });
        QObject::connect(&udpTimer, &QTimer::timeout, q, [this] { machine.udpTimerTick(); });
        QObject::connect(&connectTimer, &QTimer::timeout, q, [this] {
            // Acts only while still connecting; a connected socket or a link that has taken over
            // ends the wait.
            if (link.isOpen() || control.state() == QAbstractSocket::ConnectedState) return;
            control.abort();  // emits no error of its own
            machine.connectFailed(ConnectFailure::Later, "Connection timed out");
        });
        QObject::connect(&control, &QTcpSocket::connected, q, [this] { onControlConnected(); });
        QObject::connect(&control, &QTcpSocket::errorOccurred, q,
                         [this](QAbstractSocket::SocketError e) { onControlError(e); });
        QObject::connect(&control, &QTcpSocket::disconnected, q, [this] { updateConnected(); });
    }

    ~Impl() override {
        // A burst posts its summary to this object: none may still be running once it goes.
        burstStop.request_stop();
        bursts.joinAll();
        // No socket or timer signal may reach this object while its members go.
        QObject::disconnect(&control, nullptr, q, nullptr);
        control.abort();
        link.abort();
        mainTimer.stop();
        udpTimer.stop();
        connectTimer.stop();
        // Workers whose callbacks capture this are destroyed here, before the machine and the
        // other members they reach go.
        rw.reset();
        udp.reset();
    }

    // Runs fn on the main thread if the connection it belongs to is still the current one.
    template <typename F>
    void post(std::uint64_t gen, F fn) {
        QMetaObject::invokeMethod(
            q,
            [this, gen, fn = std::move(fn)] {
                // gen_ grows on every open and close, so a callback posted with 3 is dropped once
                // a reconnect has made gen_ 4.
                if (gen == gen_) fn();
            },
            Qt::QueuedConnection);
    }

    void ensureThreads() {
        // A data thread that has ended is replaced; the UDP receiver, once made, is kept.
        if (rw && rw->finished()) rw.reset();
        if (!rw) {
            RwCallbacks cb;
            // Every callback reaches the main thread through post, carrying the generation the
            // thread reports.
            cb.connected = [this](std::uint64_t g, const std::string& local) {
                post(g, [this, local] { onDataConnected(local); });
            };
            cb.connectFailed = [this](std::uint64_t g, const std::string& message) {
                post(g, [this, message] {
                    dataState = DataState::Disconnected;
                    machine.showStatus(StatusCode::Error, message);
                });
            };
            cb.disconnected = [this](std::uint64_t g) {
                post(g, [this] {
                    dataState = DataState::Disconnected;
                    updateConnected();
                });
            };
            cb.downloadDone = [this](std::uint64_t g, const TcpTiming& t) {
                post(g, [this, t] { machine.downloadDone(t); });
            };
            cb.downloadOverrun = [this](std::uint64_t g) { post(g, [this] { machine.downloadOverrun(); }); };
            cb.keepAliveDue = [this](std::uint64_t g) { post(g, [this] { machine.keepAliveDue(); }); };
            rw = std::make_unique<TRWThread>(std::move(cb), machine.activityCell());
        }
        if (!udp) {
            udp = std::make_unique<UdpReceiver>(
                [this](std::uint64_t g, std::int64_t startMs) {
                    post(g, [this, startMs] { machine.udpFirstLoad(startMs); });
                },
                machine.activityCell());
        }
    }

    // ---- control connection ----------------------------------------------------------------------

    void onControlConnected() {
        connectTimer.stop();
        controlWasConnected = true;
        control.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // A fresh session ID for each control connection; it is sent in both hellos and given to
        // the UDP receiver.
        sessionId = DrawSessionId(sessionId);
        QHostAddress peer = control.peerAddress();
        bool isV4 = false;
        const quint32 v4 = peer.toIPv4Address(&isV4);
        if (isV4 && peer.protocol() == QAbstractSocket::IPv6Protocol) peer = QHostAddress(v4);
        peerAddr = peer.toString().toStdString();
        peerPort = control.peerPort();
        // The address family is read from the text: only IPv6 text holds a colon.
        ipv6 = peerAddr.find(':') != std::string::npos;
        // Without an open link the connection goes no further.
        if (!takeOverControl()) return;
        RouteKind route{IsLocalAddress(peerAddr), IsRouteOverWiFi(peerAddr)};
        machine.controlConnected(ipv6, route);
        machine.debugLog(fmt::format("Control socket connected to {}. Over WiFi = {}, MTU = {}", peerAddr,
                                     route.wifi ? "True" : "False", GetRouteMTU(peerAddr)));
        TClientHello hello;
        hello.aCommand = cmdControlHello;
        hello.aGUID = sessionId;
        hello.aQoSType = machine.trafficClass();
        hello.aMediaType = HelloMediaType(peerAddr);
        sendFrame(MakeFrame(hello));
        udp->newSession(sessionId, peerAddr);
        const std::uint64_t gen = gen_;
        // The data connection waits 200 ms; this check drops it if a newer open or close has
        // happened, or if the control link has closed in the meantime.
        QTimer::singleShot(kDataConnectDelayMs, q, [this, gen] {
            if (gen != gen_ || !link.isOpen()) return;
            TClientHello dataHello;
            dataHello.aCommand = cmdDataHello;
            dataHello.aGUID = sessionId;
            dataHello.aQoSType = machine.trafficClass();
            dataHello.aMediaType = 0;
            dataState = DataState::Connecting;
            // The generation goes with the connect, so the thread's callbacks carry it back to
            // post.
            rw->connect(gen, peerAddr, peerPort, ipv6, machine.trafficClass(), MakeFrame(dataHello));
        });
    }

    void onDataConnected(const std::string& local) {
        dataState = DataState::Connected;
        localAddr = local;
        machine.debugLog("Data socket connected");
        updateConnected();
    }

    // From here on the engine reads the connection itself (ControlLink), so that a pong is timed by
    // the kernel's stamp of its arrival rather than by when the event loop came round to it. The
    // socket class only resolved and connected; it lets go of its descriptor without shutting it down.
    bool takeOverControl() {
        // Bytes the socket has already read are handed to the link so that no frame is lost.
        const QByteArray early = control.readAll();
        // A close-on-exec copy of the descriptor keeps the connection alive through the abort
        // below.
        UniqueFd fd(::fcntl(static_cast<int>(control.socketDescriptor()), F_DUPFD_CLOEXEC, 0));
        {
            // Blocked so that the abort raises no disconnected or error signal into the handlers.
            const QSignalBlocker quiet(control);
            control.abort();
        }
        if (!fd.valid()) {
            machine.debugLog("Control socket could not be taken over");
            updateConnected();
            return false;
        }
        link.adopt(std::move(fd), ConstByteSpan(reinterpret_cast<const std::uint8_t*>(early.constData()),
                                                static_cast<std::size_t>(early.size())));
        return link.isOpen();
    }

    void onControlFrame(const Frame& frame, std::int64_t arrival) {
        machine.touchActivity();
        // pongArrival holds a value only while a pong is being handled, which is the only time
        // pingRoundTripTicks can answer.
        pongArrival = frame[0] == cmdPong ? arrival : 0;
        machine.frame(frame);
        pongArrival = 0;
    }

    void onControlError(QAbstractSocket::SocketError e) {
        // Once connected, an error only updates the connected state; before that, it is a failed
        // attempt.
        if (controlWasConnected) {
            updateConnected();
            return;
        }
        connectTimer.stop();
        const std::string message = control.errorString().toStdString();
        switch (e) {
            case QAbstractSocket::HostNotFoundError:
                // The name as the user typed it, before any brackets are stripped or ACE
                // conversion is applied.
                machine.connectFailed(ConnectFailure::Fatal, "Cannot resolve hostname " + hostTyped + ".");
                break;
            case QAbstractSocket::NetworkError:
                machine.connectFailed(ConnectFailure::Unreachable, message);
                break;
            default:
                machine.connectFailed(ConnectFailure::Later, message);
                break;
        }
    }

    void updateConnected() {
        if (link.isOpen()) controlWasConnected = true;
        const bool now = isConnected();
        // connectedChanged is emitted only when the value changes.
        if (now == wasConnected) return;
        wasConnected = now;
        emit q->connectedChanged(now);
    }

    // Connected means both the control link and the data connection are up.
    bool isConnected() const { return link.isOpen() && dataState == DataState::Connected; }

    // ---- CycleHost --------------------------------------------------------------------------------

    bool controlClosed() const override {
        // While the socket is still connecting, the control is neither closed nor connected.
        return !link.isOpen() && control.state() == QAbstractSocket::UnconnectedState;
    }
    bool controlConnected() const override { return link.isOpen(); }
    bool dataDisconnected() const override { return dataState == DataState::Disconnected; }
    bool dataConnected() const override { return dataState == DataState::Connected; }

    void openConnections(const std::string& host, int port) override {
        // Bumped first, so anything still queued from the previous connection is dropped.
        ++gen_;
        ensureThreads();
        if (!udp->bound()) {
            try {
                // Bound only once, with the range port + 1 to port + 1000; a failure is fatal and
                // no connection is tried.
                udp->bind(port + 1, port + 1000);
            } catch (const std::exception& e) {
                machine.connectFailed(ConnectFailure::Fatal, e.what());
                return;
            }
        }
        udp->newSession(0);
        rw->disconnect();
        dataState = DataState::Disconnected;
        localAddr.clear();
        control.abort();
        link.abort();
        controlWasConnected = false;
        hostTyped = host;
        QString address = QString::fromStdString(host);
        // For example, "[::1]" becomes "::1"; toAce then converts an internationalised name, and
        // an empty result leaves the text as it was.
        if (address.startsWith('[') && address.endsWith(']')) address = address.mid(1, address.size() - 2);
        const QByteArray ace = QUrl::toAce(address);
        if (!ace.isEmpty()) address = QString::fromLatin1(ace);
        // The timeout starts before the attempt, so it also covers name resolution.
        connectTimer.start(kControlConnectTimeoutMs);
        control.connectToHost(address, static_cast<quint16>(port));
    }

    // Also bumps gen_ and disarms the UDP receiver, but keeps the threads for the next open.
    void closeConnections(bool notifyPeer) override {
        ++gen_;
        connectTimer.stop();
        control.abort();  // still connecting, if at all
        // notifyPeer chooses between the link's close and abort.
        notifyPeer ? link.close() : link.abort();
        if (rw) rw->disconnect();
        dataState = DataState::Disconnected;
        localAddr.clear();
        if (udp) udp->disarm();
        updateConnected();
    }

    void setMainTimer(bool on) override { on ? mainTimer.start() : mainTimer.stop(); }
    // Ping frames are flagged to the link, whose departureTicks pingRoundTripTicks reads.
    bool sendFrame(const Frame& frame) override { return link.send(frame, frame[0] == cmdPing); }
    std::optional<std::int64_t> pingRoundTripTicks() override {
        const std::optional<std::int64_t> departure = link.departureTicks();
        if (pongArrival == 0 || !departure) return std::nullopt;
        // For example, a departure of 1000 and a pong arrival of 1250 give 250 ticks; outside a
        // pong it returns nothing.
        return pongArrival - *departure;
    }
    void setTransferRate(std::int64_t mbit) override {
        if (rw) rw->setRate(mbit);
    }
    void startUpload(std::int64_t bytes) override {
        if (rw) rw->sendUpload(bytes);
    }
    // True while more than one upload block is still unsent.
    bool uploadStillWriting() const override { return rw && rw->uploadBytesUnsent() > kUploadBlockBytes; }
    void startDownload(std::int64_t bytes) override {
        if (rw) rw->startDownload(bytes);
    }

    void startUdpUpload(std::int32_t size, std::int64_t rate, std::int32_t burst) override {
        // Each burst runs on its own thread in bursts, using the peer and session ID of the
        // current control connection.
        UdpBurstParams p;
        p.peerAddr = peerAddr;
        p.port = peerPort;
        p.datagramSize = size;
        p.qos = machine.trafficClass();
        p.ipv6 = ipv6;
        p.id = sessionId;
        p.batch = burst;
        p.rateMbit = rate;
        // The destructor's request_stop reaches every burst through this token.
        p.stop = burstStop.get_token();
        // Burst threads send their text to the main thread's debug log through a queued call.
        p.callback = [this](const std::string& text) {
            QMetaObject::invokeMethod(
                q, [this, text] { machine.debugLog(text); }, Qt::QueuedConnection);
        };
        try {
            TUDPThread::Start(bursts, std::make_unique<TUDPThread>(std::move(p)), BurstPriority::RealTime);
        } catch (const std::exception& e) {
            machine.debugLog(std::string("UDPSender Ex: ") + e.what());
        }
    }

    void armUdpReceiver() override {
        if (udp) udp->arm(gen_);
    }
    void disarmUdpReceiver() override {
        if (udp) udp->disarm();
    }
    // Without a receiver, these report 0, a drained window or empty figures.
    std::int64_t udpLoadBytes() const override { return udp ? udp->loadBytes() : 0; }
    void closeUdpWindow(std::int64_t closeTick) override {
        if (udp) udp->closeWindow(closeTick);
    }
    bool udpWindowDrained() override { return !udp || udp->windowDrained(); }
    UdpBurstFigures udpSnapshot(std::int64_t closeTick) override {
        return udp ? udp->snapshot(closeTick) : UdpBurstFigures{};
    }
    void setUdpTimer(bool on) override { on ? udpTimer.start() : udpTimer.stop(); }
    std::int32_t udpPort() const override { return udp ? udp->port() : 0; }
    std::string localAddress() const override { return localAddr; }
    std::int32_t udpMaxDatagram() const override { return GetUDPMaxDatagram(); }
    // With q as the context, fn never runs once q has been destroyed.
    void schedule(int ms, std::function<void()> fn) override { QTimer::singleShot(ms, q, std::move(fn)); }

    void publish(const TThroughputData& record) override {
        // Each record goes to the shared memory first, then out as liveRecordChanged.
        shm.publish(record);
        emit q->liveRecordChanged(record);
    }
    void status(StatusCode code, const std::string& text) override {
        emit q->statusEvent(code, QString::fromStdString(text));
    }
    void trace(const std::string& text) override { emit q->traceLine(QString::fromStdString(text)); }
    void dump(const std::string& text) override { emit q->dumpLine(QString::fromStdString(text)); }
    void controlsEnabled(bool enabled) override { emit q->connectionControlsEnabledChanged(enabled); }
    void chartSample(const TThroughputData& record) override { emit q->chartSample(record); }
    void cycleFinished(const TThroughputData& record) override { emit q->cycleFinished(record); }
    void storeCycle(const TThroughputData& record, std::uint8_t proto, std::uint8_t qos,
                    const std::string& host) override {
        // Without a store set, the cycle is not stored.
        if (store) store(record, proto, qos, host);
    }
    void sessionStarted(const std::string& host) override {
        emit q->hostRemembered(QString::fromStdString(host));
        emit q->sessionStarted();
    }
    void cancelRunningTask() override { emit q->runningTaskCancelRequested(); }
    void quit() override {
        // quitRequested comes 100 ms later, from the event loop.
        QTimer::singleShot(kQuitDelayMs, q, [this] { emit q->quitRequested(); });
    }

    TClientEventHandler* q;
    CycleMachine machine;
    QTcpSocket control;  // resolves and connects; the link takes the connection over
    ControlLink link;
    QTimer mainTimer, udpTimer, connectTimer;
    std::unique_ptr<TRWThread> rw;
    std::unique_ptr<UdpReceiver> udp;
    LiveStatsMemory shm;
    ThreadGroup bursts;
    std::stop_source burstStop;
    CycleStore store;

    // Generation of the current connection; see post.
    std::uint64_t gen_ = 0;
    std::int64_t pongArrival = 0;  // of the pong being handled, 0 otherwise
    DataState dataState = DataState::Disconnected;
    // Set once the control connection has come up, so later socket errors are not reported as
    // failed attempts.
    bool controlWasConnected = false;
    // The last value emitted by connectedChanged.
    bool wasConnected = false;
    std::string hostTyped, peerAddr, localAddr;
    std::uint16_t peerPort = 0;
    std::uint32_t sessionId = 0;
    bool ipv6 = false;
};

TClientEventHandler::TClientEventHandler(QObject* parent, TickClock clock)
    : QObject(parent), d_(std::make_unique<Impl>(this, std::move(clock))) {
    // Registered so that TThroughputData can travel through queued signal connections.
    qRegisterMetaType<kv::TThroughputData>();
}
TClientEventHandler::~TClientEventHandler() = default;

void TClientEventHandler::setOptions(const ClientOptions& options) {
    d_->machine.setOptions(options);
}
const ClientOptions& TClientEventHandler::options() const {
    return d_->machine.options();
}
void TClientEventHandler::setCycleStore(CycleStore store) {
    d_->store = std::move(store);
}
void TClientEventHandler::ConnectClick() {
    d_->machine.connectClick();
}
void TClientEventHandler::DisconnectClick(bool byUser) {
    d_->machine.disconnectClick(byUser);
}
void TClientEventHandler::stop() {
    d_->machine.stop();
    // The data thread is destroyed after the machine stops; ensureThreads makes a new one on the
    // next open.
    d_->rw.reset();
}
void TClientEventHandler::ReportStatus(StatusCode code, const QString& text) {
    d_->machine.showStatus(code, text.toStdString());
}
bool TClientEventHandler::CreateLiveStatsMemory(const std::string& name, std::string* refusal) {
    // The name is set before the memory is created.
    d_->shm.rename(name);
    return d_->shm.create(refusal);
}
void TClientEventHandler::RemoveLiveStatsMemory() {
    d_->shm.remove();
}
TThroughputData TClientEventHandler::liveRecord() const {
    return d_->machine.live();
}
CycleState TClientEventHandler::cycleState() const {
    return d_->machine.state();
}
bool TClientEventHandler::isSessionRunning() const {
    return d_->machine.timerOn();
}
bool TClientEventHandler::isConnected() const {
    return d_->isConnected();
}
std::uint16_t TClientEventHandler::udpPort() const {
    // 0 when there is no UDP receiver yet.
    return static_cast<std::uint16_t>(d_->udpPort());
}

}  // namespace kv

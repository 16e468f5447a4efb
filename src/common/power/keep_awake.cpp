/*
 * Holds and releases two D-Bus inhibitors: a logind idle inhibitor on the system connection, kept
 * alive as a duplicated file descriptor, and a screen-saver inhibitor on the session connection,
 * kept as the cookie the service returns. Each Prevent call runs under the one mutex. It returns
 * early when the requested state already holds, and otherwise makes a single blocking call bounded
 * by kCallTimeoutMs. KeepAwake drives both through the process-wide instance and reports success
 * if either of them succeeded.
 */
#include "common/power/keep_awake.h"

#include "common/app_folders.h"

#include <fcntl.h>
#include <unistd.h>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QString>

namespace kv {
namespace {

constexpr int kCallTimeoutMs = 3000;

// Cuts the text at 64 characters, counting a surrogate pair as one so the cut never splits a pair.
// For example, 70 ASCII letters give 64 code units, and a high surrogate standing as character 64
// keeps its low half with it.
QString ReasonText(const std::string& reason) {
    QString text = QString::fromStdString(reason);
    qsizetype n = 0;
    for (int chars = 0; n < text.size() && chars < 64; ++chars)
        n += (text.at(n).isHighSurrogate() && n + 1 < text.size()) ? 2 : 1;
    return text.left(n);
}

// If GetAppName throws, a fixed name stands in, so the inhibit call still goes out.
QString Who() {
    try {
        return QString::fromStdString(GetAppName());
    } catch (const std::exception&) {
        return QStringLiteral("Korvelant");
    }
}

}  // namespace

SleepInhibitor::SleepInhibitor(QDBusConnection system, QDBusConnection session)
    : system_(std::move(system)), session_(std::move(session)) {}

SleepInhibitor::~SleepInhibitor() = default;

bool SleepInhibitor::PreventSystemSleep(bool enable, const std::string& reason) {
    std::lock_guard lock(mutex_);
    if (!enable) {
        if (!sleepFd_) return false;
        return sleepFd_.reset() == 0;
    }
    // Already held, so no second call is made and this object never owns more than one logind
    // inhibitor.
    if (sleepFd_) return true;
    if (!system_.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // "idle" alone: "sleep" in block mode would also refuse a suspend the user asks for.
    call << QStringLiteral("idle") << Who() << ReasonText(reason) << QStringLiteral("block");
    // Blocks the calling thread for up to kCallTimeoutMs while logind answers.
    const QDBusReply<QDBusUnixFileDescriptor> reply = system_.call(call, QDBus::Block, kCallTimeoutMs);
    // A failed call and a reply without a usable descriptor both count as refusal, and sleepFd_
    // stays empty.
    if (!reply.isValid() || !reply.value().isValid()) return false;
    // The reply owns its descriptor; the inhibitor lasts as long as our own copy stays open.
    sleepFd_.reset(::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3));
    return sleepFd_.valid();
}

bool SleepInhibitor::PreventDisplaySleep(bool enable, const std::string& reason) {
    std::lock_guard lock(mutex_);
    const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
    const QString path = QStringLiteral("/org/freedesktop/ScreenSaver");
    if (!enable) {
        if (!displayHeld_) return false;
        // The flag is cleared before the call, so even when UnInhibit fails or the bus is gone
        // nothing counts as held, and a later enable asks for a fresh cookie.
        displayHeld_ = false;
        if (!session_.isConnected()) return false;
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, path, service, QStringLiteral("UnInhibit"));
        call << displayCookie_;
        const QDBusMessage reply = session_.call(call, QDBus::Block, kCallTimeoutMs);
        // Only a proper method reply counts as released; an error reply or a timeout returns
        // false.
        return reply.type() == QDBusMessage::ReplyMessage;
    }
    if (displayHeld_) return true;
    if (!session_.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Inhibit"));
    call << Who() << ReasonText(reason);
    const QDBusReply<uint> reply = session_.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid()) return false;
    // The cookie is the only argument UnInhibit needs to drop this inhibit.
    displayCookie_ = reply.value();
    displayHeld_ = true;
    return true;
}

bool SleepInhibitor::SystemSleepHeld() const {
    std::lock_guard lock(mutex_);
    return sleepFd_.valid();
}

bool SleepInhibitor::DisplaySleepHeld() const {
    std::lock_guard lock(mutex_);
    return displayHeld_;
}

// Built on the first call from the default system and session buses, so their addresses are read
// then; every later call shares this instance and its mutex.
SleepInhibitor& ProcessSleepInhibitor() {
    // Never destroyed: a held descriptor ends with the process, and no D-Bus call runs at exit.
    static SleepInhibitor* inhibitor =
        new SleepInhibitor(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
    return *inhibitor;
}

// Both calls run whatever the first returns, so a failing logind never keeps the screen saver from
// being inhibited.
bool KeepAwake(bool enable) {
    const std::string reason = "Throughput Testing";
    SleepInhibitor& inhibitor = ProcessSleepInhibitor();
    const bool system = inhibitor.PreventSystemSleep(enable, reason);
    const bool display = inhibitor.PreventDisplaySleep(enable, reason);
    return system || display;
}

}  // namespace kv

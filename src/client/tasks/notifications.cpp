#include "client/tasks/notifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>
#include <QtDebug>
#include <functional>

namespace kv {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int kCallTimeoutMs = 5000;

bool DesktopServiceAvailable() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusConnectionInterface* iface = bus.interface();
    if (iface == nullptr) return false;
    if (iface->isServiceRegistered(kService).value()) return true;
    // Notification daemons are usually started by the bus on the first call.
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toStringList().contains(kService);
}

TrayRoute& Tray() {
    static TrayRoute route;
    return route;
}

QString Headline(const QString& title, const QString& subtitle) {
    if (title.isEmpty()) return subtitle;
    if (subtitle.isEmpty()) return title;
    return title + QStringLiteral(": ") + subtitle;
}

void ShowWithoutService(const QString& title, const QString& subtitle, const QString& text) {
    if (Tray().available && Tray().available()) {
        Tray().show(Headline(title, subtitle), text);
        return;
    }
    qInfo().noquote() << "Notification:" << Headline(title, subtitle) + QStringLiteral(" - ") + text;
}

// Runs `done` with the call's reply on the main thread once it arrives; the caller never waits.
void OnReply(const QDBusPendingCall& call, std::function<void(const QDBusMessage&)> done) {
    auto* watcher = new QDBusPendingCallWatcher(call, QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* w) {
                         done(w->reply());
                         w->deleteLater();
                     });
}

QDBusMessage ServiceCall(const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, method);
    call.setAutoStartService(true);  // notification daemons are usually started by the bus on first use
    return call;
}

// The capabilities are asked before each notification (the desktop's service can be replaced while the
// program runs), and neither call blocks: a hung service must not freeze the window. A service that
// cannot be reached or started (an error reply, or no reply in time) shows nothing, so the notification
// takes the next route instead of being lost without a word.
void NotifyDesktopService(const QString& title, const QString& subtitle, const QString& text) {
    const QDBusPendingCall capabilities = QDBusConnection::sessionBus().asyncCall(
        ServiceCall(QStringLiteral("GetCapabilities")), kCallTimeoutMs);
    OnReply(capabilities, [title, subtitle, text](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qInfo().noquote() << "Notification service unavailable:" << reply.errorMessage();
            return ShowWithoutService(title, subtitle, text);
        }
        const bool markup = !reply.arguments().isEmpty() &&
                            reply.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
        QDBusMessage call = ServiceCall(QStringLiteral("Notify"));
        const QString appName = title.isEmpty() ? QCoreApplication::applicationName() : title;
        const QString summary = subtitle.isEmpty() ? title : subtitle;
        QVariantMap hints;
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
        call << appName << uint(0) << QString() << summary << NotificationBody(text, markup) << QStringList()
             << hints << int(-1);
        OnReply(QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs),
                [title, subtitle, text](const QDBusMessage& answer) {
                    if (answer.type() == QDBusMessage::ReplyMessage) return;
                    qInfo().noquote() << "Notification service failed:" << answer.errorMessage();
                    ShowWithoutService(title, subtitle, text);
                });
    });
}

}  // namespace

QString NotificationBody(const QString& text, bool serviceReadsMarkup) {
    return serviceReadsMarkup ? text.toHtmlEscaped() : text;
}

void SetTrayRoute(TrayRoute route) {
    Tray() = std::move(route);
}

NotificationRoute AvailableNotificationRoute() {
    if (DesktopServiceAvailable()) return NotificationRoute::DesktopService;
    if (Tray().available && Tray().available()) return NotificationRoute::TrayIcon;
    return NotificationRoute::LogLine;
}

void ShowNotification(const QString& title, const QString& subtitle, const QString& text) {
    switch (AvailableNotificationRoute()) {
        case NotificationRoute::DesktopService:
            NotifyDesktopService(title, subtitle, text);
            break;
        case NotificationRoute::TrayIcon:
        case NotificationRoute::LogLine:
            ShowWithoutService(title, subtitle, text);
            break;
    }
}

}  // namespace kv

#include "client/tasks/notifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>
#include <QtDebug>

namespace kv {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int kCapabilitiesTimeoutMs = 2000;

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

// Asked before each notification: the desktop's service can be replaced while the program runs.
bool ServiceReadsMarkup() {
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities")),
        QDBus::Block, kCapabilitiesTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
}

void NotifyDesktopService(const QString& title, const QString& subtitle, const QString& text) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    const QString appName = title.isEmpty() ? QCoreApplication::applicationName() : title;
    const QString summary = subtitle.isEmpty() ? title : subtitle;
    QVariantMap hints;
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    call << appName << uint(0) << QString() << summary << NotificationBody(text, ServiceReadsMarkup())
         << QStringList() << hints << int(-1);
    // Fire and forget: the reply (the notification's id) is not needed.
    call.setAutoStartService(true);
    QDBusConnection::sessionBus().asyncCall(call);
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
            Tray().show(Headline(title, subtitle), text);
            break;
        case NotificationRoute::LogLine:
            qInfo().noquote() << "Notification:" << Headline(title, subtitle) + QStringLiteral(" - ") + text;
            break;
    }
}

}  // namespace kv

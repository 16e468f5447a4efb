/*
 * Gives the notifications module a tray route. It is available when a system tray exists, and each
 * notification shows an 8 s balloon from one lazily made icon, which is hidden 2 s after that.
 */
#include "client/ui/tray_notifications.h"

#include <QApplication>
#include <QPointer>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

#include "client/tasks/notifications.h"

namespace kv {

namespace {

constexpr int kTrayMessageMs = 8000;

void NotifyTray(const QString& headline, const QString& text) {
    // The QPointer turns null if the icon is deleted, so the next call makes a new one.
    static QPointer<QSystemTrayIcon> tray;
    if (tray == nullptr) {
        QIcon icon = QApplication::windowIcon();
        if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
        tray = new QSystemTrayIcon(icon, qApp);  // released with the application
    }
    tray->show();
    tray->showMessage(headline, text, QSystemTrayIcon::Information, kTrayMessageMs);
    // The timer has the icon as its context, so it is dropped if the icon is destroyed first.
    QTimer::singleShot(kTrayMessageMs + 2000, tray, [] {
        if (tray != nullptr) tray->hide();
    });
}

}  // namespace

void UseTrayNotifications() {
    SetTrayRoute({[] { return QSystemTrayIcon::isSystemTrayAvailable(); }, NotifyTray});
}

}  // namespace kv

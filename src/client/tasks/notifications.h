// Desktop notifications for task starts and finishes.
//
// The desktop's notification service (org.freedesktop.Notifications on the session bus) is used when it
// is running or can be started; otherwise a tray balloon when the window installed its tray route and the
// desktop has a system tray; otherwise the notification becomes one log line (a headless machine).
// Main thread only; the service's calls are asynchronous, so the caller never waits for the desktop. A
// service that cannot be reached or started (an error or no answer in time) writes a log line and the
// notification takes the tray or log-line route; one the service takes but does not show is lost.
#pragma once

#include <QString>
#include <functional>

namespace kv {

enum class NotificationRoute { DesktopService, TrayIcon, LogLine };

// The tray balloon belongs to the window, which owns the widget application; console mode has none.
struct TrayRoute {
    std::function<bool()> available;
    std::function<void(const QString& headline, const QString& text)> show;
};
void SetTrayRoute(TrayRoute route);

// The route ShowNotification takes right now.
NotificationRoute AvailableNotificationRoute();

// title: the application line; subtitle: the headline; text: plain text (escaped here where the desktop
// reads markup). An empty title or subtitle is left out.
void ShowNotification(const QString& title, const QString& subtitle, const QString& text);

// The service's body for a plain text: markup characters escaped when the service reads markup (it lists
// "body-markup" among its capabilities), the text as it is otherwise, which such a service shows verbatim.
QString NotificationBody(const QString& text, bool serviceReadsMarkup);

}  // namespace kv

// The tray balloon route of task notifications, for the windowed client: used when the desktop has no
// notification service but has a system tray. Main thread only; needs the QApplication.
#pragma once

namespace kv {

// Installs the route for the rest of the program's life.
void UseTrayNotifications();

}  // namespace kv

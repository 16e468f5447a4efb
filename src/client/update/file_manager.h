// Shows a file in the desktop's file manager: org.freedesktop.FileManager1.ShowItems over the given bus
// (the session bus by default), else its folder opened through the desktop opener (xdg-open). The file
// itself is never opened or run. Main thread; `done` runs on it once the request was made either way.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <functional>

namespace kv {

inline constexpr int kShowItemsTimeoutMs = 5000;

void ShowInFileManager(const QString& filePath, std::function<void()> done,
                       const QDBusConnection& bus = QDBusConnection::sessionBus());

}  // namespace kv

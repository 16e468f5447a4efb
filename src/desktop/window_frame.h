// A window's place and size on the screen, kept under a key in an INI file between runs. A missing or
// unreadable file, or an empty path, changes nothing. Main thread only.
#pragma once

#include <QString>

class QWidget;

namespace kv {

void RestoreWindowFrame(QWidget& window, const QString& iniPath, const QString& key);
void SaveWindowFrame(const QWidget& window, const QString& iniPath, const QString& key);

}  // namespace kv

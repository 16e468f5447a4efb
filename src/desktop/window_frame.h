// A window's place and size on the screen, kept under a key in an INI file between runs. A missing or
// unreadable file, or an empty path, changes nothing. Main thread only.
//
// The file is replaced whole, as every file of ours is: written beside itself, checked and renamed
// over, so a full disk keeps the place saved last. It keeps the other keys the file holds (their byte
// and text values); the format is the toolkit's INI format, which the restore reads.
#pragma once

#include <QString>

class QWidget;

namespace kv {

void RestoreWindowFrame(QWidget& window, const QString& iniPath, const QString& key);
// "" when saved (or nothing to do), else why the file was kept as it was.
QString SaveWindowFrame(const QWidget& window, const QString& iniPath, const QString& key);

}  // namespace kv

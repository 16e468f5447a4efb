#include "desktop/window_frame.h"

#include <QSettings>
#include <QWidget>

namespace kv {

void RestoreWindowFrame(QWidget& window, const QString& iniPath, const QString& key) {
    if (iniPath.isEmpty()) return;
    const QSettings frame(iniPath, QSettings::IniFormat);
    const QByteArray geometry = frame.value(key).toByteArray();
    if (!geometry.isEmpty()) window.restoreGeometry(geometry);
}

void SaveWindowFrame(const QWidget& window, const QString& iniPath, const QString& key) {
    if (iniPath.isEmpty()) return;
    QSettings frame(iniPath, QSettings::IniFormat);
    frame.setValue(key, window.saveGeometry());
}

}  // namespace kv

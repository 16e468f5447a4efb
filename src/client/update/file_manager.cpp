/*
 * Asks the desktop's file manager over D-Bus to show one file, and opens the file's folder instead
 * when the bus is not connected or the call ends in an error. The call is asynchronous: a
 * QDBusPendingCallWatcher waits for the reply, and its finished handler does any fallback,
 * schedules its own deletion and then runs `done`.
 */
#include "client/update/file_manager.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QUrl>

#include "common/process_helper.h"

namespace kv {
namespace {

// Only the containing folder (QFileInfo::absolutePath) is passed on, so the file itself is never
// opened; e.g. /tmp/a/pkg.tar.gz gives /tmp/a.
void OpenFolder(const QString& filePath) {
    TRuvoProcessHelper::ShellFolderOrFileOrURLNew(QFileInfo(filePath).absolutePath().toStdString());
}

}  // namespace

void ShowInFileManager(const QString& filePath, std::function<void()> done, const QDBusConnection& bus) {
    if (!bus.isConnected()) {
        OpenFolder(filePath);
        if (done) done();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id; the empty QString fills that second
    // argument.
    call << QStringList{QUrl::fromLocalFile(filePath).toString()} << QString();
    // The watcher lives on the heap until its own handler calls deleteLater; kShowItemsTimeoutMs
    // bounds the wait, so a service that never answers ends as an error reply.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [filePath, done = std::move(done)](QDBusPendingCallWatcher* w) {
                         if (w->isError()) OpenFolder(filePath);
                         w->deleteLater();
                         if (done) done();
                     });
}

}  // namespace kv

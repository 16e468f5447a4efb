/*
 * Tests ShowInFileManager against a private D-Bus daemon. In the first test, a fake FileManager1
 * service is registered on its own connection, and the file's URI must reach it without the
 * desktop opener being used. In the second test there is no service, or the bus is unconnected,
 * and the folder must go to the recorded opener both times. OpenerRecorder swaps the opener for
 * its lifetime, and Show pumps events until `done` runs.
 */
#include "client/update/file_manager.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QStringList>
#include <QUrl>
#include <mutex>

#include "common/process_helper.h"
#include "support/private_bus.h"
#include "support/qt_app.h"
#include "support/require_tool.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// Stands in for the desktop's file manager on a private bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
  public:
    QStringList shown;
  public slots:
    // Exported through ExportAllSlots, so the client's ShowItems call arrives here; only the URIs
    // are kept.
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

// Records what would have been handed to xdg-open.
class OpenerRecorder {
  public:
    OpenerRecorder() {
        // The previous opener is kept and restored by the destructor; the recorder reports true
        // for every target it receives.
        previous_ = SetDesktopOpener([this](const std::string& target) {
            // Locked here and in targets() so recording and reading never overlap.
            std::lock_guard lock(mutex_);
            targets_.push_back(target);
            return true;
        });
    }
    ~OpenerRecorder() { SetDesktopOpener(previous_); }
    std::vector<std::string> targets() {
        std::lock_guard lock(mutex_);
        return targets_;
    }

  private:
    DesktopOpener previous_;
    std::mutex mutex_;
    std::vector<std::string> targets_;
};

// Runs ShowInFileManager and waits for its end.
bool Show(const QString& file, const QDBusConnection& bus) {
    bool done = false;
    ShowInFileManager(
        file, [&] { done = true; }, bus);
    // False when `done` has not run within 10 seconds of event processing.
    return test::RunEventsUntil([&] { return done; }, 10s);
}

TEST(FileManager, ShowsTheFileThroughTheDesktopService) {
    test::TestApp();
    test::PrivateBus bus;
    KV_SKIP_WITHOUT(bus.Available(), "no dbus-daemon");
    // A separate connection owns the service name, so the client's call crosses the bus as it
    // would with a real file manager.
    QDBusConnection service = bus.Connect("fake-file-manager");
    FakeFileManager manager;
    ASSERT_TRUE(
        service.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    OpenerRecorder opener;
    test::TempDir dir("kvfm");
    const QString file = QString::fromStdString(dir.file("Korvelant-1.0.1.tar.gz"));

    ASSERT_TRUE(Show(file, bus.Connect("client")));
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(file).toString()});
    // The opener must stay unused when the service answers.
    EXPECT_TRUE(opener.targets().empty());
}

TEST(FileManager, OpensTheFolderWhenNoFileManagerAnswers) {
    test::TestApp();
    test::PrivateBus bus;
    KV_SKIP_WITHOUT(bus.Available(), "no dbus-daemon");
    OpenerRecorder opener;
    test::TempDir dir("kvfm");
    const QString file = QString::fromStdString(dir.file("Korvelant-1.0.1.tar.gz"));

    ASSERT_TRUE(Show(file, bus.Connect("client")));
    // Two fallbacks: with no owner of the name on a live bus the call returns an error; with an
    // unconnected QDBusConnection no call is made.
    ASSERT_TRUE(Show(file, QDBusConnection(QStringLiteral("not-connected"))));
    // The folder, never the file itself.
    EXPECT_EQ(opener.targets(), (std::vector<std::string>{dir.str(), dir.str()}));
}

}  // namespace
}  // namespace kv

#include "file_manager_test.moc"

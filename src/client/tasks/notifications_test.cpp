#include "client/tasks/notifications.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <atomic>

#include "client/tasks/tasks_test_support.h"
#include "support/private_bus.h"
#include "support/require_tool.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

TEST(Notifications, BodyEscapesMarkupOnlyForAServiceThatReadsIt) {
    EXPECT_EQ(NotificationBody("\"<b>Q&A</b>\" started", true),
              "&quot;&lt;b&gt;Q&amp;A&lt;/b&gt;&quot; started");
    EXPECT_EQ(NotificationBody("\"<b>Q&A</b>\" started", false), "\"<b>Q&A</b>\" started");
}

// Stands in for the desktop's notification service on a private bus.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    // Read and set from the test's thread; the service answers on its own.
    QStringList Received() {
        QMutexLocker lock(&mutex_);
        return received_;
    }
    void Expect(QStringList capabilities) {
        QMutexLocker lock(&mutex_);
        received_.clear();
        capabilities_ = std::move(capabilities);
    }
    // Until Release, GetCapabilities keeps the service's thread busy, as a hung daemon does.
    void Hold() { held_ = true; }
    void Release() { gate_.release(); }
  public slots:
    QStringList GetCapabilities() {
        if (held_) gate_.tryAcquire(1, 30000);
        QMutexLocker lock(&mutex_);
        return capabilities_;
    }
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int) {
        QMutexLocker lock(&mutex_);
        received_ << app << summary << body;  // app name, summary, body of each call
        return 1;
    }

  private:
    std::atomic<bool> held_{false};
    QSemaphore gate_;
    QMutex mutex_;
    QStringList received_;
    QStringList capabilities_;
};

// Messages the code under test writes (qInfo and the like), kept while it lives.
class CapturedMessages {
  public:
    CapturedMessages() { previous_ = qInstallMessageHandler(&CapturedMessages::Keep); }
    ~CapturedMessages() { qInstallMessageHandler(previous_); }
    static QStringList& Lines() {
        static QStringList lines;
        return lines;
    }

  private:
    static void Keep(QtMsgType, const QMessageLogContext&, const QString& text) { Lines() << text; }
    QtMessageHandler previous_ = nullptr;
};

// A bus that knows the notification service only as one to start, whose program exits at once.
TEST(Notifications, AServiceThatCannotStartLeavesALogLine) {
    test::TestApp();
    test::TempDir dir{"kvbus"};
    std::ofstream(dir.file("org.freedesktop.Notifications.service"))
        << "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n";
    std::ofstream(dir.file("bus.conf"))
        << "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><servicedir>" << dir.str()
        << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    test::PrivateBus bus(QString::fromStdString(dir.file("bus.conf")));
    KV_SKIP_WITHOUT(bus.Available(), "no dbus-daemon");
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().toUtf8());
    CapturedMessages messages;

    ASSERT_EQ(AvailableNotificationRoute(), NotificationRoute::DesktopService);
    ShowNotification("Korvelant", "Task Started", "\"x\" started");
    const QString line = "Notification: Korvelant: Task Started - \"x\" started";
    EXPECT_TRUE(test::RunEventsUntil([&] { return CapturedMessages::Lines().contains(line); }, 30s))
        << CapturedMessages::Lines().join('\n').toStdString();
}

TEST(Notifications, GoesToTheDesktopServiceWhenThereIsOne) {
    test::TestApp();
    test::PrivateBus bus;
    KV_SKIP_WITHOUT(bus.Available(), "no dbus-daemon");
    const QByteArray address = bus.Address().toUtf8();
    // The program's session bus is the private one; nothing in this test program used it before.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QDBusConnection serviceBus =
        QDBusConnection::connectToBus(QString::fromUtf8(address), "fake-notifications");
    ASSERT_TRUE(serviceBus.isConnected());
    // The service answers from its own thread, as a real one answers from its own process, while the
    // program waits for its capabilities on this one.
    QThread serviceThread;
    serviceThread.start();
    FakeNotificationService service;
    service.moveToThread(&serviceThread);
    ASSERT_TRUE(serviceBus.registerObject("/org/freedesktop/Notifications", &service,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serviceBus.registerService("org.freedesktop.Notifications"));

    EXPECT_EQ(AvailableNotificationRoute(), NotificationRoute::DesktopService);
    // The body as each kind of service shows it: escaped for one that reads markup, else as typed.
    const struct {
        QStringList capabilities;
        QString body;
    } cases[] = {
        {{"actions", "body", "body-markup", "sound"}, "&quot;&lt;i&gt;x&lt;/i&gt;&quot; started"},
        {{"actions", "body", "sound"}, "\"<i>x</i>\" started"},
        {{}, "\"<i>x</i>\" started"},
    };
    for (const auto& c : cases) {
        service.Expect(c.capabilities);
        ShowNotification("Korvelant", "Task Started", "\"<i>x</i>\" started");
        EXPECT_TRUE(test::RunEventsUntil([&] { return !service.Received().isEmpty(); }, 10s));
        EXPECT_EQ(service.Received(), (QStringList{"Korvelant", "Task Started", c.body}))
            << c.capabilities.join(',').toStdString();
    }

    // A service that hangs holds nobody up: the call returns at once, and the notification still takes the
    // service's capabilities once it answers.
    service.Expect({"body", "body-markup"});
    service.Hold();
    ShowNotification("Korvelant", "Task Finished", "<done>");
    service.Release();
    EXPECT_TRUE(test::RunEventsUntil([&] { return !service.Received().isEmpty(); }, 20s));
    EXPECT_EQ(service.Received(), (QStringList{"Korvelant", "Task Finished", "&lt;done&gt;"}));

    serviceBus.unregisterService("org.freedesktop.Notifications");
    serviceBus.unregisterObject("/org/freedesktop/Notifications");
    QDBusConnection::disconnectFromBus("fake-notifications");
    serviceThread.quit();
    serviceThread.wait();
}

}  // namespace
}  // namespace kv

#include "notifications_test.moc"

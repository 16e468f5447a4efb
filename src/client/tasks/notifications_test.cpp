#include "client/tasks/notifications.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMutex>
#include <QThread>

#include "client/tasks/tasks_test_support.h"
#include "support/private_bus.h"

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
  public slots:
    QStringList GetCapabilities() {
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
    QMutex mutex_;
    QStringList received_;
    QStringList capabilities_;
};

TEST(Notifications, GoesToTheDesktopServiceWhenThereIsOne) {
    test::TestApp();
    test::PrivateBus bus;
    if (!bus.Available()) GTEST_SKIP() << "no dbus-daemon";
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

    serviceBus.unregisterService("org.freedesktop.Notifications");
    serviceBus.unregisterObject("/org/freedesktop/Notifications");
    QDBusConnection::disconnectFromBus("fake-notifications");
    serviceThread.quit();
    serviceThread.wait();
}

}  // namespace
}  // namespace kv

#include "notifications_test.moc"

#include "client/tasks/notifications.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "client/tasks/tasks_test_support.h"
#include "support/private_bus.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

TEST(Notifications, BodyEscapesMarkup) {
    EXPECT_EQ(NotificationBodyMarkup("\"<b>Q&A</b>\" started"),
              "&quot;&lt;b&gt;Q&amp;A&lt;/b&gt;&quot; started");
}

// Stands in for the desktop's notification service on a private bus.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    QStringList received;  // app name, summary, body of each call
  public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int) {
        received << app << summary << body;
        return 1;
    }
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
    FakeNotificationService service;
    ASSERT_TRUE(serviceBus.registerObject("/org/freedesktop/Notifications", &service,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serviceBus.registerService("org.freedesktop.Notifications"));

    EXPECT_EQ(AvailableNotificationRoute(), NotificationRoute::DesktopService);
    ShowNotification("Korvelant", "Task Started", "\"<i>x</i>\" started");
    EXPECT_TRUE(test::RunEventsUntil([&] { return !service.received.isEmpty(); }, 10s));
    EXPECT_EQ(service.received,
              (QStringList{"Korvelant", "Task Started", "&quot;&lt;i&gt;x&lt;/i&gt;&quot; started"}));

    serviceBus.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus("fake-notifications");
}

}  // namespace
}  // namespace kv

#include "notifications_test.moc"

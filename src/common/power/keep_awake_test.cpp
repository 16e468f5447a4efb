/*
 * Checks SleepInhibitor against fake logind and screen-saver services exported on a private
 * message bus, and against buses that cannot be reached. The fixture starts the bus, moves both
 * fakes to a worker thread and, through Offer, registers only the ones a test wants on their own
 * connection, so they can answer while the inhibitor blocks in its calls. The logind fake hands
 * out a pipe's write end and keeps the read end, so a release shows up as a hang-up there.
 * Connections get unique names and are all dropped in TearDown before the thread stops.
 */
#include "common/power/keep_awake.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "support/private_bus.h"
#include "support/qt_app.h"
#include "support/require_tool.h"

namespace kv {
namespace {

// Stands in for logind: hands out the write end of a pipe per inhibitor, so the test sees the release
// as end of file on the read end.
class FakeLogin : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
  public:
    // Only the read ends are this object's to close; the write ends went out in the replies.
    ~FakeLogin() override {
        for (int fd : readEnds) ::close(fd);
    }
    std::mutex mutex;
    std::vector<QStringList> calls;
    std::vector<int> readEnds;

  public slots:
    // Records the four arguments and keeps the read end. A failed pipe2 returns an invalid
    // descriptor, which the inhibitor treats as refusal.
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return {};
        const QDBusUnixFileDescriptor handed(fds[1]);  // keeps a copy of its own
        ::close(fds[1]);
        std::lock_guard lock(mutex);
        calls.push_back({what, who, why, mode});
        readEnds.push_back(fds[0]);
        return handed;
    }
};

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
  public:
    std::mutex mutex;
    std::vector<QStringList> inhibits;
    std::vector<uint> uninhibits;

  public slots:
    uint Inhibit(const QString& app, const QString& reason) {
        std::lock_guard lock(mutex);
        inhibits.push_back({app, reason});
        // A fixed cookie, so the test can check that UnInhibit gets back exactly what Inhibit
        // gave.
        return 42;
    }
    void UnInhibit(uint cookie) {
        std::lock_guard lock(mutex);
        uninhibits.push_back(cookie);
    }
};

// True once every write end of the pipe is closed; waits at most `ms`.
bool Released(int readEnd, int ms) {
    pollfd p{readEnd, POLLIN, 0};
    // A timeout (poll returns 0) or readable data without a hang-up both count as still held.
    return ::poll(&p, 1, ms) == 1 && (p.revents & POLLHUP);
}

// A private message bus in a temporary folder, with the fake services on their own connection and
// thread so they can answer while the caller blocks.
class PrivateBus : public ::testing::Test {
  protected:
    void SetUp() override {
        test::TestApp();
        bus_ = std::make_unique<test::PrivateBus>();
        // Skips the test where no dbus-daemon can be started.
        KV_SKIP_WITHOUT(bus_->Available(), "no dbus-daemon");
        address_ = bus_->Address();

        // The fakes must run on a thread other than the test's, because the inhibitor's calls
        // block the test thread until the reply arrives.
        thread_.start();
        login_.moveToThread(&thread_);
        saver_.moveToThread(&thread_);
    }
    void TearDown() override {
        // Each connection is dropped by the name Connect gave it; the service thread stops next
        // and the bus goes last.
        for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
        thread_.quit();
        thread_.wait();
        bus_.reset();
    }
    QDBusConnection Connect(const QString& name) {
        // The pid and a running count make each name unique, since Qt hands back an existing
        // connection when asked for a name it already has.
        const QString unique = name + QString::number(::getpid()) + QString::number(connections_.size());
        connections_.push_back(unique);
        return QDBusConnection::connectToBus(address_, unique);
    }
    // A test can leave either service out to see how the inhibitor behaves when it is absent.
    void Offer(bool login, bool saver) {
        QDBusConnection services = Connect(QStringLiteral("services"));
        ASSERT_TRUE(services.isConnected());
        if (login) {
            ASSERT_TRUE(services.registerService(QStringLiteral("org.freedesktop.login1")));
            ASSERT_TRUE(services.registerObject(QStringLiteral("/org/freedesktop/login1"), &login_,
                                                QDBusConnection::ExportAllSlots));
        }
        if (saver) {
            ASSERT_TRUE(services.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
            ASSERT_TRUE(services.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver_,
                                                QDBusConnection::ExportAllSlots));
        }
    }

    std::unique_ptr<test::PrivateBus> bus_;
    QString address_;
    QThread thread_;
    FakeLogin login_;
    FakeScreenSaver saver_;
    std::vector<QString> connections_;
};

TEST_F(PrivateBus, SystemSleepInhibitorIsHeldOnceAndReleasedOnce) {
    Offer(true, false);
    SleepInhibitor inhibitor(Connect(QStringLiteral("sys")), Connect(QStringLiteral("sess")));
    // 100 characters long, so the recorded call must show the cut to 64.
    const std::string reason(100, 'r');

    ASSERT_TRUE(inhibitor.PreventSystemSleep(true, reason));
    EXPECT_TRUE(inhibitor.SystemSleepHeld());
    EXPECT_TRUE(inhibitor.PreventSystemSleep(true, reason));  // kept, not stacked
    {
        std::lock_guard lock(login_.mutex);
        ASSERT_EQ(login_.calls.size(), 1u);
        EXPECT_EQ(login_.calls[0], (QStringList{"idle", "Korvelant", QString(64, 'r'), "block"}));
    }
    const int readEnd = login_.readEnds[0];
    // Still held: no hang-up within 50 ms.
    EXPECT_FALSE(Released(readEnd, 50));

    EXPECT_TRUE(inhibitor.PreventSystemSleep(false, reason));
    // Waits up to 5 s for the hang-up that closing the duplicate should cause.
    EXPECT_TRUE(Released(readEnd, 5000));
    EXPECT_FALSE(inhibitor.SystemSleepHeld());
    // A second release finds nothing held.
    EXPECT_FALSE(inhibitor.PreventSystemSleep(false, reason));

    // No screen saver on this bus: display sleep is refused cleanly.
    EXPECT_FALSE(inhibitor.PreventDisplaySleep(true, reason));
    EXPECT_FALSE(inhibitor.PreventDisplaySleep(false, reason));
}

TEST_F(PrivateBus, DestroyingTheInhibitorReleasesIt) {
    Offer(true, false);
    {
        SleepInhibitor inhibitor(Connect(QStringLiteral("sys")), Connect(QStringLiteral("sess")));
        ASSERT_TRUE(inhibitor.PreventSystemSleep(true, "x"));
    }
    // The destructor alone must have closed the descriptor.
    EXPECT_TRUE(Released(login_.readEnds.at(0), 5000));
}

TEST_F(PrivateBus, DisplaySleepInhibitUsesAndReturnsTheCookie) {
    Offer(false, true);
    SleepInhibitor inhibitor(Connect(QStringLiteral("sys")), Connect(QStringLiteral("sess")));
    EXPECT_FALSE(inhibitor.PreventSystemSleep(true, "Throughput Testing"));  // no logind here

    ASSERT_TRUE(inhibitor.PreventDisplaySleep(true, "Throughput Testing"));
    // The repeated enable and disable must not reach the service; the recorded calls below show
    // one Inhibit and one UnInhibit.
    EXPECT_TRUE(inhibitor.PreventDisplaySleep(true, "Throughput Testing"));
    EXPECT_TRUE(inhibitor.PreventDisplaySleep(false, "Throughput Testing"));
    EXPECT_FALSE(inhibitor.PreventDisplaySleep(false, "Throughput Testing"));
    std::lock_guard lock(saver_.mutex);
    EXPECT_EQ(saver_.inhibits, (std::vector<QStringList>{{"Korvelant", "Throughput Testing"}}));
    EXPECT_EQ(saver_.uninhibits, std::vector<uint>{42});
}

TEST(NoBus, InhibitorRefusesCleanly) {
    test::TestApp();
    // A path that does not exist, so neither connection can be made.
    const QString nowhere = QStringLiteral("unix:path=/nonexistent/kv/bus");
    SleepInhibitor inhibitor(QDBusConnection::connectToBus(nowhere, QStringLiteral("nobus-sys")),
                             QDBusConnection::connectToBus(nowhere, QStringLiteral("nobus-sess")));
    EXPECT_FALSE(inhibitor.PreventSystemSleep(true, "x"));
    EXPECT_FALSE(inhibitor.PreventDisplaySleep(true, "x"));
    EXPECT_FALSE(inhibitor.SystemSleepHeld());
    EXPECT_FALSE(inhibitor.PreventSystemSleep(false, "x"));
    // Removes the failed connections by the names they were opened under.
    QDBusConnection::disconnectFromBus(QStringLiteral("nobus-sys"));
    QDBusConnection::disconnectFromBus(QStringLiteral("nobus-sess"));
}

TEST(NoBus, KeepAwakeReturnsFalse) {
    // The process-wide buses are looked up at first use, so point them nowhere first.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kv/system_bus", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kv/session_bus", 1);
    test::TestApp();
    EXPECT_FALSE(KeepAwake(true));
    EXPECT_FALSE(KeepAwake(false));
    // DisableAppNap does nothing here and must leave no inhibitor held.
    DisableAppNap();
    EXPECT_FALSE(ProcessSleepInhibitor().SystemSleepHeld());
}

}  // namespace
}  // namespace kv

#include "keep_awake_test.moc"

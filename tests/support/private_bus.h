// A private D-Bus session bus for a test: its own dbus-daemon, connections by name, the daemon killed and
// reaped at the end. Available() is false where no dbus-daemon is installed: skip the test then.
// Header-only; needs Qt Core and DBus.
#pragma once

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace kv::test {

class PrivateBus {
  public:
    static constexpr int kStartTimeoutMs = 10000;

    // `configFile` empty: the daemon's own session configuration.
    explicit PrivateBus(const QString& configFile = {}) {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) return;
        const QString config = configFile.isEmpty() ? QStringLiteral("--session")
                                                    : QStringLiteral("--config-file=") + configFile;
        daemon_.start(daemon, {config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted(kStartTimeoutMs)) return;
        QElapsedTimer timer;
        timer.start();
        while (!daemon_.canReadLine() && timer.elapsed() < kStartTimeoutMs) daemon_.waitForReadyRead(100);
        address_ = QString::fromUtf8(daemon_.readLine().trimmed());
    }
    ~PrivateBus() {
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        daemon_.waitForFinished(kStartTimeoutMs);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool Available() const { return !address_.isEmpty(); }
    const QString& Address() const { return address_; }

    // A connection to the bus under a name unique to this bus.
    QDBusConnection Connect(const QString& name) {
        const QString unique = name + QLatin1Char('-') + QString::number(daemon_.processId());
        names_ << unique;
        return QDBusConnection::connectToBus(address_, unique);
    }

  private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

}  // namespace kv::test

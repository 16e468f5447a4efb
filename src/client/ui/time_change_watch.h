// Tells when the wall clock or the time zone changed, so shown local times can be refreshed without the
// user doing anything: a timerfd armed far ahead on the real-time clock with TFD_TIMER_CANCEL_ON_SET
// (every clock jump cancels it), a watch on /etc/localtime and its folder (the zone link is replaced,
// not written), and timedate1's PropertiesChanged on the system bus where there is one. On each change
// the C library's zone is read again (tzset) and `changed` is emitted on the main thread. Sources that
// cannot be set up are left out without a message. Main thread only.
#pragma once

#include <QObject>
#include <QString>

#include "common/unique_fd.h"

class QFileSystemWatcher;
class QSocketNotifier;

namespace kv {

class TimeChangeWatch : public QObject {
    Q_OBJECT
  public:
    // zoneFile: the zone link to watch (tests pass their own).
    explicit TimeChangeWatch(QObject* parent = nullptr,
                             const QString& zoneFile = QStringLiteral("/etc/localtime"));
    ~TimeChangeWatch() override;

    bool clockWatched() const { return clockFd_.valid(); }
    bool zoneWatched() const;

  signals:
    void changed();

  private slots:
    void OnTimedatePropertiesChanged();

  private:
    void ArmClockTimer();
    void OnClockEvent();
    void OnZonePathChanged();
    void Notify();

    UniqueFd clockFd_;
    QSocketNotifier* clockNotifier_ = nullptr;
    QFileSystemWatcher* zoneWatch_ = nullptr;
    QString zoneFile_;
};

}  // namespace kv

/*
 * All three sources funnel into Notify, which reloads the C library's zone and then emits
 * `changed`, so handlers see the new local times. The clock source is armed again after every
 * cancel. The file watch takes the zone link up again when a rename dropped it. Signals from the
 * bus reach the slot by name, which is why only that handler is a slot.
 */
#include "client/ui/time_change_watch.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>

namespace kv {
namespace {

constexpr const char* kTimedateService = "org.freedesktop.timedate1";
constexpr const char* kTimedatePath = "/org/freedesktop/timedate1";

}  // namespace

TimeChangeWatch::TimeChangeWatch(QObject* parent, const QString& zoneFile)
    : QObject(parent), zoneFile_(zoneFile) {
    // If the timerfd cannot be made, there is no clock source and clockWatched reports false.
    clockFd_ = UniqueFd(::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC));
    if (clockFd_.valid()) {
        ArmClockTimer();
        clockNotifier_ = new QSocketNotifier(clockFd_.get(), QSocketNotifier::Read, this);
        connect(clockNotifier_, &QSocketNotifier::activated, this, [this] { OnClockEvent(); });
    }
    zoneWatch_ = new QFileSystemWatcher(this);
    zoneWatch_->addPath(zoneFile_);
    const QString folder = QFileInfo(zoneFile_).absolutePath();
    // The folder is watched as well, because renaming a new file over the link drops it from the
    // file watch; the folder's change still arrives.
    zoneWatch_->addPath(folder);
    connect(zoneWatch_, &QFileSystemWatcher::fileChanged, this, [this] { OnZonePathChanged(); });
    connect(zoneWatch_, &QFileSystemWatcher::directoryChanged, this, [this] { OnZonePathChanged(); });
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected())
        bus.connect(kTimedateService, kTimedatePath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                    this, SLOT(OnTimedatePropertiesChanged()));
}

TimeChangeWatch::~TimeChangeWatch() = default;

bool TimeChangeWatch::zoneWatched() const {
    return zoneWatch_ != nullptr && !zoneWatch_->directories().isEmpty();
}

void TimeChangeWatch::ArmClockTimer() {
    // Far ahead, so it never expires; a jump of the clock cancels it instead.
    itimerspec spec{};
    spec.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
    ::timerfd_settime(clockFd_.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
}

void TimeChangeWatch::OnClockEvent() {
    std::uint64_t expirations = 0;
    const ssize_t n = ::read(clockFd_.get(), &expirations, sizeof expirations);
    // EAGAIN means nothing was read and the timer is still armed; any other result, including
    // ECANCELED, arms it again and notifies.
    if (n < 0 && errno == EAGAIN) return;
    // ECANCELED: the clock was set. Armed again for the next jump.
    ArmClockTimer();
    Notify();
}

void TimeChangeWatch::OnZonePathChanged() {
    // A replaced link drops out of the watch; take it up again.
    if (!zoneWatch_->files().contains(zoneFile_) && QFileInfo::exists(zoneFile_))
        zoneWatch_->addPath(zoneFile_);
    Notify();
}

void TimeChangeWatch::OnTimedatePropertiesChanged() {
    Notify();
}

void TimeChangeWatch::Notify() {
    ::tzset();
    emit changed();
}

}  // namespace kv

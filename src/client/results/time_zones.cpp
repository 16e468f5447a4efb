/*
 * Keeps a process-wide list of the time zones Qt knows, built once, with display texts and a
 * default index. It converts UTC times to the wall time of a zone chosen by its index in that
 * list. An index out of range leaves a conversion's input unchanged and gives an empty display
 * name. ZoneClock caches one zone's offset for the stretch between two transitions, asking Qt
 * again only when a time falls outside that stretch.
 */
#include "client/results/time_zones.h"

#include <QDateTime>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "client/results/date_time.h"
#include "common/date_time.h"

namespace kv {
namespace {

// ids and texts are parallel, with one index per zone. defaultIndex stays 0 when "America/New
// York" is not among the ids.
struct ZoneList {
    std::vector<QByteArray> ids;
    std::vector<std::string> texts;
    int defaultIndex = 0;
};

// Underscores become blanks; for example, "America/New_York" becomes "America/New York", the form
// compared against when the list is built.
std::string DisplayName(const QByteArray& id) {
    std::string name = id.toStdString();
    for (char& c : name)
        if (c == '_') c = ' ';
    return name;
}

const ZoneList& Zones() {
    // The static is built once on first use, and its texts use the offsets of the year current at
    // that moment for the rest of the process.
    static const ZoneList list = [] {
        ZoneList l;
        const int year = QDate::currentDate().year();
        for (const QByteArray& id : QTimeZone::availableTimeZoneIds()) {
            std::string name = DisplayName(id);
            if (name == "America/New York") l.defaultIndex = static_cast<int>(l.ids.size());
            l.texts.push_back(FormatTimeZoneText(name, StandardOffsetSeconds(QTimeZone(id), year)));
            l.ids.push_back(id);
        }
        return l;
    }();
    return list;
}

bool InRange(int zoneIndex) {
    return zoneIndex >= 0 && zoneIndex < static_cast<int>(Zones().ids.size());
}

}  // namespace

std::vector<std::string> GetTimeZoneNames() {
    return Zones().texts;
}
int DefaultTimeZoneIndex() {
    return Zones().defaultIndex;
}
int TimeZoneCount() {
    return static_cast<int>(Zones().ids.size());
}

// A linear search by id that returns -1 when no zone has that id.
int FindTimeZoneIndex(const QByteArray& id) {
    const auto& ids = Zones().ids;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id) return static_cast<int>(i);
    return -1;
}

std::string GetTimeZoneDisplayName(int zoneIndex) {
    return InRange(zoneIndex) ? DisplayName(Zones().ids[static_cast<std::size_t>(zoneIndex)]) : "";
}

double UTCToTimeZone(int zoneIndex, double utc) {
    if (!InRange(zoneIndex)) return utc;
    QDateTime instant = FromDateTime(utc);  // carried as UTC
    QDateTime there = instant.toTimeZone(QTimeZone(Zones().ids[static_cast<std::size_t>(zoneIndex)]));
    QTime t = there.time();
    // Drops milliseconds and labels the zone's wall time as UTC. For example, 12:00:00.500 UTC in
    // a +02:00 zone becomes 14:00:00.
    return ToDateTime(QDateTime(there.date(), QTime(t.hour(), t.minute(), t.second()), Qt::UTC));
}

ZoneClock::ZoneClock(int zoneIndex) : valid_(InRange(zoneIndex)) {
    if (valid_) zone_ = QTimeZone(Zones().ids[static_cast<std::size_t>(zoneIndex)]);
}

double ZoneClock::toZone(double utc) {
    if (!valid_) return utc;
    const WallTime instant = DateTimeToWall(utc);  // as UTC reads it, so its count is ms since 1970
    const std::int64_t ms = instant.time_since_epoch().count();
    // [from_, to_) is the stretch in which the cached offset holds; only an instant outside it
    // costs a lookup in Qt.
    if (ms < from_ || ms >= to_) learn(ms);
    const auto there = instant + std::chrono::milliseconds(offsetMs_);
    // Flooring to whole seconds matches UTCToTimeZone, which also drops the milliseconds.
    return WallToDateTime(std::chrono::floor<std::chrono::seconds>(there));
}

void ZoneClock::learn(std::int64_t ms) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    offsetMs_ = std::int64_t{zone_.offsetFromUtc(at)} * 1000;
    // Searching back from one millisecond later lets a transition exactly at ms count as the start
    // of this stretch, while nextTransition looks strictly after it.
    const QTimeZone::OffsetData before = zone_.previousTransition(at.addMSecs(1));
    const QTimeZone::OffsetData after = zone_.nextTransition(at);
    from_ = before.atUtc.isValid() ? before.atUtc.toMSecsSinceEpoch() : INT64_MIN;
    to_ = after.atUtc.isValid() ? after.atUtc.toMSecsSinceEpoch() : INT64_MAX;
    // When Qt's transitions do not enclose ms, only this instant is cached, so the next different
    // time looks its offset up again.
    if (from_ > ms || to_ <= ms) from_ = ms, to_ = ms + 1;  // no stretch known: this instant alone
}

std::string LocalTimeOfDayToUTCText(const QTime& timeOfDay) {
    // Today's date picks the offset in force today, including daylight saving if it applies.
    QDateTime local(QDate::currentDate(), timeOfDay, Qt::LocalTime);
    return local.toUTC().time().toString("hh:mm").toStdString();
}

int StandardOffsetSeconds(const QTimeZone& zone, int year) {
    QDateTime january(QDate(year, 1, 1), QTime(12, 0), Qt::LocalTime);
    QDateTime july(QDate(year, 7, 1), QTime(12, 0), Qt::LocalTime);
    // The smaller of the January and July offsets is the offset without daylight saving in either
    // hemisphere. For example, -18000 and -14400 give -18000.
    return std::min(zone.offsetFromUtc(january), zone.offsetFromUtc(july));
}

std::string FormatTimeZoneText(const std::string& displayName, int offsetSeconds) {
    int magnitude = std::abs(offsetSeconds);
    char buf[32];
    // For example, -18000 becomes " (UTC-05:00)" and 19800 becomes " (UTC+05:30)". Zero takes the
    // "+" sign.
    std::snprintf(buf, sizeof buf, " (UTC%c%02d:%02d)", offsetSeconds < 0 ? '-' : '+', magnitude / 3600,
                  magnitude % 3600 / 60);
    return displayName + buf;
}

}  // namespace kv

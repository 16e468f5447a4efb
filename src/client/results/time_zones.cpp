#include "client/results/time_zones.h"

#include <QDateTime>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "client/results/date_time.h"

namespace kv {
namespace {

struct ZoneList {
    std::vector<QByteArray> ids;
    std::vector<std::string> texts;
    int defaultIndex = 0;
};

std::string DisplayName(const QByteArray& id) {
    std::string name = id.toStdString();
    for (char& c : name)
        if (c == '_') c = ' ';
    return name;
}

const ZoneList& Zones() {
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
    return ToDateTime(QDateTime(there.date(), QTime(t.hour(), t.minute(), t.second()), Qt::UTC));
}

std::string LocalTimeOfDayToUTCText(const QTime& timeOfDay) {
    QDateTime local(QDate::currentDate(), timeOfDay, Qt::LocalTime);
    return local.toUTC().time().toString("hh:mm").toStdString();
}

int StandardOffsetSeconds(const QTimeZone& zone, int year) {
    QDateTime january(QDate(year, 1, 1), QTime(12, 0), Qt::LocalTime);
    QDateTime july(QDate(year, 7, 1), QTime(12, 0), Qt::LocalTime);
    return std::min(zone.offsetFromUtc(january), zone.offsetFromUtc(july));
}

std::string FormatTimeZoneText(const std::string& displayName, int offsetSeconds) {
    int magnitude = std::abs(offsetSeconds);
    char buf[32];
    std::snprintf(buf, sizeof buf, " (UTC%c%02d:%02d)", offsetSeconds < 0 ? '-' : '+', magnitude / 3600,
                  magnitude % 3600 / 60);
    return displayName + buf;
}

}  // namespace kv

// The time zones a report can show its times in: Qt's time-zone database in its own order, loaded once
// on first use and kept for the life of the process. A zone index is a position in that list. Safe from
// any thread.
#pragma once

#include <QByteArray>
#include <QTime>
#include <QTimeZone>

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// The display texts of all zones, e.g. "America/New York (UTC-05:00)".
std::vector<std::string> GetTimeZoneNames();
// Index of the zone shown as "America/New York", 0 when there is none.
int DefaultTimeZoneIndex();
int TimeZoneCount();
// Index of a zone identifier, or -1.
int FindTimeZoneIndex(const QByteArray& id);
// The identifier with every "_" replaced by a blank; "" for an index outside the list.
std::string GetTimeZoneDisplayName(int zoneIndex);
// The wall-clock time of the zone at the UTC instant, in whole seconds (daylight saving included).
// An index outside the list gives the UTC value unchanged.
double UTCToTimeZone(int zoneIndex, double utc);
// UTCToTimeZone for many instants of one zone: the zone's offset is looked up once per stretch between
// two of its transitions instead of once per instant. One object per thread.
class ZoneClock {
  public:
    explicit ZoneClock(int zoneIndex);
    // The same value UTCToTimeZone(zoneIndex, utc) gives.
    double toZone(double utc);

  private:
    void learn(std::int64_t msSinceEpoch);
    bool valid_ = false;
    QTimeZone zone_;
    std::int64_t from_ = 0, to_ = 0;  // the stretch of UTC instants (ms since 1970) with offsetMs_
    std::int64_t offsetMs_ = 0;
};

// Today's date at that local time of day, in UTC, as "hh:mm".
std::string LocalTimeOfDayToUTCText(const QTime& timeOfDay);

// The smaller of the zone's UTC offsets at noon local time on 1 January and 1 July of year, in seconds.
int StandardOffsetSeconds(const QTimeZone& zone, int year);
// "name (UTC+hh:mm)" for an offset in seconds.
std::string FormatTimeZoneText(const std::string& displayName, int offsetSeconds);

}  // namespace kv

// What the HTML and CSV writers share: the number texts of the cells, the host texts and the times of
// the records. An unmeasured value (0) is shown by the writer as "N/A" or "-1". Everything here appends
// to the caller's text, so that rows are made without allocating; read-only once made, any thread.
#pragma once

#include <QTimeZone>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/results/db_entry.h"
#include "client/results/reports.h"
#include "common/speed_units.h"

namespace kv {

class ReportCells {
  public:
    ReportCells(int unitIndex, const TextLocale& numbers)
        : unit_(GetSpeedUnitInfo(unitIndex)), decimals_(ReportDecimals(unit_)), numbers_(numbers) {}
    void cur(std::string& out, double mbit) const {
        AppendFloatNumber(out, mbit * unit_.factor, decimals_, numbers_);
    }
    // The unit's own decimals, or as many as a whole Mbit/s needs in it (a Gbit/s figure gets three:
    // 50 Mbit/s is "0.050", not "0.05").
    static int ReportDecimals(const SpeedUnitInfo& unit) {
        const int needed = unit.factor < 1 ? static_cast<int>(std::ceil(-std::log10(unit.factor) - 1e-9)) : 0;
        return std::max(unit.decimals, needed);
    }
    void pct(std::string& out, double fraction) const { AppendFloatNumber(out, fraction * 100, 1, numbers_); }
    void ms(std::string& out, double value) const { AppendFloatNumber(out, value, 2, numbers_); }

  private:
    SpeedUnitInfo unit_;
    int decimals_ = 0;
    const TextLocale& numbers_;
};

inline void AppendNumber(std::string& out, std::size_t value) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

// The text of every host index the records name, made once on the calling thread (host names come
// from the database, which only that thread may read).
class HostTexts {
  public:
    HostTexts(const std::vector<TDBEntry>& entries, const std::function<std::string(int)>& hostName,
              std::string (*form)(std::string_view));
    const std::string& of(int index) const { return texts_.at(index); }

  private:
    std::unordered_map<int, std::string> texts_;
};

// The time each record is shown with, in record order.
std::vector<double> ReportTimes(const std::vector<TDBEntry>& entries, TTimeKind kind, int zoneIndex,
                                const QTimeZone& localZone);

}  // namespace kv

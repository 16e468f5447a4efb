// What the HTML and CSV writers share: the number texts of the cells, the host texts and the times of
// the records. An unmeasured value (0) is shown by the writer as "N/A" or "-1". Everything here appends
// to the caller's text, so that rows are made without allocating; read-only once made, any thread.
#pragma once

#include <QTimeZone>

#include <charconv>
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
        : unit_(GetSpeedUnitInfo(unitIndex)), numbers_(numbers) {}
    void cur(std::string& out, double mbit) const {
        AppendFloatNumber(out, mbit * unit_.factor, unit_.decimals, numbers_);
    }
    void pct(std::string& out, double fraction) const { AppendFloatNumber(out, fraction * 100, 1, numbers_); }
    void ms(std::string& out, double value) const { AppendFloatNumber(out, value, 2, numbers_); }

  private:
    SpeedUnitInfo unit_;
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

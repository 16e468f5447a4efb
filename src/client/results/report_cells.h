// The number texts of report cells, shared by the HTML and CSV writers. An empty result means the value
// was not measured (the writer shows "N/A" or "-1").
#pragma once

#include <string>

#include "common/speed_units.h"

namespace kv {

struct ReportLocale;

class ReportCells {
  public:
    ReportCells(int unitIndex, const TextLocale& numbers)
        : unit_(GetSpeedUnitInfo(unitIndex)), numbers_(numbers) {}
    std::string cur(double mbit) const {
        return FormatFloatNumber(mbit * unit_.factor, unit_.decimals, numbers_);
    }
    std::string pct(double fraction) const { return FormatFloatNumber(fraction * 100, 1, numbers_); }
    std::string ms(double value) const { return FormatFloatNumber(value, 2, numbers_); }
    std::string speed(double mbit) const { return mbit != 0 ? cur(mbit) : ""; }
    std::string jitter(double value) const { return value != 0 ? ms(value) : ""; }

  private:
    SpeedUnitInfo unit_;
    const TextLocale& numbers_;
};

// A report time (a wall-clock date-time double) in the report's date-time format.
std::string FormatReportTime(double t, const ReportLocale& locale);

}  // namespace kv

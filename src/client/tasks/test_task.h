// One scheduled test task and the texts shown for it.
//
// TTestTask is a plain value, copied freely. Times are naive civil values (civil_time.h). Indices follow the
// window's lists; -1 in `aProtoIndex` or `aQoSIndex` means "Default": a run keeps the current value.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>

#include "client/tasks/civil_time.h"
#include "common/protocol_constants.h"

namespace kv {

// Monday first.
using TTaskDays = std::array<bool, 7>;

enum class TReportType : std::int32_t { rtNone = 0, rtHTML = 1, rtCSV = 2 };

// A run under way as the scheduler keeps it, never stored. Its length runs on the monotonic clock; the
// wall clock its records are stamped with may be set or change for daylight saving meanwhile, so the run
// keeps the lowest and highest offset of the wall clock from the monotonic one it saw.
struct TaskRunClock {
    std::chrono::milliseconds started{0};                         // monotonic
    std::chrono::milliseconds lowestOffset{0}, highestOffset{0};  // civil minus monotonic

    void see(CivilTime civil, std::chrono::milliseconds monotonic);
    std::chrono::milliseconds elapsed(std::chrono::milliseconds monotonic) const {
        return monotonic - started;
    }
    // The earliest and latest wall-clock readings the run can have stamped a record with, up to `monotonic`.
    CivilTime earliest() const;
    CivilTime latest(std::chrono::milliseconds monotonic) const;
};

// The wall-clock readings a finished run's records lie between.
struct TaskRunSpan {
    CivilTime from, to;
};

struct TTestTask {
    QString aName;  // unique in the list, compared trimmed and without case
    QString aHost;
    TimeOfDay aStart{0};                     // start time of day
    std::optional<CivilTime> aWasStartedAt;  // when the current run started; empty while idle
    std::int32_t aDuration = 2;              // minutes
    TTaskDays aDaysOfWeek{true, true, true, true, true, true, true};
    TReportType aMakeReport = TReportType::rtNone;
    std::int32_t aProtoIndex = -1;  // 0 TCP and UDP, 1 TCP, 2 UDP, -1 Default
    std::int32_t aQoSIndex = -1;    // 0..6 traffic class, -1 Default
    bool aDoLimitRate = false;
    std::int32_t aRateLimit = 100;  // Mbit/s
    std::int32_t aPort = kDefaultPort;

    std::optional<TaskRunClock> runClock;  // while running
    std::optional<TaskRunSpan> runSpan;    // in the copy a run's end hands on

    bool IsRunning() const { return aWasStartedAt.has_value(); }
};

// A report written for a task during this program run.
struct TGeneratedReportItem {
    QString aTaskName;
    QString aFilePath;
};

// Trimmed and lower-cased: the form in which task names are compared.
QString NormalizedTaskName(const QString& name);

int DaysSelectedCount(const TTaskDays& days);

// The first weekday of the user's locale, 1 = Monday ... 7 = Sunday.
int FistDayOfAWeek();

// "Every day", "None", or the two-letter names of the chosen days joined by commas, Sunday first when
// `sundayFirst`. The one-argument form orders by the locale (FistDayOfAWeek() == 7).
QString DaysToString(const TTaskDays& days, bool sundayFirst);
QString DaysToString(const TTaskDays& days);

// host:port, with an IPv6 literal in brackets.
QString FormatHostPort(const QString& host, std::int32_t port);

// The eight cells of the task's row in the task list.
QStringList TaskRowTexts(const TTestTask& task);
// The text of the "Running" column.
QString RunningCellText(bool running);

inline constexpr int kTaskColumnCount = 8;
inline constexpr int kTaskRunningColumn = 6;

}  // namespace kv

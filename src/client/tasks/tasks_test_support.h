// Helpers shared by this folder's tests: a fake wall clock and a fake task list control. The folder's
// test program runs under one core application object: nothing here needs a widget.
#pragma once

#include "client/tasks/test_scheduler.h"
#include "support/qt_app.h"

namespace kv::testing {

struct FakeClock {
    CivilTime now = MakeCivilTime(2026, 3, 2);  // a Monday
    CivilClock Clock() {
        return [this] { return now; };
    }
    // The monotonic clock moves with `now`: these tests never set the wall clock apart from it.
    MonotonicClock Monotonic() {
        return [this] { return now.time_since_epoch(); };
    }
};

class FakeTaskList : public TaskListControl {
  public:
    std::vector<QStringList> rows;
    int updates = 0;
    void SetRows(const std::vector<QStringList>& r) override {
        rows = r;
        ++updates;
    }
    int RowCount() const override { return int(rows.size()); }
    QString CellText(int row, int column) const override { return rows[std::size_t(row)][column]; }
    void SetCellText(int row, int column, const QString& text) override {
        rows[std::size_t(row)][column] = text;
    }
};

inline TTestTask MakeTask(const QString& name, int hour, int minute, int duration,
                          TTaskDays days = {true, true, true, true, true, true, true}) {
    TTestTask t;
    t.aName = name;
    t.aHost = QStringLiteral("127.0.0.1");
    t.aStart = MakeTimeOfDay(hour, minute);
    t.aDuration = duration;
    t.aDaysOfWeek = days;
    return t;
}

inline constexpr TTaskDays kOnly(int isoDay) {
    TTaskDays d{};
    d[std::size_t(isoDay - 1)] = true;
    return d;
}

}  // namespace kv::testing

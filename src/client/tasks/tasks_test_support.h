// Helpers shared by this folder's tests: one Qt application object for the whole test program, a fake
// wall clock and a fake task list control.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "client/tasks/test_scheduler.h"

namespace kv::testing {

// A widget application, so that the task list widget can be tested too; never shown on a screen.
inline QCoreApplication& TestApp() {
    static int argc = 1;
    static char name[] = "kv_tasks_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        if (QCoreApplication::instance() != nullptr) return QCoreApplication::instance();
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return static_cast<QCoreApplication*>(new QApplication(argc, argv));
    }();
    return *app;
}

// Runs the event loop until `done` holds or `timeoutMs` passed; returns `done()`.
template <typename Pred>
bool ProcessEventsUntil(Pred done, int timeoutMs) {
    TestApp();
    QTimer wake;  // bounds each wait for events
    wake.start(10);
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

struct FakeClock {
    CivilTime now = MakeCivilTime(2026, 3, 2);  // a Monday
    CivilClock Clock() {
        return [this] { return now; };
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

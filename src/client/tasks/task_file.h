// The task list file "tasks_v2.txt": UTF-8 JSON, {"tasks": [[field, ...], ...]}, one array of the twelve
// task fields per task, in declaration order. The start time is "HH:mm:ss.zzz", a run's start
// "yyyy-MM-ddTHH:mm:ss.zzz" or -1 while idle, the report type its number (0 none, 1 HTML, 2 CSV), the days
// seven booleans, Monday first. A reader ignores every member but "tasks".
//
// Not thread-safe by itself: the scheduler calls these on the main thread only.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <QString>

#include "client/tasks/test_task.h"

namespace kv {

inline constexpr const char* kTaskFileName = "tasks_v2.txt";

struct TaskFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string TasksToJson(const std::vector<TTestTask>& tasks);
// Throws TaskFileError for text that is not a JSON object or holds a task of the wrong form.
std::vector<TTestTask> TasksFromJson(const std::string& text);

// Reads the list at `path`. A missing file gives an empty list. A file that cannot be read or converted
// is renamed to path + ".broken" (replacing an older one), so that the next save cannot destroy what the
// user may still want to repair, and an empty list is returned. A task outside the editor's ranges (port
// 1..65500, duration 1..1440 minutes, rate 1..20000, direction -1..2, traffic class -1..6, at least one
// day) is refused with a warning naming it; the file is then copied to path + ".broken" and the other
// tasks are loaded. Never throws.
std::vector<TTestTask> LoadTaskFile(const QString& path);

// Writes the list atomically (a temporary file, checked, renamed over the old one); an empty list
// deletes the file. Throws TaskFileError when the file cannot be written or deleted: the old file is
// then as it was, and the error's text is the one the user sees (TaskListNotSavedText).
void SaveTaskFile(const QString& path, const std::vector<TTestTask>& tasks);
// "The task list was not saved: REASON; your tasks are unchanged"
std::string TaskListNotSavedText(const std::string& reason);

}  // namespace kv

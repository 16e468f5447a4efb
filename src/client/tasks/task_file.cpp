/*
 * Converts the task list to and from a JSON document and keeps it on disk. Each task is an array
 * of twelve values in a fixed order: TaskToJson writes it, and TaskFromJson reads it by index,
 * checking each field's type and throwing TaskFileError at the first bad one. Loading then drops
 * tasks outside the editor's ranges, copying the file aside first, and clears each task's run
 * start; a file that cannot be read or parsed is renamed aside instead. Saving writes the file
 * atomically or, for an empty list, deletes it.
 */
#include "client/tasks/task_file.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <QFile>
#include <QtDebug>
#include <cerrno>
#include <optional>

#include "common/atomic_file.h"
#include "common/error_text.h"

namespace kv {

using nlohmann::json;

namespace {

json TaskToJson(const TTestTask& t) {
    json days = json::array();
    for (bool d : t.aDaysOfWeek) days.push_back(d);
    // An idle task is written as -1 rather than left out, so the array keeps its twelve values.
    json started = t.aWasStartedAt ? json(FormatCivilTime(*t.aWasStartedAt).toStdString()) : json(-1);
    // TaskFromJson reads these positions by index, so changing the order here means changing it
    // there too.
    return json::array({t.aName.toStdString(), t.aHost.toStdString(), FormatTimeOfDay(t.aStart).toStdString(),
                        std::move(started), t.aDuration, std::move(days), std::int32_t(t.aMakeReport),
                        t.aProtoIndex, t.aQoSIndex, t.aDoLimitRate, t.aRateLimit, t.aPort});
}

[[noreturn]] void Fail(const std::string& what) {
    throw TaskFileError(what);
}

QString Text(const json& v, const char* field) {
    if (!v.is_string()) Fail(std::string("not a text: ") + field);
    return QString::fromStdString(v.get<std::string>());
}

std::int32_t Int32(const json& v, const char* field) {
    if (!v.is_number_integer()) Fail(std::string("not an integer: ") + field);
    const auto n = v.get<std::int64_t>();
    // A value such as 4294967296 passes is_number_integer but is refused here, since it is read as
    // 64 bits and then bounded.
    if (n < INT32_MIN || n > INT32_MAX) Fail(std::string("out of range: ") + field);
    return std::int32_t(n);
}

TTestTask TaskFromJson(const json& a) {
    // Exactly twelve values are required; an array of eleven is refused rather than given a
    // default for the last one.
    if (!a.is_array() || a.size() != 12) Fail("a task is not an array of twelve values");
    TTestTask t;
    t.aName = Text(a[0], "aName");
    t.aHost = Text(a[1], "aHost");
    const auto start = ParseTimeOfDay(Text(a[2], "aStart"));
    if (!start) Fail("bad aStart");
    t.aStart = *start;
    // A run never survives a restart, so the stored start of a run is only checked for its form.
    if (a[3].is_string()) {
        if (!ParseCivilTime(Text(a[3], "aWasStartedAt"))) Fail("bad aWasStartedAt");
    } else if (!a[3].is_number()) {
        Fail("bad aWasStartedAt");
    }
    t.aDuration = Int32(a[4], "aDuration");
    if (!a[5].is_array() || a[5].size() != 7) Fail("aDaysOfWeek is not seven flags");
    for (std::size_t i = 0; i < 7; ++i) {
        if (!a[5][i].is_boolean()) Fail("aDaysOfWeek is not seven flags");
        t.aDaysOfWeek[i] = a[5][i].get<bool>();
    }
    const std::int32_t report = Int32(a[6], "aMakeReport");
    // Only 0, 1 and 2 map to report types; 3 is refused.
    if (report < 0 || report > 2) Fail("bad aMakeReport");
    t.aMakeReport = TReportType(report);
    t.aProtoIndex = Int32(a[7], "aProtoIndex");
    t.aQoSIndex = Int32(a[8], "aQoSIndex");
    if (!a[9].is_boolean()) Fail("aDoLimitRate is not a flag");
    t.aDoLimitRate = a[9].get<bool>();
    t.aRateLimit = Int32(a[10], "aRateLimit");
    t.aPort = Int32(a[11], "aPort");
    return t;
}

// The ranges the task editor allows; a task outside them cannot have come from it.
std::optional<std::string> OutOfRange(const TTestTask& t) {
    const auto check = [](std::int32_t v, std::int32_t lo, std::int32_t hi,
                          const char* field) -> std::optional<std::string> {
        if (v >= lo && v <= hi) return std::nullopt;
        return std::string(field) + " " + std::to_string(v) + " is outside " + std::to_string(lo) + ".." +
               std::to_string(hi);
    };
    // The checks run in this order, and the first failure is the one reported; for example, port 0
    // gives "aPort 0 is outside 1..65500".
    for (auto bad : {check(t.aPort, 1, 65500, "aPort"), check(t.aDuration, 1, 1440, "aDuration"),
                     check(t.aRateLimit, 1, 20000, "aRateLimit"), check(t.aProtoIndex, -1, 2, "aProtoIndex"),
                     check(t.aQoSIndex, -1, 6, "aQoSIndex")})
        if (bad) return bad;
    if (DaysSelectedCount(t.aDaysOfWeek) == 0) return "aDaysOfWeek has no day";
    return std::nullopt;
}

// Keeps the tasks within range; a refused one is named in the log, and the file is copied aside first
// (path + ".broken"), so that the next save cannot destroy what the user may still want to repair.
std::vector<TTestTask> WithoutRefused(std::vector<TTestTask> tasks, const QString& path) {
    std::vector<TTestTask> kept;
    bool copied = false;
    for (auto& t : tasks) {
        const auto bad = OutOfRange(t);
        if (!bad) {
            kept.push_back(std::move(t));
            continue;
        }
        // The file is copied once per load, however many tasks are refused. An older ".broken" is
        // removed first because QFile::copy does not overwrite an existing file.
        if (!copied) {
            QFile::remove(path + QStringLiteral(".broken"));
            copied = QFile::copy(path, path + QStringLiteral(".broken"));
        }
        qWarning().noquote() << "Task" << t.aName << "in" << path
                             << "refused:" << QString::fromStdString(*bad);
    }
    return kept;
}

}  // namespace

std::string TasksToJson(const std::vector<TTestTask>& tasks) {
    json list = json::array();
    for (const auto& t : tasks) list.push_back(TaskToJson(t));
    return json{{"tasks", std::move(list)}}.dump();
}

std::vector<TTestTask> TasksFromJson(const std::string& text) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        Fail(e.what());
    }
    if (!doc.is_object()) Fail("not a JSON object");
    std::vector<TTestTask> tasks;
    const auto it = doc.find("tasks");
    // A missing or null "tasks" member gives an empty list, not an error.
    if (it == doc.end() || it->is_null()) return tasks;
    if (!it->is_array()) Fail("\"tasks\" is not an array");
    for (const auto& a : *it) tasks.push_back(TaskFromJson(a));
    return tasks;
}

std::vector<TTestTask> LoadTaskFile(const QString& path) {
    QFile file(path);
    // A missing file is not an error and leaves nothing aside.
    if (!file.exists()) return {};
    try {
        if (!file.open(QIODevice::ReadOnly)) Fail(file.errorString().toStdString());
        const QByteArray bytes = file.readAll();
        file.close();
        auto tasks = WithoutRefused(TasksFromJson(bytes.toStdString()), path);
        // Run starts are cleared because no run survives a restart.
        for (auto& t : tasks) t.aWasStartedAt.reset();
        return tasks;
    } catch (const std::exception& e) {
        // Any std::exception ends here, not only TaskFileError. The file is closed before it is
        // renamed aside, and the caller gets an empty list instead of an exception.
        file.close();
        const QString aside = path + QStringLiteral(".broken");
        QFile::remove(aside);
        const bool kept = QFile::rename(path, aside);
        qWarning().noquote() << "Task list" << path << "unreadable (" << e.what() << ")"
                             << (kept ? "; kept as " + aside : QStringLiteral("; could not be kept aside"));
        return {};
    }
}

std::string TaskListNotSavedText(const std::string& reason) {
    return "The task list was not saved: " + reason + "; your tasks are unchanged";
}

void SaveTaskFile(const QString& path, const std::vector<TTestTask>& tasks) {
    const std::string file = path.toStdString();
    if (tasks.empty()) {
        // ENOENT counts as success, so saving an empty list when no file exists does not fail.
        if (::unlink(file.c_str()) != 0 && errno != ENOENT)
            Fail(TaskListNotSavedText("Cannot delete " + file + ": " + ErrorText(errno)));
        return;
    }
    // Mode 0600 limits the file to its owner.
    const std::string error = WriteFileAtomically(file, TasksToJson(tasks), 0600);
    if (!error.empty()) Fail(TaskListNotSavedText(error));
}

}  // namespace kv

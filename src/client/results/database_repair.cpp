// Damage in "db.bin" is moved aside, never cut away: the stretches no query can read go into a file
// beside it, and the readable records before and after them stay where queries find them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QTimeZone>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "client/results/database.h"
#include "client/results/date_time.h"
#include "client/results/host_list.h"
#include "common/atomic_file.h"
#include "common/error_text.h"
#include "common/unique_fd.h"

namespace kv {
namespace {

constexpr std::size_t kCopyBlock = 1 << 20;
constexpr int kSideNameTries = 100;
// No results file holds a record older than this (2000-01-01 as a date-time).
constexpr double kEarliestStamp = 36526;

// Hands every byte of [from, to) of fd to sink a block at a time; false on a read error or a file that
// ended early, or when sink refuses.
template <class Sink>
bool CopyRange(int fd, off_t from, off_t to, Sink&& sink) {
    std::vector<char> buf(kCopyBlock);
    while (from < to) {
        const auto want =
            static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(buf.size()), to - from));
        const ssize_t n = ::pread(fd, buf.data(), want, from);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (!sink(std::string_view(buf.data(), static_cast<std::size_t>(n)))) return false;
        from += n;
    }
    return true;
}

bool WriteAllTo(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string Plural(std::size_t n, const char* word) {
    return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

QTimeZone ZoneOf(const std::string& id) {
    return id.empty() ? QTimeZone() : QTimeZone(QByteArray::fromStdString(id));
}

}  // namespace

std::int64_t TDataBase::NowMs() const {
    return options_.nowMs ? options_.nowMs() : QDateTime::currentMSecsSinceEpoch();
}

// A record found after a break must name a host the list has and carry a time between the oldest any
// results file can hold and a day past the later of now and the file's last change (clocks move).
ResyncRule TDataBase::ResyncRuleFor(const struct stat& st) const {
    ResyncRule rule;
    std::string text;
    rule.hostCount = ReadWholeFile(indexPath_, text) ? ParseHostList(text).size() : hosts_.size();
    const QTimeZone zone = ZoneOf(options_.localZone);
    const std::int64_t changed =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    rule.earliest = kEarliestStamp;
    rule.latest = std::max(StampsAt(NowMs(), zone).local, StampsAt(changed, zone).local) + 1;
    return rule;
}

// The damaged bytes, one stretch after the other, in a new file beside db.bin; its path, or "" with
// the reason in `error`.
std::string TDataBase::SaveDamage(int fd, const std::vector<ByteRange>& damaged, std::string& error) const {
    const QDateTime now = options_.localZone.empty()
                              ? QDateTime::fromMSecsSinceEpoch(NowMs())
                              : QDateTime::fromMSecsSinceEpoch(NowMs(), ZoneOf(options_.localZone));
    const std::string base = dbPath_ + ".damaged-" + now.toString("yyyyMMdd-HHmmss").toStdString();
    std::string path;
    UniqueFd side;
    for (int n = 1; n <= kSideNameTries && !side; ++n) {
        path = n == 1 ? base : base + "-" + std::to_string(n);
        side.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!side && errno != EEXIST) break;
    }
    if (!side) {
        error = fmt::format("cannot create {}: {}", path, ErrorText(errno));
        return "";
    }
    bool ok = true;
    for (const auto& r : damaged)
        ok = ok && CopyRange(fd, r.from, r.to, [&](std::string_view b) { return WriteAllTo(side.get(), b); });
    ok = ok && ::fsync(side.get()) == 0;
    ok = side.reset() == 0 && ok;
    if (ok) return path;
    error = fmt::format("cannot write {}: {}", path, ErrorText(errno));
    ::unlink(path.c_str());
    return "";
}

// db.bin replaced, in one rename, by its bytes without the damaged stretches. "" or the reason.
std::string TDataBase::RewriteWithout(int fd, off_t size, mode_t mode,
                                      const std::vector<ByteRange>& damaged) const {
    AtomicFileWriter out(dbPath_);
    const auto sink = [&](std::string_view b) { return out.write(b); };
    off_t from = 0;
    for (const auto& r : damaged) {
        if (!CopyRange(fd, from, r.from, sink)) return "cannot read " + dbPath_;
        from = r.to;
    }
    if (!CopyRange(fd, from, size, sink)) return "cannot read " + dbPath_;
    return out.commit(mode & 07777);
}

bool TDataBase::MoveDamageAside(int fd, off_t size, bool full, bool& replaced) {
    replaced = false;
    if (!full) {
        const off_t end = EndOfWholeRecords(fd, size);
        if (end < 0) return false;
        if (end == size) return true;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const auto scan = ScanRecords(fd, size, ResyncRuleFor(st));
    if (!scan) return false;
    if (scan->damaged.empty()) return true;

    const std::size_t setAside = RecordsIn(scan->damaged);
    off_t bytes = 0;
    for (const auto& r : scan->damaged) bytes += r.to - r.from;
    std::string error;
    const std::string side = SaveDamage(fd, scan->damaged, error);
    if (!side.empty()) {
        // Damage only at the end needs no copy of what stays.
        const bool tailOnly = scan->damaged.size() == 1 && scan->damaged[0].to == size;
        if (tailOnly) {
            if (::ftruncate(fd, scan->damaged[0].from) != 0)
                error = fmt::format("cannot shorten {}: {}", dbPath_, ErrorText(errno));
        } else {
            error = RewriteWithout(fd, size, st.st_mode, scan->damaged);
            replaced = error.empty();
        }
        if (!error.empty()) ::unlink(side.c_str());
    }
    if (!error.empty()) {
        if (OnNotice)
            OnNotice(fmt::format("Database damaged: {} in {} could not be set aside ({})",
                                 Plural(setAside, "unreadable record"), dbPath_, error));
        return false;
    }
    if (OnNotice)
        OnNotice(fmt::format("Database repaired: {} ({} bytes) set aside in {}; {} kept",
                             Plural(setAside, "damaged record"), bytes, side,
                             Plural(scan->records, "record")));
    return true;
}

}  // namespace kv

#include "client/results/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QTimeZone>

#include <cerrno>
#include <chrono>

#include "client/results/date_time.h"
#include "client/results/db_tail.h"
#include "client/results/host_list.h"
#include "client/results/lock_file.h"
#include "common/atomic_file.h"
#include "common/error_text.h"
#include "common/unique_fd.h"

namespace kv {
namespace {

constexpr int kPauseMs = 50;
constexpr int kAppendAttempts = 10;    // about half a second
constexpr int kHostListAttempts = 20;  // about a second

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

QTimeZone ZoneOf(const std::string& id) {
    return id.empty() ? QTimeZone() : QTimeZone(QByteArray::fromStdString(id));
}

// "Database write error: PATH: CAUSE", the cause left out when none is known.
std::string WriteErrorText(const std::string& path, const std::string& cause) {
    return "Database write error: " + path + (cause.empty() ? "" : ": " + cause);
}

// Why the lock beside db.bin could not be had, from the errno the attempt left.
std::string LockFailureText(const std::string& lockPath) {
    if (errno == EWOULDBLOCK) return "another program holds the lock " + lockPath;
    return "cannot lock " + lockPath + " (" + ErrorText(errno) + ")";
}

}  // namespace

TDataBase::TDataBase(std::string folder) : TDataBase(std::move(folder), Options{}) {}

TDataBase::TDataBase(std::string folder, Options options)
    : folder_(std::move(folder)),
      indexPath_(WithSlash(folder_) + "dbindex.bin"),
      dbPath_(WithSlash(folder_) + "db.bin"),
      lockPath_(WithSlash(folder_) + "KorvaDBreadWrite.lock"),
      options_(std::move(options)),
      context_(std::make_unique<QObject>()),
      current_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
    bool missing = false;
    std::string text;
    if (!ReadWholeFile(indexPath_, text, &missing) && missing) return;
    auto lock = LockFile::Acquire(lockPath_, LockFile::Mode::Exclusive, kHostListAttempts, kPauseMs);
    if (lock && ReadWholeFile(indexPath_, text)) hosts_ = ParseHostList(text);
}

TDataBase::~TDataBase() {
    StopReader();
}

bool TDataBase::AddNewChunk(const TThroughputData& data, std::uint8_t protoIndex, std::uint8_t qosIndex,
                            const std::string& host) {
    if (MeasuredNothing(data)) {
        if (OnError) OnError(kNothingMeasuredText);
        return false;
    }
    const std::string key = MakeHostKey(host);
    const std::size_t countBefore = hosts_.size();
    int index = FindHost(hosts_, key);
    std::string cause;
    bool known = index >= 0 || AddHost(key, index, cause);
    if (hosts_.size() > countBefore && OnHostListUpdate) OnHostListUpdate();
    if (!known) {
        // Without its host line the record would name a host no list holds: it is not stored, and says so.
        if (OnError) OnError(WriteErrorText(indexPath_, cause));
        return false;
    }

    StampPair stamps = StampsAt(NowMs(), ZoneOf(options_.localZone));
    TDBEntry e;
    e.HostIndex = index;
    e.TimeStamp = stamps.local;
    e.ProtoAndQosPresent = 1;
    e.ProtoIndex = protoIndex;
    e.QoSIndex = qosIndex;
    e.TPData.TCP_Upstream = data.TCP_Upstream;
    e.TPData.TCP_Downstream = data.TCP_Downstream;
    e.TPData.UDP_Upstream = data.UDP_Upstream;
    e.TPData.UDP_Downstream = data.UDP_Downstream;
    e.TPData.UDP_Loss_Up = static_cast<float>(data.UDP_Upstream_Loss);
    e.TPData.UDP_Loss_Down = static_cast<float>(data.UDP_Downstream_Loss);
    e.TPData.RoundTrip = static_cast<float>(data.RoundTrip);
    e.TPData.JitterUp = data.JitterDataUp;
    e.TPData.JitterDown = data.JitterDataDown;
    e.TimeStampUTC = stamps.utc;
    if (AppendRecord(e, cause)) return true;
    if (OnError) OnError(WriteErrorText(dbPath_, cause));
    return false;
}

// Reload and rewrite under one lock hold, so that two processes adding different hosts at the same
// moment both keep theirs. The in-memory list only ever holds what the file holds.
bool TDataBase::AddHost(const std::string& key, int& index, std::string& cause) {
    auto lock = LockFile::Acquire(lockPath_, LockFile::Mode::Exclusive, kHostListAttempts, kPauseMs);
    if (!lock) {
        cause = LockFailureText(lockPath_);
        return false;
    }
    std::string text;
    bool missing = false;
    std::vector<std::string> base = hosts_;
    if (ReadWholeFile(indexPath_, text, &missing)) {
        base = ParseHostList(text);
    } else if (!missing) {
        cause = ErrorText(errno);
        return false;  // rewriting now would drop the hosts we could not read
    }

    index = FindHost(base, key);
    if (index >= 0) {
        hosts_ = std::move(base);
        return true;
    }
    base.push_back(key);
    int err = 0;
    if (!WriteFileAtomically(indexPath_, SerializeHostList(base), 0644, &err).empty()) {
        cause = ErrorText(err);
        base.pop_back();
        if (!missing) hosts_ = std::move(base);
        return false;
    }
    hosts_ = std::move(base);
    index = static_cast<int>(hosts_.size()) - 1;
    return true;
}

// One record is one write under the exclusive lock; a write cut short is taken back so that the file
// never holds a partial record in front of later ones. Damage left by a crash or by another program is
// moved aside first, under the same lock, or every record after it would stay hidden from queries.
bool TDataBase::AppendRecord(const TDBEntry& entry, std::string& cause) {
    std::array<std::uint8_t, TDBEntry::kSize> bytes{};
    entry.encode(bytes);
    for (int attempt = 0; attempt < kAppendAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
        auto lock = LockFile::Acquire(lockPath_, LockFile::Mode::Exclusive, 1, 0);
        if (!lock) {
            cause = LockFailureText(lockPath_);
            continue;
        }
        UniqueFd file;
        struct stat st {};
        bool ok = false;
        for (int open = 0; open < 2; ++open) {  // once more when the repair put a new file in place
            file =
                UniqueFd(::open(dbPath_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!file) break;
            bool replaced = false;
            ok = ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode);
            if (!ok) cause = "not a regular file";
            ok = ok && MoveDamageAside(file.get(), st.st_size, !checked_, replaced);
            if (!ok && cause.empty()) cause = "damaged records could not be set aside";
            if (ok) checked_ = true;
            if (!ok || !replaced) break;
            ok = false;
        }
        if (!file) {
            cause = ErrorText(errno);
            if (errno == ELOOP) return false;  // a planted link: no retry makes it ours
            continue;
        }
        ok = ok && ::fstat(file.get(), &st) == 0;  // the end a short write is taken back to, after a repair
        ssize_t n = -1;
        if (ok) {
            do n = ::write(file.get(), bytes.data(), bytes.size());
            while (n < 0 && errno == EINTR);
            // A write cut short means the disk took no more.
            if (n != static_cast<ssize_t>(bytes.size())) cause = ErrorText(n < 0 ? errno : ENOSPC);
        }
        ok = ok && n == static_cast<ssize_t>(bytes.size());
        if (!ok && n > 0) (void)::ftruncate(file.get(), st.st_size);
        if (file.reset() != 0 && ok) {
            cause = ErrorText(errno);
            ok = false;
        }
        return ok;
    }
    return false;
}

void TDataBase::CheckFile() {
    if (checked_) return;
    auto lock = LockFile::Acquire(lockPath_, LockFile::Mode::Exclusive, kHostListAttempts, kPauseMs);
    if (!lock) return;  // the first append checks instead
    const UniqueFd file(::open(dbPath_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        checked_ = errno == ENOENT;  // the first append creates it
        return;
    }
    struct stat st {};
    bool replaced = false;
    if (::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        MoveDamageAside(file.get(), st.st_size, true, replaced))
        checked_ = true;
}

int TDataBase::GetHostIndex(const std::string& host) const {
    return FindHost(hosts_, QString::fromStdString(host).toLower().toStdString());
}

std::string TDataBase::GetHostNameByIndex(int index) const {
    if (index < 0 || index >= static_cast<int>(hosts_.size())) return "";
    return hosts_[static_cast<std::size_t>(index)];
}

void TDataBase::StopReader() {
    current_->store(++generation_);  // a delivery already queued is dropped
    reader_.request_stop();
    if (reader_.joinable()) reader_.join();
}

void TDataBase::CancelQuery() {
    StopReader();
}

void TDataBase::StartReadingEntriesInRange(int hostIndex, EntriesCallback onComplete, double from,
                                           double to) {
    StopReader();
    const std::uint64_t generation = ++generation_;
    current_->store(generation);
    reader_ = std::jthread([current = current_, context = context_.get(), generation, db = dbPath_,
                            lock = lockPath_, block = options_.blockSize, hostIndex, from, to,
                            onComplete = std::move(onComplete)](std::stop_token cancel) {
        auto entries = std::make_shared<std::vector<TDBEntry>>(
            ReadEntriesInRange(db, lock, hostIndex, from, to, block, cancel));
        if (cancel.stop_requested()) return;
        // Queued, never waited on: the owner may be busy in a dialog or starting the next query.
        QMetaObject::invokeMethod(
            context,
            [current, generation, entries, onComplete] {
                if (current->load() == generation && onComplete) onComplete(std::move(*entries));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace kv

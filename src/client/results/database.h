// The results database: every finished test cycle as a 108-byte record appended to "db.bin", and the
// host list "dbindex.bin" (UTF-8 with a byte-order mark, one lower-case host per LF-ended line; line n is
// host index n). Both live in the folder given at construction, with the lock file
// "KorvaDBreadWrite.lock" beside them. Several client processes of one user may share the files: every
// read and rewrite of the host list and every append happens under an exclusive flock on the lock file;
// a query holds it shared only to learn the file size.
//
// Threads: construct, call and destroy on one thread (the main thread in the programs) that runs a Qt
// event loop when queries are used; the callbacks run on that thread. A query reads on its own thread and
// hands its result back through that thread's event loop, never waiting on it.
// Errors: a cycle that cannot be stored (the lock not had, a link planted at a file, a folder that
// cannot be written) is reported through OnError and is lost; nothing throws. "db.bin", "dbindex.bin"
// and the lock file are never opened through a symbolic link.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "client/results/db_entry.h"
#include "client/results/db_tail.h"
#include "common/protocol.h"

class QObject;

namespace kv {

// What a cycle that measured nothing says instead of being stored.
inline constexpr const char* kNothingMeasuredText = "The cycle measured nothing; it was not stored.";

class TDataBase {
  public:
    using EntriesCallback = std::function<void(std::vector<TDBEntry>)>;

    struct Options {
        // Bytes read from "db.bin" at a time by a query; records may straddle blocks. A thousand records
        // at a time keeps the buffer in cache: results_bench reads about ten times faster than with
        // blocks of a million records, in a thousandth of the memory.
        std::size_t blockSize = 108'000;
        // The current instant in ms since 1970-01-01 UTC; empty: the system clock.
        std::function<std::int64_t()> nowMs;
        // IANA id of the zone for local time stamps; empty: the system's local time.
        std::string localZone;
    };

    // Loads the host list (a missing "dbindex.bin" leaves it empty). The folder need not exist yet.
    explicit TDataBase(std::string folder);
    TDataBase(std::string folder, Options options);
    ~TDataBase();  // cancels and joins a running query; its result is never delivered
    TDataBase(const TDataBase&) = delete;
    TDataBase& operator=(const TDataBase&) = delete;

    // The program's one database in GetAppDataFolder(true), made on first use.
    static TDataBase& Instance();

    // Checks the whole of "db.bin" once, before anything is stored (the first AddNewChunk does it when
    // this was not called), and moves what no query can read aside (below). Call it once the callbacks
    // are set, so that a repair is told.
    void CheckFile();

    // Stores one finished cycle. A cycle that measured nothing at all (MeasuredNothing) is not stored and
    // says so through OnError (kNothingMeasuredText); one that measured only a round trip or a loss of
    // 100 % is, so that an outage stays in the history. The host
    // key is the host lower-cased, trimmed and rid of control characters; a new key is added to
    // "dbindex.bin" (after taking in the hosts other processes added) before the record is written.
    // Bytes of "db.bin" that no query can read (a torn record, a length no reader takes) are moved first
    // into a file beside it, "db.bin.damaged-<yyyyMMdd-HHmmss>", and the readable records after them kept,
    // through OnNotice; a record is never written where no query reaches it. Returns whether the record
    // was written; every false calls OnError.
    bool AddNewChunk(const TThroughputData& data, std::uint8_t protoIndex, std::uint8_t qosIndex,
                     const std::string& host);

    // Index of host lower-cased (not trimmed), or -1.
    int GetHostIndex(const std::string& host) const;
    // Host at index; "" outside 0..count-1.
    std::string GetHostNameByIndex(int index) const;
    std::vector<std::string> GetHostList() const { return hosts_; }

    // Starts a query for the records with from <= TimeStamp <= to (local date-times) of one host index,
    // or of all hosts for -1, skipping empty records, in file order. Returns at once; onComplete runs
    // later on this object's thread. A query still running is cancelled and its result dropped.
    void StartReadingEntriesInRange(int hostIndex, EntriesCallback onComplete, double from, double to);
    // Cancels the running query, if any; its onComplete never runs.
    void CancelQuery();

    // Called after the host list grew.
    std::function<void()> OnHostListUpdate;
    // Called with "Database write error: <path>" for a cycle that was not stored: the path of db.bin, or
    // of dbindex.bin when the host could not be added.
    std::function<void(const std::string&)> OnError;
    // Called once per repair of "db.bin" with a line that says how many records were set aside and
    // where, or why they could not be.
    std::function<void(const std::string&)> OnNotice;

    const std::string& DBPath() const { return dbPath_; }
    const std::string& IndexPath() const { return indexPath_; }
    const std::string& LockPath() const { return lockPath_; }

  private:
    // Both say why they failed in `cause` ("No space left on device").
    bool AddHost(const std::string& key, int& index, std::string& cause);
    bool AppendRecord(const TDBEntry& entry, std::string& cause);
    // Under the exclusive lock, on db.bin open as fd: moves every damaged stretch aside (the whole file is
    // walked when `full`, else only when its end does not look whole). False when the damage stays (the
    // record must then not be written); `replaced`: db.bin is a new file, fd is stale.
    bool MoveDamageAside(int fd, off_t size, bool full, bool& replaced);
    std::string SaveDamage(int fd, const std::vector<ByteRange>& damaged, std::string& error) const;
    std::string RewriteWithout(int fd, off_t size, mode_t mode, const std::vector<ByteRange>& damaged) const;
    ResyncRule ResyncRuleFor(const struct stat& st) const;
    std::int64_t NowMs() const;
    void StopReader();

    std::string folder_;
    std::string indexPath_;
    std::string dbPath_;
    std::string lockPath_;
    Options options_;
    std::vector<std::string> hosts_;
    bool checked_ = false;              // the whole of db.bin was walked once
    std::unique_ptr<QObject> context_;  // delivery target on the owning thread
    std::jthread reader_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> current_;
};

// The records of `path` with from <= TimeStamp <= to for hostIndex (-1: all), not empty, in file order,
// read `blockSize` bytes at a time. A record length below 4 or above 108,000,000 ends the reading; a
// cut-off last record is ignored. Stops early (returning what it has) when a stop is requested through
// `cancel`. A missing or unopenable file gives no records.
std::vector<TDBEntry> ReadEntriesInRange(const std::string& path, const std::string& lockPath, int hostIndex,
                                         double from, double to, std::size_t blockSize,
                                         std::stop_token cancel = {});

}  // namespace kv

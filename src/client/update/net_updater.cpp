/*
 * Implements the update check. GetUpdateInfo reads the feed into memory through
 * FetchUpdateFromURL, parses it and stores the package address, version and digest. DownloadUpdate
 * then fetches that address to a temporary file, keepPackage streams it into the Downloads folder
 * while hashing it, and the kept file is shown. All fetches share one TDownloader made on first
 * use, whose completion handler finds each callback by download id in pending_. A download
 * therefore depends on an earlier successful feed read.
 */
#include "client/update/net_updater.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include "client/update/file_manager.h"
#include "common/app_folders.h"
#include "common/atomic_file.h"

namespace kv {
namespace {

// Owner read-write, others read only: the kept package never gets an execute bit.
constexpr mode_t kPackageMode = 0644;
// Copy buffer of 1 MiB, so a 256 MiB package takes 256 reads and is never held whole.
constexpr qsizetype kCopyPieceBytes = 1024 * 1024;

// Runs `job` on the main thread's next turn, so that callers always see their callback after return.
void Later(std::function<void()> job) {
    // A zero-delay single shot on the application object runs on the next event-loop turn, after
    // the caller has returned.
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(job));
}

bool IsHttps(const QString& url) {
    const QUrl u(url);
    // A parseable URL is not enough: the scheme must be https and a host must be present.
    return u.isValid() && u.scheme() == u"https" && !u.host().isEmpty();
}

// Why a newer build cannot be offered, or "" when its package can be fetched and checked.
QString NotOfferedReason(const TParsedResult& r) {
    if (!IsHttps(r.aURL))
        return QStringLiteral("Update %1 is not offered: its package address is not https").arg(r.aVersion);
    if (!IsSha256Text(r.aSHA256))
        return QStringLiteral("Update %1 is not offered: the feed gives no sha256 digest for its package")
            .arg(r.aVersion);
    return {};
}

}  // namespace

QString UpdateServiceBaseAddress() {
    return QStringLiteral(KV_UPDATE_BASE_URL);
}

UpdaterSettings DefaultUpdaterSettings() {
    UpdaterSettings s;
    s.baseAddress = UpdateServiceBaseAddress();
    s.runningVersion = QString::fromStdString(GetAppVersion());
    s.appName = QString::fromStdString(GetAppName());
    s.downloadsFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    s.showFile = [](const QString& path, std::function<void()> done) {
        ShowInFileManager(path, std::move(done));
    };
    return s;
}

TNetUpdater::TNetUpdater(UpdaterSettings settings) : settings_(std::move(settings)) {}

QString TNetUpdater::FeedURL() const {
    if (!HasService()) return {};
    QString base = settings_.baseAddress;
    if (!base.endsWith(u'/')) base += u'/';
    return base + QLatin1String(kUpdateFeedPath);
}

TDownloader& TNetUpdater::Downloader() {
    if (!downloader_) {
        // The completion handler takes the callback out of pending_ before calling it, so each
        // id's callback runs at most once and ids it does not know are ignored.
        downloader_ = std::make_unique<TDownloader>(settings_.tempFolder);
        downloader_->SetTrustedCertificates(settings_.trustedCertificates);
        downloader_->FOnCompleted = [this](quint32 id, bool success, const QString&, const QString& tempPath,
                                           const QString&) {
            auto node = pending_.extract(id);
            if (!node.empty()) node.mapped()(success, tempPath);
        };
    }
    return *downloader_;
}

void TNetUpdater::fetchToFile(const QString& url, qint64 maxBytes, int deadlineMs, FileDone done) {
    TDownloader& downloader = Downloader();
    // The id returned by StartDownloadAsync keys the callback that the completion handler looks
    // up.
    pending_.emplace(downloader.StartDownloadAsync(url, maxBytes, deadlineMs), std::move(done));
}

void TNetUpdater::FetchUpdateFromURL(const QString& url, qint64 maxBytes,
                                     std::function<void(bool, const QByteArray&)> callback, int deadlineMs) {
    fetchToFile(url, maxBytes, deadlineMs,
                [callback = std::move(callback)](bool ok, const QString& tempPath) {
                    std::string content;
                    // A failed download, an unreadable temporary file and an empty body all give
                    // false with no bytes.
                    if (ok && ReadWholeFile(tempPath.toStdString(), content) && !content.empty()) {
                        callback(true, QByteArray::fromStdString(content));
                    } else {
                        callback(false, {});
                    }
                });
}

void TNetUpdater::GetUpdateInfo(std::function<void(const TParsedResult&)> callback) {
    const QString feed = FeedURL();
    // With no service the feed URL is empty and therefore not https, so both cases fail here
    // without a request, and Later delivers the result after return.
    if (!IsHttps(feed)) {
        TParsedResult failed;
        failed.aText = HasService() ? QStringLiteral("The update feed must be fetched over https")
                                    : QStringLiteral("No update service");
        Later([callback = std::move(callback), failed] { callback(failed); });
        return;
    }
    FetchUpdateFromURL(
        feed, kMaxFeedBytes,
        [this, callback = std::move(callback)](bool ok, const QByteArray& bytes) {
            TParsedResult r;
            if (ok) {
                r = ParseUpdateInfo(bytes, settings_.runningVersion);
                // Stored whenever the fetch succeeded, even if parsing failed; after a failed
                // fetch the previous feed's values stay.
                downloadURL_ = r.aURL;
                versionText_ = r.aVersion;
                sha256_ = r.aSHA256;
            }
            // The https and digest rules apply only when a newer build is found; a feed with
            // nothing newer passes unchanged.
            if (r.aSuccess && r.aNewerFound) {
                const QString reason = NotOfferedReason(r);
                if (!reason.isEmpty()) {
                    r.aSuccess = false;
                    r.aNewerFound = false;
                    r.aText = reason;
                }
            }
            callback(r);
        },
        settings_.feedDeadlineMs);
}

QString TNetUpdater::PackageFileName() const {
    if (versionText_.isEmpty()) return {};
    // The first word of the app name is used; e.g. "Korvelant Client" with version "1.2.301" gives
    // "Korvelant-1.2.301.tar.gz".
    return settings_.appName.section(u' ', 0, 0) + u'-' + versionText_ + QLatin1String(kPackageExtension);
}

void TNetUpdater::DownloadUpdate(std::function<void(bool)> callback) {
    // Fails without any request when the last feed gave no usable address, digest or version.
    if (!IsHttps(downloadURL_) || !IsSha256Text(sha256_) || PackageFileName().isEmpty()) {
        Later([callback = std::move(callback)] { callback(false); });
        return;
    }
    fetchToFile(downloadURL_, settings_.maxPackageBytes, settings_.packageDeadlineMs,
                [this, callback = std::move(callback)](bool ok, const QString& tempPath) {
                    // keepPackage runs inside this handler, while the temporary file still exists.
                    if (!ok || !keepPackage(tempPath)) return callback(false);
                    if (!settings_.showFile) return callback(true);
                    const QString path = QDir(settings_.downloadsFolder).filePath(PackageFileName());
                    // True is reported only after showFile signals that its request was made.
                    settings_.showFile(path, [callback] { callback(true); });
                });
}

// Copies the downloaded file beside its final name while hashing it, and renames it there only when the
// digest matches: the package is never held whole in memory.
bool TNetUpdater::keepPackage(const QString& tempPath) {
    QFile in(tempPath);
    // A zero-size download is refused before anything is written.
    if (!in.open(QIODevice::ReadOnly) || in.size() == 0) return false;
    const QString folder = settings_.downloadsFolder;
    if (folder.isEmpty() || !QDir().mkpath(folder)) return false;
    // Every early return below happens before commit; the tests show that nothing is then left in
    // the folder.
    AtomicFileWriter out(QDir(folder).filePath(PackageFileName()).toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(kCopyPieceBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(piece.data(), piece.size());
        if (n < 0) return false;
        if (n == 0) break;
        hash.addData(QByteArrayView(piece.constData(), n));
        if (!out.write(std::string_view(piece.constData(), static_cast<size_t>(n)))) return false;
    }
    // The feed's digest may be in upper case, so it is lowered before being compared with the
    // lower-case hex result.
    if (hash.result().toHex() != sha256_.toLatin1().toLower()) return false;
    // An empty result from commit counts as success.
    return out.commit(kPackageMode).empty();
}

}  // namespace kv

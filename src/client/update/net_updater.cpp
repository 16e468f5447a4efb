#include "client/update/net_updater.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include "client/update/file_manager.h"
#include "common/app_folders.h"
#include "common/atomic_file.h"

namespace kv {
namespace {

constexpr mode_t kPackageMode = 0644;

// Runs `job` on the main thread's next turn, so that callers always see their callback after return.
void Later(std::function<void()> job) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(job));
}

bool IsHttps(const QString& url) {
    const QUrl u(url);
    return u.isValid() && u.scheme() == u"https" && !u.host().isEmpty();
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
        downloader_ = std::make_unique<TDownloader>(settings_.tempFolder);
        downloader_->SetTrustedCertificates(settings_.trustedCertificates);
        downloader_->FOnCompleted = [this](quint32 id, bool success, const QString&, const QString& tempPath,
                                           const QString&) {
            auto node = pending_.extract(id);
            if (node.empty()) return;
            std::string content;
            const bool read = success && ReadWholeFile(tempPath.toStdString(), content) && !content.empty();
            if (read) {
                node.mapped()(true, QByteArray::fromStdString(content));
            } else {
                node.mapped()(false, {});
            }
        };
    }
    return *downloader_;
}

void TNetUpdater::FetchUpdateFromURL(const QString& url, qint64 maxBytes,
                                     std::function<void(bool, const QByteArray&)> callback) {
    TDownloader& downloader = Downloader();
    pending_.emplace(downloader.StartDownloadAsync(url, maxBytes), std::move(callback));
}

void TNetUpdater::GetUpdateInfo(std::function<void(const TParsedResult&)> callback) {
    const QString feed = FeedURL();
    if (!IsHttps(feed)) {
        TParsedResult failed;
        failed.aText = HasService() ? QStringLiteral("The update feed must be fetched over https")
                                    : QStringLiteral("No update service");
        Later([callback = std::move(callback), failed] { callback(failed); });
        return;
    }
    FetchUpdateFromURL(feed, kMaxFeedBytes,
                       [this, callback = std::move(callback)](bool ok, const QByteArray& bytes) {
                           TParsedResult r;
                           if (ok) {
                               r = ParseUpdateInfo(bytes, settings_.runningVersion);
                               downloadURL_ = r.aURL;
                               versionText_ = r.aVersion;
                               sha256_ = r.aSHA256;
                           }
                           callback(r);
                       });
}

QString TNetUpdater::PackageFileName() const {
    if (versionText_.isEmpty()) return {};
    return settings_.appName.section(u' ', 0, 0) + u'-' + versionText_ + QLatin1String(kPackageExtension);
}

void TNetUpdater::DownloadUpdate(std::function<void(bool)> callback) {
    if (!IsHttps(downloadURL_) || !IsSha256Text(sha256_) || PackageFileName().isEmpty()) {
        Later([callback = std::move(callback)] { callback(false); });
        return;
    }
    FetchUpdateFromURL(downloadURL_, 0,
                       [this, callback = std::move(callback)](bool ok, const QByteArray& bytes) {
                           if (!ok) return callback(false);
                           keepPackage(bytes, callback);
                       });
}

void TNetUpdater::keepPackage(const QByteArray& bytes, std::function<void(bool)> callback) {
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    if (digest != sha256_.toLatin1().toLower()) return callback(false);
    const QString folder = settings_.downloadsFolder;
    if (folder.isEmpty() || !QDir().mkpath(folder)) return callback(false);
    const QString path = QDir(folder).filePath(PackageFileName());
    if (!WriteFileAtomically(path.toStdString(), std::string_view(bytes.constData(), bytes.size()),
                             kPackageMode)
             .empty())
        return callback(false);
    if (!settings_.showFile) return callback(true);
    settings_.showFile(path, [callback] { callback(true); });
}

}  // namespace kv

// The update check: reads the feed at the update service, and fetches the package it names into the
// user's Downloads folder. A package is never run, opened as a program or installed: it must come over
// https with a "sha256" in the feed, is compared with that digest, and only a match is kept (written
// completely or not at all) under the name first word of the application name + "-" + version +
// kPackageExtension and shown in the file manager. A newer build whose package could never be kept that
// way (no digest, no https address) is not offered: the check fails with the reason. The package streams
// through files, never whole in memory, and is refused past kMaxPackageBytes; each fetch has a deadline
// for the whole transfer, so a service that trickles bytes cannot hold the check for ever.
//
// The base address of the update service is fixed at build time (KV_UPDATE_BASE_URL); empty means there
// is none, and then no request is ever made. Main thread; every callback runs on it, exactly once.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "client/update/downloader.h"
#include "client/update/update_feed.h"

namespace kv {

inline constexpr const char* kPackageExtension = ".tar.gz";
inline constexpr qint64 kMaxPackageBytes = 256LL * 1024 * 1024;
inline constexpr int kFeedDeadlineMs = 60 * 1000;
inline constexpr int kPackageDeadlineMs = 15 * 60 * 1000;

// The build's update service, e.g. "https://updates.example.net/"; empty: none.
QString UpdateServiceBaseAddress();

// Shows a kept package; `done` must run once the request was made (ShowInFileManager by default).
using ShowDownloadedFile = std::function<void(const QString& path, std::function<void()> done)>;

struct UpdaterSettings {
    QString baseAddress;                         // the update service; empty: none
    QString runningVersion;                      // the running build's version text
    QString appName;                             // the application's name
    QString downloadsFolder;                     // where a verified package is kept (made when missing)
    QString tempFolder;                          // the downloader's folder; empty: its default
    QList<QSslCertificate> trustedCertificates;  // empty: the system's
    ShowDownloadedFile showFile;
    int feedDeadlineMs = kFeedDeadlineMs;
    int packageDeadlineMs = kPackageDeadlineMs;
    qint64 maxPackageBytes = kMaxPackageBytes;
};

// The build's service, GetAppVersion(), GetAppName(), the user's Downloads folder, ShowInFileManager.
UpdaterSettings DefaultUpdaterSettings();

class TNetUpdater {
  public:
    explicit TNetUpdater(UpdaterSettings settings = DefaultUpdaterSettings());
    TNetUpdater(const TNetUpdater&) = delete;
    TNetUpdater& operator=(const TNetUpdater&) = delete;

    bool HasService() const { return !settings_.baseAddress.isEmpty(); }
    // The base address joined with kUpdateFeedPath.
    QString FeedURL() const;

    // Fetches and reads the feed; keeps its package address, version and digest (also when reading
    // failed). A feed not reached over https, or no service, is a failure.
    void GetUpdateInfo(std::function<void(const TParsedResult&)> callback);

    // Fetches the package of the last feed read, checks it and keeps it (see above). True once it is in
    // the Downloads folder and was shown there.
    void DownloadUpdate(std::function<void(bool)> callback);

    // The whole body of `url` (at most `maxBytes` when > 0, within `deadlineMs` when > 0): true and the
    // bytes, or false and nothing when the download failed, could not be read back or was empty.
    void FetchUpdateFromURL(const QString& url, qint64 maxBytes,
                            std::function<void(bool, const QByteArray&)> callback, int deadlineMs = 0);

    // The name the package of the last feed read is kept under; empty before a feed gave a version.
    QString PackageFileName() const;

    // The one download session, made on first use.
    TDownloader& Downloader();

  private:
    // (success, the downloaded file, which is removed once this returns).
    using FileDone = std::function<void(bool, const QString& tempPath)>;
    void fetchToFile(const QString& url, qint64 maxBytes, int deadlineMs, FileDone done);
    bool keepPackage(const QString& tempPath);

    UpdaterSettings settings_;
    QString downloadURL_;
    QString versionText_;
    QString sha256_;
    std::unique_ptr<TDownloader> downloader_;
    std::map<quint32, FileDone> pending_;
};

}  // namespace kv

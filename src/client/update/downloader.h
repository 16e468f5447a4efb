// Downloads over HTTP and HTTPS into temporary files, with progress and completion reported on the thread
// that owns the downloader (the main thread in the client).
//
// Each download gets the file SaveFolder()/"RVDL" + UniqueInstanceID() + "-" + task identifier + ".tmp",
// created when the download starts, exclusively, without following a link, mode 0600: a file or link
// already at that path makes the download fail at once and is left alone. The file is removed after the
// completion callback (only when this downloader created it). Requests bypass every cache, have a 10 s
// transfer time-out (no byte for 10 s ends the transfer) and follow redirects only where they do not lower
// security (https to http is refused).
//
// Completion: a transport error gives its description; otherwise an HTTP status other than 200 gives
// "HTTP Error " + the status. Every started download completes exactly once, also when it could not start,
// and never before StartDownloadAsync has returned. Destroying the downloader cancels its transfers
// without callbacks and removes their files.
//
// Owner's thread only, except GetURLContentsSync (any thread but the owner's main thread).
#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "common/result.h"

class QNetworkReply;

namespace kv {

inline constexpr int kDownloadTimeoutSeconds = 10;

class TDownloader : public QObject {
    Q_OBJECT
  public:
    // `saveFolder` empty: DefaultSaveFolder().
    explicit TDownloader(const QString& saveFolder = {}, QObject* parent = nullptr);
    ~TDownloader() override;

    // (task identifier, percentage 0..100; 0 while the size is unknown).
    std::function<void(quint32 id, int percent)> FOnProgress;
    // (task identifier, success, error text, temporary file path, file name from the URL's path). The file
    // holds what arrived and is removed when this returns. An exception it throws is dropped.
    std::function<void(quint32 id, bool success, const QString& error, const QString& tempPath,
                       const QString& fileName)>
        FOnCompleted;

    // Certificates trusted for https instead of the system's; empty: the system's. Set before the first
    // download or probe (a blocking fetch on another thread reads them).
    void SetTrustedCertificates(const QList<QSslCertificate>& certificates);

    // Starts a download and returns its task identifier (1, 2, ... for this downloader). `maxBytes` > 0
    // ends the download as a failure once more bytes than that arrive; `deadlineMs` > 0 ends it as a
    // failure once it has run that long, however steadily bytes trickle in.
    quint32 StartDownloadAsync(const QString& url, qint64 maxBytes = 0, int deadlineMs = 0);

    // Ends a running download; it completes as a failure. Unknown identifiers are ignored.
    void CancelDownload(quint32 id);

    // Fetches `url`, blocking the calling thread until it ends; the fetch runs on the calling thread with
    // its own manager and event loop, so it must not be called on the application's main thread (it fails
    // there, code 0). One such fetch runs at a time in the process. The body when a status 200 with a
    // non-empty body arrived; otherwise the error is "HTTP Error " + status with the status as its code
    // (also for a 200 without a body), or the transport's description ("Error " + code when it has none)
    // with the transport's error number. A given `request` is sent as it is instead of one made from `url`
    // and `timeoutSeconds`.
    Result<QByteArray> GetURLContentsSync(const QString& url, int timeoutSeconds,
                                          const QNetworkRequest* request = nullptr) const;

    // Main thread. The answer of the last finished probe (false until one has finished; with `reset`
    // false from now). Starts a probe of `url` (a request with the 10 s transfer time-out, answered on
    // the main thread's event loop, never waited for) when none runs; its answer is kept for the next call.
    bool InternetAvailable(const QString& url, bool reset);
    // A probe runs (its answer has not yet arrived). The destructor ends it.
    bool ProbeRunning() const { return probeRunning_; }

    const QString& SaveFolder() const { return FSaveFolder; }
    const QString& UniqueInstanceID() const { return FUniqueInstanceID; }
    QString TempFilePath(quint32 id) const;

    // The first of TMP, TMPDIR and TEMP that is set, else "/tmp".
    static QString DefaultSaveFolder();
    // The text after the last "/" of a URL path.
    static QString FileNameFromURLPath(const QString& path);
    static QNetworkRequest MakeRequest(const QUrl& url, int timeoutSeconds);

  private:
    struct Transfer;

    QNetworkRequest requestFor(const QUrl& url, int timeoutSeconds) const;
    void onData(quint32 id);
    void onFinished(quint32 id);
    void fail(quint32 id, Transfer& t, const QString& error);
    void complete(quint32 id, bool success, const QString& error);

    QNetworkAccessManager FSession;
    std::atomic<qint32> FDLCounter{0};
    QString FSaveFolder;
    QString FUniqueInstanceID;
    QList<QSslCertificate> trusted_;
    std::map<quint32, std::unique_ptr<Transfer>> transfers_;
    QNetworkReply* probe_ = nullptr;  // the running probe, owned by FSession until it finishes
    bool probeRunning_ = false;
    bool internetAnswer_ = false;
};

}  // namespace kv

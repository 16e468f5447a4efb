// The blocking fetch and the cached Internet probe of TDownloader.
#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <memory>
#include <mutex>

#include "client/update/downloader.h"

namespace kv {
namespace {

// Held for the whole fetch, event loop included, so a second thread blocks until the first fetch
// ends.
std::mutex gSyncFetch;  // one blocking fetch at a time in the process

bool OnMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application object no thread counts as the main one, so the fetch is allowed.
    return app && QThread::currentThread() == app->thread();
}

Error FetchError(int code, const QString& text) {
    return Error{code, text.toStdString()};
}

}  // namespace

Result<QByteArray> TDownloader::GetURLContentsSync(const QString& url, int timeoutSeconds,
                                                   const QNetworkRequest* request) const {
    // Tested before the lock, so the main thread never waits on another thread's fetch.
    if (OnMainThread())
        return FetchError(0, QStringLiteral("A blocking fetch must not run on the main thread"));
    const std::lock_guard lock(gSyncFetch);
    // A manager local to the calling thread; requestFor reads trusted_ from this thread too.
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(request ? *request : requestFor(QUrl(url), timeoutSeconds));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If finished was emitted before the connect, exec would wait for a quit that never comes; an
    // already finished reply skips the loop.
    if (!reply->isFinished()) loop.exec();

    // Declared after the manager, so the reply is deleted first on every return.
    const std::unique_ptr<QNetworkReply> owned(reply);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QByteArray body = reply->readAll();
    if (status.isValid() && status.toInt() != 200)
        return FetchError(status.toInt(), QStringLiteral("HTTP Error %1").arg(status.toInt()));
    if (reply->error() != QNetworkReply::NoError) {
        const int code = static_cast<int>(reply->error());
        const QString text = reply->errorString();
        return FetchError(code, text.isEmpty() ? QStringLiteral("Error %1").arg(code) : text);
    }
    // A 200 without a body still fails, as "HTTP Error 200" with code 200.
    if (body.isEmpty())
        return FetchError(status.toInt(), QStringLiteral("HTTP Error %1").arg(status.toInt()));
    return body;
}

// The probe is an ordinary request on the main thread's own manager: nothing waits for it, and its
// answer is kept when it finishes.
bool TDownloader::InternetAvailable(const QString& url, bool reset) {
    // Returns the answer held before this call; a probe started now only affects a later call.
    if (reset) internetAnswer_ = false;
    const bool answer = internetAnswer_;
    if (!probeRunning_) {
        probeRunning_ = true;
        probe_ = FSession.get(requestFor(QUrl(url), kDownloadTimeoutSeconds));
        QNetworkReply* reply = probe_;
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // True only for a reply with no error, status 200 and a non-empty body; anything else
            // stores false.
            internetAnswer_ = reply->error() == QNetworkReply::NoError && status.toInt() == 200 &&
                              !reply->readAll().isEmpty();
            probeRunning_ = false;
            probe_ = nullptr;
            reply->deleteLater();
        });
    }
    return answer;
}

}  // namespace kv

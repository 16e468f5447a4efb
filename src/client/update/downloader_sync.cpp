// The blocking fetch and the cached Internet probe of TDownloader.
#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <mutex>

#include "client/update/downloader.h"

namespace kv {
namespace {

std::mutex gSyncFetch;  // one blocking fetch at a time in the process

bool OnMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

bool TDownloader::GetURLContentsSync(const QString& url, int timeoutSeconds, QByteArray& bytes,
                                     QString& error, const QNetworkRequest* request) const {
    if (OnMainThread()) {
        error = QStringLiteral("A blocking fetch must not run on the main thread");
        return false;
    }
    const std::lock_guard lock(gSyncFetch);
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(request ? *request : requestFor(QUrl(url), timeoutSeconds));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray body = reply->readAll();
    bool ok = false;
    if (status.isValid() && status.toInt() != 200) {
        error = QStringLiteral("HTTP Error %1").arg(status.toInt());
    } else if (reply->error() != QNetworkReply::NoError) {
        error = reply->errorString();
        if (error.isEmpty()) error = QStringLiteral("Error %1").arg(static_cast<int>(reply->error()));
    } else if (body.isEmpty()) {
        error = QStringLiteral("HTTP Error %1").arg(status.toInt());
    } else {
        bytes = body;
        ok = true;
    }
    delete reply;
    return ok;
}

bool TDownloader::InternetAvailable(const QString& url, bool reset) {
    if (reset) internetAnswer_ = false;
    const bool answer = internetAnswer_;
    if (!probeRunning_) {
        if (probe_) probe_->wait();  // finished: its answer has arrived
        probeRunning_ = true;
        probe_.reset(QThread::create([this, url] {
            QByteArray bytes;
            QString error;
            const bool reached = GetURLContentsSync(url, kDownloadTimeoutSeconds, bytes, error);
            QMetaObject::invokeMethod(
                this,
                [this, reached] {
                    internetAnswer_ = reached;
                    probeRunning_ = false;
                },
                Qt::QueuedConnection);
        }));
        probe_->start();
    }
    return answer;
}

}  // namespace kv

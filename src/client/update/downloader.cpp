/*
 * Runs asynchronous HTTP and HTTPS downloads into exclusively created temporary files through one
 * QNetworkAccessManager. StartDownloadAsync records a Transfer under a fresh identifier, opens its
 * file, and then either queues an immediate completion or starts the request. readyRead feeds
 * onData, which counts and writes bytes; finished feeds onFinished, which classifies the outcome.
 * fail ends a transfer early by recording the failure, cutting off the reply and queueing
 * onFinished. complete is the single exit: it takes the Transfer out of transfers_, calls
 * FOnCompleted, then unlinks the file; a non-empty failure marks a transfer as already ended.
 */
#include "client/update/downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTimer>
#include <cerrno>

#include "common/error_text.h"
#include "common/unique_fd.h"

namespace kv {

// ownsFile turns true only after open succeeded, so a file already at the path is never unlinked.
// reply stays null when the download never started.
struct TDownloader::Transfer {
    QString path;
    bool ownsFile = false;
    UniqueFd fd;
    QNetworkReply* reply = nullptr;
    qint64 received = 0;
    qint64 maxBytes = 0;
    QString failure;  // set when the transfer was ended here (file, size), before the reply finished
};

namespace {

// Must run right after the failing call, before anything else can change errno.
QString ErrnoText() {
    return QString::fromLocal8Bit(ErrorText(errno));
}

// write may store fewer bytes than asked, so the loop resumes at the rest: for 100000 bytes, a
// write of 65536 leaves 34464 for the next pass. EINTR retries, and a zero return counts as
// failure so the loop cannot spin.
bool WriteAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

}  // namespace

// The random identifier (0..9999) separates the file names of downloaders sharing a folder; on a
// clash the exclusive open fails rather than reusing the file.
TDownloader::TDownloader(const QString& saveFolder, QObject* parent)
    : QObject(parent),
      FSession(this),
      FSaveFolder(saveFolder.isEmpty() ? DefaultSaveFolder() : saveFolder),
      FUniqueInstanceID(QString::number(QRandomGenerator::global()->bounded(10000))) {}

TDownloader::~TDownloader() {
    // Each reply is disconnected before abort, so the finished signal from abort reaches no
    // onFinished and no callback runs. The file descriptor is closed before the unlink.
    for (auto& [id, t] : transfers_) {
        if (t->reply) {
            t->reply->disconnect(this);
            t->reply->abort();
            delete t->reply;
        }
        t->fd.reset();
        if (t->ownsFile) ::unlink(QFile::encodeName(t->path).constData());
    }
    if (probe_) {
        probe_->disconnect(this);
        probe_->abort();
    }
}

QString TDownloader::DefaultSaveFolder() {
    for (const char* name : {"TMP", "TMPDIR", "TEMP"}) {
        if (qEnvironmentVariableIsSet(name)) return qEnvironmentVariable(name);
    }
    return QStringLiteral("/tmp");
}

QString TDownloader::FileNameFromURLPath(const QString& path) {
    // "/files/a.bin" gives "a.bin"; a path ending in "/" gives an empty name.
    return path.section(u'/', -1);
}

QString TDownloader::TempFilePath(quint32 id) const {
    // The path depends only on the folder, the instance identifier and the task number: "/tmp",
    // "42" and task 3 give "/tmp/RVDL42-3.tmp".
    return FSaveFolder + QStringLiteral("/RVDL") + FUniqueInstanceID + u'-' + QString::number(id) +
           QStringLiteral(".tmp");
}

void TDownloader::SetTrustedCertificates(const QList<QSslCertificate>& certificates) {
    trusted_ = certificates;
}

QNetworkRequest TDownloader::MakeRequest(const QUrl& url, int timeoutSeconds) {
    QNetworkRequest request(url);
    // AlwaysNetwork plus no saving keeps answers out of any cache both ways; the transfer time-out
    // is set in milliseconds.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(timeoutSeconds * 1000);
    return request;
}

QNetworkRequest TDownloader::requestFor(const QUrl& url, int timeoutSeconds) const {
    QNetworkRequest request = MakeRequest(url, timeoutSeconds);
    // A non-empty list replaces the system's certificate authorities for this request rather than
    // adding to them.
    if (!trusted_.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(trusted_);
        request.setSslConfiguration(tls);
    }
    return request;
}

quint32 TDownloader::StartDownloadAsync(const QString& url, qint64 maxBytes, int deadlineMs) {
    // Pre-increment makes the first identifier 1; identifiers are never reused within one
    // downloader.
    const quint32 id = static_cast<quint32>(++FDLCounter);
    auto t = std::make_unique<Transfer>();
    t->path = TempFilePath(id);
    t->maxBytes = maxBytes;
    Transfer& ref = *t;
    // Registered before any check, so a download that cannot start still completes once through
    // onFinished and complete.
    transfers_.emplace(id, std::move(t));

    // The result is not checked; a folder that cannot be made shows up as the open failure below.
    QDir().mkpath(FSaveFolder);
    // O_EXCL and O_NOFOLLOW make an existing file or link fail the open, which leaves ownsFile
    // false so that file is kept.
    ref.fd.reset(::open(QFile::encodeName(ref.path).constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const QUrl target(url);
    if (!ref.fd) {
        ref.failure = QStringLiteral("Cannot create the temporary file %1: %2").arg(ref.path, ErrnoText());
    } else {
        ref.ownsFile = true;
        // The URL is checked only after the file was created, so ownsFile is already true and
        // complete removes the file.
        if (!target.isValid() || (target.scheme() != u"https" && target.scheme() != u"http"))
            ref.failure = QStringLiteral("Unsupported URL: %1").arg(url);
    }
    if (!ref.failure.isEmpty()) {
        // A zero-delay queued call means the callback never runs before the caller holds the
        // returned identifier.
        QTimer::singleShot(0, this, [this, id] { onFinished(id); });
        return id;
    }
    ref.reply = FSession.get(requestFor(target, kDownloadTimeoutSeconds));
    connect(ref.reply, &QNetworkReply::readyRead, this, [this, id] { onData(id); });
    connect(ref.reply, &QNetworkReply::finished, this, [this, id] { onFinished(id); });
    if (deadlineMs > 0) {
        // Identifiers are never reused, so a deadline outliving its transfer finds nothing to end.
        QTimer::singleShot(deadlineMs, this, [this, id, deadlineMs] {
            auto it = transfers_.find(id);
            // A transfer that has ended, already failed, or never got a reply is left alone.
            if (it == transfers_.end() || !it->second->failure.isEmpty() || !it->second->reply) return;
            fail(id, *it->second,
                 QStringLiteral("The download did not finish within %1 s").arg((deadlineMs + 999) / 1000));
        });
    }
    return id;
}

// Ends a transfer from here: the reply no longer reaches us, the completion follows as a queued call.
void TDownloader::fail(quint32 id, Transfer& t, const QString& error) {
    // The failure is recorded first, so onData, CancelDownload and the deadline ignore the
    // transfer from here on.
    t.failure = error;
    // Disconnecting before abort keeps the reply's own finished signal away; only the queued
    // onFinished completes it, after the current call returns.
    t.reply->disconnect(this);
    t.reply->abort();
    QTimer::singleShot(0, this, [this, id] { onFinished(id); });
}

void TDownloader::onData(quint32 id) {
    auto it = transfers_.find(id);
    // After a failure, late bytes are neither counted nor written.
    if (it == transfers_.end() || !it->second->failure.isEmpty()) return;
    Transfer& t = *it->second;
    const QByteArray data = t.reply->readAll();
    t.received += data.size();
    // Checked on the running count before writing: with maxBytes 1000, chunks of 800 and 400 reach
    // 1200 and fail, and the file keeps 800 bytes.
    if (t.maxBytes > 0 && t.received > t.maxBytes)
        return fail(id, t, QStringLiteral("The download is larger than %1 bytes").arg(t.maxBytes));
    if (!WriteAll(t.fd.get(), data.constData(), data.size()))
        return fail(id, t, QStringLiteral("Cannot write the temporary file %1: %2").arg(t.path, ErrnoText()));
    if (!FOnProgress || data.isEmpty()) return;
    // Only the announced size counts: without one the progress is 0 throughout.
    bool known = false;
    const qint64 expected = t.reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    // Example: 50000 of an announced 200000 bytes gives 25.
    FOnProgress(id, known && expected > 0 ? qRound(t.received * 100.0 / static_cast<double>(expected)) : 0);
}

void TDownloader::onFinished(quint32 id) {
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    Transfer& t = *it->second;
    // Reads any bytes that arrived together with the end, but only for a transfer still running
    // here.
    if (t.failure.isEmpty() && t.reply && t.reply->isOpen()) {
        onData(id);                // whatever came with the end
        it = transfers_.find(id);  // a callback may have ended it meanwhile
        if (it == transfers_.end()) return;
    }
    // Order: a failure ended here, then an HTTP status other than 200, then a transport error. A
    // 404 therefore reads "HTTP Error 404", not the transport's text.
    if (!t.failure.isEmpty()) return complete(id, false, t.failure);
    const QVariant status = t.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200)
        return complete(id, false, QStringLiteral("HTTP Error %1").arg(status.toInt()));
    if (t.reply->error() != QNetworkReply::NoError) return complete(id, false, t.reply->errorString());
    complete(id, true, {});
}

void TDownloader::complete(quint32 id, bool success, const QString& error) {
    // extract takes the Transfer out of the map while the node keeps it alive until return, so
    // CancelDownload can no longer find it during the callback.
    auto node = transfers_.extract(id);
    Transfer& t = *node.mapped();
    // Closed before the callback, so the callback can open the file and read it.
    t.fd.reset();
    const QString fileName = t.reply ? FileNameFromURLPath(t.reply->url().path()) : QString();
    // deleteLater rather than delete, because complete can run inside the reply's own finished
    // signal.
    if (t.reply) t.reply->deleteLater();
    if (FOnCompleted) {
        try {
            FOnCompleted(id, success, error, t.path, fileName);
        } catch (...) {
            // The callback's own fault; the file is removed all the same.
        }
    }
    // Unlinked only after the callback, which may read or copy the file, and only when this
    // downloader created it.
    if (t.ownsFile) ::unlink(QFile::encodeName(t.path).constData());
}

void TDownloader::CancelDownload(quint32 id) {
    auto it = transfers_.find(id);
    // Only a started transfer that has not failed is aborted; abort ends the reply, which then
    // completes as a failure through onFinished.
    if (it != transfers_.end() && it->second->reply && it->second->failure.isEmpty())
        it->second->reply->abort();
}

}  // namespace kv

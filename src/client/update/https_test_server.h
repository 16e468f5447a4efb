// For tests: an HTTPS server on 127.0.0.1 with a throw-away certificate that the test makes (openssl) and
// that only the test's downloader trusts, answering each path from a table. Also a plain HTTP listener
// that only counts connections, as the target of refused redirects. Header-only; runs on the test's
// event loop. Available() is false where openssl is missing: skip the test then.
#pragma once

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

#include "support/temp_dir.h"

namespace kv::test {

// One canned reply; any path without one gets 404 with the body "not here".
struct HttpAnswer {
    int status = 200;
    QByteArray body;
    bool withLength = true;  // without: the body ends when the connection closes
    QByteArray location;     // a Location header (redirects)
    int dripMs = 0;          // > 0: the body goes out one byte every dripMs
};

class HttpsTestServer : public QTcpServer {
  public:
    HttpsTestServer() {
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty()) return;
        const QString cert = QString::fromStdString(dir_.file("cert.pem"));
        const QString key = QString::fromStdString(dir_.file("key.pem"));
        QProcess p;
        p.start(openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                          "-addext", "subjectAltName=IP:127.0.0.1"});
        // openssl gets thirty seconds; a timeout or a non-zero exit leaves no certificate.
        if (!p.waitForFinished(30000) || p.exitCode() != 0) return;
        QFile c(cert), k(key);
        if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly)) return;
        certificate_ = QSslCertificate(&c, QSsl::Pem);
        key_ = QSslKey(&k, QSsl::Ec, QSsl::Pem);
        if (certificate_.isNull() || key_.isNull() || !QSslSocket::supportsSsl()) return;
        // Port 0 lets the system pick a free port; Url and PlainUrl read it back.
        if (!listen(QHostAddress::LocalHost, 0)) return;
        plain_.listen(QHostAddress::LocalHost, 0);
        // The plain listener never answers: each connection is counted and closed at once.
        QObject::connect(&plain_, &QTcpServer::newConnection, &plain_, [this] {
            while (QTcpSocket* s = plain_.nextPendingConnection()) {
                ++plainConnections_;
                s->close();
                s->deleteLater();
            }
        });
    }

    bool Available() const { return isListening() && plain_.isListening(); }
    QList<QSslCertificate> Certificates() const { return {certificate_}; }
    QString Url(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1/%2").arg(serverPort()).arg(path);
    }
    QString PlainUrl(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(plain_.serverPort()).arg(path);
    }
    // Paths are stored with a leading slash to match the request line, e.g. "pkg/k.tar.gz" is
    // looked up as "/pkg/k.tar.gz".
    void Answer(const QString& path, HttpAnswer answer) { answers_.insert(QLatin1Char('/') + path, answer); }
    int Requests(const QString& path) const { return requests_.value(QLatin1Char('/') + path); }
    int PlainConnections() const { return plainConnections_; }

  protected:
    // Each accepted socket gets the certificate and key and then starts the server side of the TLS
    // handshake, so readyRead delivers decrypted bytes.
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        // Shared with the lambda, so partial reads accumulate until the blank line that ends the
        // headers has arrived.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n")) return;
            // Only the request line is parsed, and its second space-separated token is the path;
            // e.g. "GET /pkg/k.tar.gz HTTP/1.1" gives "/pkg/k.tar.gz". Headers and any body are
            // dropped.
            const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            const QString path = requestLine.size() > 1 ? QString::fromLatin1(requestLine[1]) : QString();
            // Counted before answering, including paths that have no answer.
            ++requests_[path];
            respond(socket, answers_.value(path, HttpAnswer{404, "not here", true, {}}));
        });
        // The socket deletes itself once the connection closes from either side.
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

  private:
    // Every reply says Connection: close, so each connection carries one request.
    static void respond(QSslSocket* socket, const HttpAnswer& a) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + " Test\r\n";
        if (a.withLength) head += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
        if (!a.location.isEmpty()) head += "Location: " + a.location + "\r\n";
        head += "Connection: close\r\n\r\n";
        // Without dripping, head and body go out together, and the socket closes after the pending
        // data is written.
        if (a.dripMs <= 0) {
            socket->write(head + a.body);
            socket->disconnectFromHost();
            return;
        }
        socket->write(head);
        // The timer is a child of the socket and dies with it. `sent` counts the bytes written,
        // one per tick; e.g. a 5-byte body at 100 ms takes about 500 ms before the disconnect.
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = a.body] {
            if (*sent >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(body.mid((*sent)++, 1));
        });
        timer->start(a.dripMs);
    }

    // Holds cert.pem and key.pem for the server's lifetime.
    TempDir dir_{"kvhttps"};
    QSslCertificate certificate_;
    QSslKey key_;
    QHash<QString, HttpAnswer> answers_;
    QHash<QString, int> requests_;
    QTcpServer plain_;
    int plainConnections_ = 0;
};

}  // namespace kv::test

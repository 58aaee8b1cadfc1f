#pragma once

// Helpers of the update tests: a test signing key, signed envelopes, a test
// CA with a loopback certificate, and a small HTTPS server on 127.0.0.1.

#include <functional>
#include <memory>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QString>

#include "support/QtPath.h"
#include "support/TempFolder.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace quorvel::test {

/// A freshly generated P-256 key pair that signs like the release owner.
class SigningKey {
  public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;
    /// Base64 of the 65-byte X9.63 uncompressed public key.
    QString publicKeyBase64() const;
    /// DER ECDSA signature over SHA-256 of `message`.
    QByteArray sign(const QByteArray& message) const;

  private:
    EVP_PKEY* key_;
};

/// The envelope JSON for `payload` signed over `signedBytes` (normally the payload itself).
QByteArray envelope(const QByteArray& payload, const QByteArray& signature,
                    const QJsonObject& extra = {});
/// Compact JSON of an object.
QByteArray json(const QJsonObject& object);
/// Internet date-time text of seconds since 1970.
QString isoTime(qint64 seconds);
/// Lowercase hex SHA-256 of bytes.
QString sha256Hex(const QByteArray& bytes);
/// Hex text to bytes.
QByteArray fromHex(const QString& hex);

/// Processes events until `done` or `timeoutMs` passes; returns `done()`. The default is generous
/// so that a loaded CI machine does not turn a slow TLS handshake into a failure.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000);
/// Processes events for `ms` milliseconds.
void spin(int ms);

/// A test CA and a certificate for 127.0.0.1 and localhost that it signed, made at run time.
struct TestTLS {
    TestTLS();
    /// Server side: the loopback certificate and its key.
    QSslConfiguration server;
    /// Client side: trusts only the test CA.
    QSslConfiguration client;
};
/// The process-wide test TLS material (generated once).
const TestTLS& testTLS();

/// One request as the server received it.
struct Request {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;  // lower-case names
};

/// What the server answers.
struct Response {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    /// Send a Content-Length header with this value (default: the body's size); -1: no header,
    /// the connection is closed after the body.
    qint64 contentLength = -2;
    /// When >= 0, only this many body bytes are sent and the connection then stays silent.
    qint64 stallAfter = -1;
};

/// An HTTPS/1.1 server on 127.0.0.1 with an ephemeral port, answering every request through
/// `handler`. Every connection is closed after one response.
class HttpsServer : public QObject {
    Q_OBJECT

  public:
    explicit HttpsServer(std::function<Response(const Request&)> handler);
    ~HttpsServer() override;
    quint16 port() const;
    /// "https://127.0.0.1:<port>".
    QString origin() const;
    const QList<Request>& requests() const { return requests_; }
    void setHandler(std::function<Response(const Request&)> handler) {
        handler_ = std::move(handler);
    }

  private:
    void accept();
    void serve(class QSslSocket* socket);

    QSslServer server_;
    std::function<Response(const Request&)> handler_;
    QList<Request> requests_;
    QList<QPointer<QSslSocket>> sockets_;
};

}  // namespace quorvel::test

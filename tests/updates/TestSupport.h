#pragma once

// Helpers of the update tests: a test signing key, signed envelopes, a test
// CA with a loopback certificate, a small HTTPS server on 127.0.0.1, and a release server with
// the environment of a controller that uses it.

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QSslConfiguration>
#include <QSslServer>
#include <QString>
#include <QStringList>

#include "support/QtPath.h"
#include "support/TempFolder.h"
#include "updates/AppUpdates.h"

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

/// A release server on 127.0.0.1 for channel "preview", signing its catalogs with a test key, and
/// a temporary folder for the preferences and downloads of the controllers that use it. It serves
/// the catalog at `catalogPath` and `archive` at `archivePath` (unless `catalogResponse` or
/// `archiveResponse` answers instead) and 404 for anything else.
class ReleaseServer {
  public:
    static constexpr const char* catalogPath = "/quorvel/preview.json";
    static constexpr const char* archivePath = "/quorvel/files/a.zip";

    /// Publishes an empty catalog of sequence 5.
    explicit ReleaseServer(QByteArray archive);

    /// A controller's environment for this server: the clock `nowMs`, preferences `settings`,
    /// downloads into `updatesFolder`, reveals recorded in `revealed`, platform "linux-x86_64",
    /// build 100, kernel 6.1.0 and a monotonic clock that stands still.
    AppUpdates::Environment environment();

    /// Release `version` of `build` for "linux-x86_64" with `notes` and, when `zip`, `archive` as
    /// its zip artifact.
    QJsonObject release(const QString& version, qint64 build,
                        const QString& notes = QStringLiteral("Fixes."), bool zip = true) const;
    /// Signs and serves a catalog of `releases` that expires a day after `nowMs`.
    void publish(const QJsonArray& releases, qint64 sequence = 5);

    /// How many requests asked for `path`.
    qsizetype requestsFor(const QByteArray& path) const;
    qsizetype catalogRequests() const { return requestsFor(catalogPath); }
    qsizetype archiveRequests() const { return requestsFor(archivePath); }

    testing::TempFolder temp;
    SigningKey key;
    HttpsServer server;
    /// "settings.ini" in `temp`.
    std::shared_ptr<QSettings> settings;
    qint64 nowMs = 1780000000000;
    QString updatesFolder = testing::qtPath(temp / "Updates");
    QStringList revealed;
    QByteArray envelope;
    QByteArray archive;
    std::optional<Response> catalogResponse;
    std::optional<Response> archiveResponse;

  private:
    Response answer(const Request& request) const;
};

}  // namespace quorvel::test

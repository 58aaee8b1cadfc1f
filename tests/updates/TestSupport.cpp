#include "TestSupport.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace quorvel::test {

SigningKey::SigningKey() : key_(EVP_EC_gen("P-256")) {
    if (!key_) throw std::runtime_error("EC key generation failed");
}

SigningKey::~SigningKey() { EVP_PKEY_free(key_); }

QString SigningKey::publicKeyBase64() const {
    unsigned char point[65];
    size_t length = 0;
    EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                    &length);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(point), qsizetype(length)).toBase64());
}

QByteArray SigningKey::sign(const QByteArray& message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_);
    EVP_DigestSign(context, nullptr, &length,
                   reinterpret_cast<const unsigned char*>(message.constData()),
                   size_t(message.size()));
    QByteArray signature(qsizetype(length), Qt::Uninitialized);
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.constData()),
                   size_t(message.size()));
    EVP_MD_CTX_free(context);
    signature.resize(qsizetype(length));
    return signature;
}

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray envelope(const QByteArray& payload, const QByteArray& signature,
                    const QJsonObject& extra) {
    QJsonObject object = extra;
    object.insert(QStringLiteral("payload"), QString::fromLatin1(payload.toBase64()));
    object.insert(QStringLiteral("signature"), QString::fromLatin1(signature.toBase64()));
    return json(object);
}

QString isoTime(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray fromHex(const QString& hex) { return QByteArray::fromHex(hex.toLatin1()); }

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return done();
}

void spin(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

namespace {

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) throw std::runtime_error("X509 extension failed");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

X509* makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                      long serial) {
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 7 * 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer ? issuer : certificate;
    X509_set_issuer_name(certificate, X509_get_subject_name(signer));
    addExtension(certificate, signer, NID_subject_key_identifier, "hash");
    if (!issuer) {
        addExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(certificate, signer, NID_authority_key_identifier, "keyid");
        addExtension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(certificate, signer, NID_ext_key_usage, "serverAuth");
        addExtension(certificate, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    X509_sign(certificate, issuerKey, EVP_sha256());
    return certificate;
}

QByteArray pem(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    QByteArray text(data, length);
    BIO_free(bio);
    return text;
}

QByteArray pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    QByteArray text(data, length);
    BIO_free(bio);
    return text;
}

}  // namespace

TestTLS::TestTLS() {
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    EVP_PKEY* leafKey = EVP_EC_gen("P-256");
    X509* ca = makeCertificate(caKey, "Quorvel Test CA", nullptr, caKey, 1);
    X509* leaf = makeCertificate(leafKey, "127.0.0.1", ca, caKey, 2);
    const QSslCertificate caCertificate(pem(ca));
    const QSslCertificate leafCertificate(pem(leaf));
    const QSslKey leafPrivate(pem(leafKey), QSsl::Ec);
    X509_free(leaf);
    X509_free(ca);
    EVP_PKEY_free(leafKey);
    EVP_PKEY_free(caKey);

    server = QSslConfiguration::defaultConfiguration();
    server.setLocalCertificate(leafCertificate);
    server.setPrivateKey(leafPrivate);
    server.setPeerVerifyMode(QSslSocket::VerifyNone);
    client = QSslConfiguration::defaultConfiguration();
    client.setCaCertificates({caCertificate});
}

const TestTLS& testTLS() {
    static const TestTLS tls;
    return tls;
}

HttpsServer::HttpsServer(std::function<Response(const Request&)> handler)
    : handler_(std::move(handler)) {
    server_.setSslConfiguration(testTLS().server);
    // As generous as the tests' waits: a loaded machine may take seconds for a handshake.
    server_.setHandshakeTimeout(30000);
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, &HttpsServer::accept);
    if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("listen failed");
}

HttpsServer::~HttpsServer() {
    server_.close();
    for (const QPointer<QSslSocket>& socket : sockets_) delete socket.data();
}

quint16 HttpsServer::port() const { return server_.serverPort(); }

QString HttpsServer::origin() const {
    return QStringLiteral("https://127.0.0.1:") + QString::number(port());
}

void HttpsServer::accept() {
    while (server_.hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection());
        if (!socket) continue;
        socket->setParent(nullptr);
        sockets_.append(socket);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->contains("\r\n\r\n") && !socket->property("answered").toBool()) {
                socket->setProperty("answered", true);
                socket->setProperty("request", *buffer);
                serve(socket);
            }
        });
    }
}

void HttpsServer::serve(QSslSocket* socket) {
    const QByteArray raw = socket->property("request").toByteArray();
    const QList<QByteArray> lines = raw.left(raw.indexOf("\r\n\r\n")).split('\n');
    Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(),
                                   line.mid(colon + 1).trimmed());
    }
    requests_.append(request);
    const Response response = handler_(request);

    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\nConnection: close\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    const qint64 length =
        response.contentLength == -2 ? response.body.size() : response.contentLength;
    if (length >= 0) head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += "\r\n";
    socket->write(head);
    if (response.stallAfter >= 0) {
        socket->write(response.body.left(response.stallAfter));
        return;  // stays open and silent until the client gives up or the server goes
    }
    socket->write(response.body);
    socket->disconnectFromHost();  // closes once everything written has gone out
}

ReleaseServer::ReleaseServer(QByteArray archive)
    : server([this](const Request& request) { return answer(request); }),
      settings(std::make_shared<QSettings>(testing::qtPath(temp / "settings.ini"),
                                           QSettings::IniFormat)),
      archive(std::move(archive)) {
    publish({});
}

AppUpdates::Environment ReleaseServer::environment() {
    AppUpdates::Environment e;
    e.configuration = {server.origin(), QStringLiteral("preview"), key.publicKeyBase64()};
    e.http.ssl = testTLS().client;
    e.settings = settings;
    e.now = [this] { return nowMs; };
    e.monotonic = [] { return 100.0; };
    e.pollInterval = 5;
    e.osVersion = [] { return std::array<qint64, 3>{6, 1, 0}; };
    e.updatesFolder = [this] { return updatesFolder; };
    e.reveal = [this](const QString& path) { revealed.append(path); };
    e.platform = QStringLiteral("linux-x86_64");
    e.currentBuild = 100;
    return e;
}

QJsonObject ReleaseServer::release(const QString& version, qint64 build, const QString& notes,
                                   bool zip) const {
    QJsonObject r{
        {"platform", "linux-x86_64"}, {"version", version}, {"build", build}, {"notes", notes}};
    if (zip)
        r["artifacts"] =
            QJsonObject{{"zip", QJsonObject{{"url", server.origin() + QLatin1String(archivePath)},
                                            {"sha256", sha256Hex(archive)},
                                            {"size", archive.size()}}}};
    return r;
}

void ReleaseServer::publish(const QJsonArray& releases, qint64 sequence) {
    const QJsonObject catalog{{"schema", 1},
                              {"channel", "preview"},
                              {"sequence", sequence},
                              {"expires", isoTime(nowMs / 1000 + 86400)},
                              {"releases", releases}};
    const QByteArray payload = json(catalog);
    envelope = test::envelope(payload, key.sign(payload));
}

qsizetype ReleaseServer::requestsFor(const QByteArray& path) const {
    qsizetype count = 0;
    for (const Request& request : server.requests()) count += request.path == path ? 1 : 0;
    return count;
}

Response ReleaseServer::answer(const Request& request) const {
    if (request.path == catalogPath)
        return catalogResponse ? *catalogResponse : Response{200, {}, envelope};
    if (request.path == archivePath)
        return archiveResponse ? *archiveResponse : Response{200, {}, archive};
    return Response{404, {}, "no"};
}

}  // namespace quorvel::test

#include "updates/ReleaseHTTP.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace quorvel {
namespace {

// A cookie jar that never keeps or hands out anything, so no cookie is ever stored or sent.
class NoCookies final : public QNetworkCookieJar {
  public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
    bool insertCookie(const QNetworkCookie&) override { return false; }
    bool updateCookie(const QNetworkCookie&) override { return false; }
};

ReleaseError timedOut() {
    return {ReleaseError::Kind::network, QStringLiteral("The request timed out.")};
}

}  // namespace

ReleaseHTTP::ReleaseHTTP(qint64 limit, Progress progress, ReleaseConfiguration configuration,
                         Settings settings, QObject* parent)
    : QObject(parent),
      m_limit(limit),
      m_progress(std::move(progress)),
      m_configuration(std::move(configuration)),
      m_settings(std::move(settings)) {
    m_wholeTimer.setSingleShot(true);
    connect(&m_wholeTimer, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        finish(timedOut());
    });
}

ReleaseHTTP::~ReleaseHTTP() { invalidate(); }

std::optional<QUrl> ReleaseHTTP::trusted(const QString& text,
                                         const ReleaseConfiguration& configuration) {
    const QUrl base(configuration.base, QUrl::StrictMode);
    if (configuration.base.isEmpty() || !base.isValid()) return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) return std::nullopt;
    if (url.scheme() != QLatin1String("https") || url.host() != base.host() ||
        url.port(-1) != base.port(-1))
        return std::nullopt;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasQuery() ||
        url.hasFragment())
        return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(base.path(QUrl::FullyDecoded) + QStringLiteral("/quorvel/")))
        return std::nullopt;
    // A "." or ".." segment would let a server that resolves dot segments serve a location
    // outside the product path, although the text starts with it.
    const QStringList segments = path.split(u'/');
    for (const QString& segment : segments)
        if (segment == QLatin1String(".") || segment == QLatin1String("..")) return std::nullopt;
    return url;
}

double ReleaseHTTP::fraction(qint64 written, qint64 limit) {
    const double denominator = limit >= 2 ? double(limit) : 1.0;
    return std::min(1.0, double(written) / denominator);
}

void ReleaseHTTP::fetchCatalog(const QUrl& location, CatalogDone done) {
    m_mode = Mode::catalog;
    m_catalogDone = std::move(done);
    start(location);
}

void ReleaseHTTP::fetchArchive(const QUrl& location, const QString& path, ArchiveDone done) {
    m_mode = Mode::archive;
    m_archiveDone = std::move(done);
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const ReleaseError error(ReleaseError::Kind::file, m_file.errorString());
        QTimer::singleShot(0, this, [this, error] { finish(error); });
        return;
    }
    start(location);
}

void ReleaseHTTP::start(const QUrl& location) {
    m_done = false;
    m_manager = new QNetworkAccessManager(this);
    m_manager->setCookieJar(new NoCookies(m_manager));
    m_manager->setCache(nullptr);
    m_manager->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    m_manager->setStrictTransportSecurityEnabled(false);
    // No credentials are ever supplied: leaving the authenticator empty fails the request.
    connect(m_manager, &QNetworkAccessManager::authenticationRequired, this,
            [](QNetworkReply*, QAuthenticator*) {});
    connect(m_manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            [](const QNetworkProxy&, QAuthenticator*) {});

    QNetworkRequest request(location);
    request.setRawHeader("User-Agent", "Quorvel-Updates/1");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(int(m_settings.transferTimeout.count()));
    if (m_settings.ssl) request.setSslConfiguration(*m_settings.ssl);

    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl& target) {
        if (trusted(target.toString(QUrl::FullyEncoded), m_configuration))
            emit m_reply->redirectAllowed();
        else
            finish(unavailable());
    });
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &ReleaseHTTP::onMetaDataChanged);
    connect(m_reply, &QNetworkReply::readyRead, this, &ReleaseHTTP::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &ReleaseHTTP::onFinished);
    m_wholeTimer.start(m_settings.wholeTimeout);
}

ReleaseError ReleaseHTTP::unavailable() const {
    return ReleaseError::invalid(m_mode == Mode::catalog
                                     ? QStringLiteral("Release server unavailable.")
                                     : QStringLiteral("Download unavailable."));
}

// True when the current response is the final 200 response whose body may be read; fails the
// fetch for any other final status. Redirect responses are left to the redirect decision.
bool ReleaseHTTP::statusAcceptable() {
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return false;
    const int code = status.toInt();
    if (code == 200) return true;
    if (code >= 300 && code < 400 && code != 304) {
        m_reply->readAll();  // body of a redirect response, not kept
        return false;
    }
    finish(unavailable());
    return false;
}

void ReleaseHTTP::onMetaDataChanged() {
    if (m_done || m_mode != Mode::archive || !statusAcceptable()) return;
    // A server that announces a longer body than the artifact is cut off before the body.
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_limit) {
        if (m_progress) m_progress(fraction(m_written, m_limit));
        finish(ReleaseError::cancelled());
    }
}

void ReleaseHTTP::onReadyRead() {
    if (m_done || !statusAcceptable()) return;
    if (m_mode == Mode::catalog) {
        while (!m_done && m_reply && m_reply->bytesAvailable() > 0) {
            const qint64 room = m_limit + 1 - m_body.size();
            m_body.append(
                m_reply->read(std::max<qint64>(1, std::min(room, m_reply->bytesAvailable()))));
            if (m_body.size() > m_limit)
                finish(ReleaseError::invalid(QStringLiteral("Update catalog too large.")));
        }
        return;
    }
    while (!m_done && m_reply && m_reply->bytesAvailable() > 0) {
        const QByteArray chunk =
            m_reply->read(std::min<qint64>(m_reply->bytesAvailable(), 1 << 20));
        m_written += chunk.size();
        const bool over = m_written > m_limit;
        if (!over && m_file.write(chunk) != chunk.size()) {
            finish(ReleaseError(ReleaseError::Kind::file, m_file.errorString()));
            return;
        }
        if (m_progress) m_progress(fraction(m_written, m_limit));
        if (over) finish(ReleaseError::cancelled());
    }
}

void ReleaseHTTP::onFinished() {
    if (m_done || !m_reply) return;
    onReadyRead();  // bytes that arrived with the end of the transfer
    if (m_done) return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = m_reply->error();
    if (status.isValid() && status.toInt() != 200) {
        finish(unavailable());
    } else if (error == QNetworkReply::OperationCanceledError ||
               error == QNetworkReply::TimeoutError) {
        // Only the client's own transfer time-out aborts a reply that this object did not end.
        finish(timedOut());
    } else if (error != QNetworkReply::NoError) {
        finish(ReleaseError(ReleaseError::Kind::network, m_reply->errorString()));
    } else if (!status.isValid()) {
        finish(unavailable());
    } else if (m_mode == Mode::archive && !m_file.flush()) {
        finish(ReleaseError(ReleaseError::Kind::file, m_file.errorString()));
    } else {
        finish(std::nullopt);
    }
}

void ReleaseHTTP::cancel() {
    if (!m_done && m_mode != Mode::none) finish(ReleaseError::cancelled());
}

void ReleaseHTTP::finish(std::optional<ReleaseError> error) {
    if (m_done) return;
    m_done = true;
    m_wholeTimer.stop();
    if (m_reply) {
        m_reply->disconnect(this);
        // A reply that already failed is only dropped: aborting it again would report twice.
        if (!m_reply->isFinished() && m_reply->error() == QNetworkReply::NoError) m_reply->abort();
        m_reply->deleteLater();
    }
    if (m_mode == Mode::archive && m_file.isOpen()) {
        m_file.close();
        if (error) m_file.remove();
    }
    if (m_mode == Mode::catalog) {
        auto done = std::move(m_catalogDone);
        m_catalogDone = nullptr;
        QByteArray body = error ? QByteArray() : std::move(m_body);
        if (done) done(std::move(error), std::move(body));
    } else {
        auto done = std::move(m_archiveDone);
        m_archiveDone = nullptr;
        if (done) done(std::move(error));
    }
}

void ReleaseHTTP::invalidate() {
    m_catalogDone = nullptr;
    m_archiveDone = nullptr;
    if (!m_done && m_mode != Mode::none) finish(ReleaseError::cancelled());
    m_done = true;
}

}  // namespace quorvel

/*
 * Runs one HTTPS transfer, either a catalog kept in memory or an archive written to a new file,
 * and reports its end through one completion. A fetch call sets the mode and completion, start()
 * sends the request, and the reply's signals then drive redirect checks, size limits and the final
 * status. Success, failure, time-out and cancellation all meet in finish(), which acts only while
 * done_ is false. start() does not reset body_ or written_, so each fetch needs its own object.
 */
#include "updates/ReleaseHTTP.h"

#include <algorithm>

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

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
      limit_(limit),
      progress_(std::move(progress)),
      configuration_(std::move(configuration)),
      settings_(std::move(settings)) {
    wholeTimer_.setSingleShot(true);
    connect(&wholeTimer_, &QTimer::timeout, this, [this] {
        timedOut_ = true;
        finish(timedOut());
    });
}

ReleaseHTTP::~ReleaseHTTP() { invalidate(); }

// Parses both texts strictly and compares them part by part, so a location passes only on the
// server of the configured base. With no base configured, nothing passes.
std::optional<QUrl> ReleaseHTTP::trusted(const QString& text,
                                         const ReleaseConfiguration& configuration) {
    const QUrl base(configuration.base, QUrl::StrictMode);
    if (configuration.base.isEmpty() || !base.isValid()) return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) return std::nullopt;
    // A missing port counts as -1 on both sides, so a base without a port does not match a
    // location that spells out :443.
    if (url.scheme() != QLatin1String("https") || url.host() != base.host() ||
        url.port(-1) != base.port(-1))
        return std::nullopt;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasQuery() ||
        url.hasFragment())
        return std::nullopt;
    // Decoding first makes "%2e%2e" compare as ".." below. With a base path of "/dl" the path must
    // begin with "/dl/quorvel/".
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
    // Limits below 2 divide by 1, which rules out division by zero. 50 of 200 bytes give 0.25, and
    // 300 of 200 are held at 1.
    const double denominator = limit >= 2 ? double(limit) : 1.0;
    return std::min(1.0, double(written) / denominator);
}

void ReleaseHTTP::fetchCatalog(const QUrl& location, CatalogDone done) {
    mode_ = Mode::catalog;
    catalogDone_ = std::move(done);
    start(location);
}

void ReleaseHTTP::fetchArchive(const QUrl& location, const QString& path, ArchiveDone done) {
    mode_ = Mode::archive;
    archiveDone_ = std::move(done);
    file_.setFileName(path);
    // NewOnly makes the open fail when the path already exists. Such a file is not overwritten,
    // and finish() does not remove it because file_ is not open.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const ReleaseError error(ReleaseError::Kind::file, file_.errorString());
        // Deferred to the event loop so that the completion does not run inside fetchArchive(). If
        // cancel() comes first, done_ turns this late call into a no-op.
        QTimer::singleShot(0, this, [this, error] { finish(error); });
        return;
    }
    start(location);
}

void ReleaseHTTP::start(const QUrl& location) {
    done_ = false;
    manager_ = new QNetworkAccessManager(this);
    manager_->setCookieJar(new NoCookies(manager_));
    manager_->setCache(nullptr);
    // Each redirect waits until redirectAllowed is emitted, which happens below only for a target
    // that passes trusted().
    manager_->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    manager_->setStrictTransportSecurityEnabled(false);
    // No credentials are ever supplied: leaving the authenticator empty fails the request.
    connect(manager_, &QNetworkAccessManager::authenticationRequired, this,
            [](QNetworkReply*, QAuthenticator*) {});
    connect(manager_, &QNetworkAccessManager::proxyAuthenticationRequired, this,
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
    request.setTransferTimeout(int(settings_.transferTimeout.count()));
    if (settings_.ssl) request.setSslConfiguration(*settings_.ssl);

    reply_ = manager_->get(request);
    connect(reply_, &QNetworkReply::redirected, this, [this](const QUrl& target) {
        if (trusted(target.toString(QUrl::FullyEncoded), configuration_))
            emit reply_->redirectAllowed();
        else
            finish(unavailable());
    });
    connect(reply_, &QNetworkReply::metaDataChanged, this, &ReleaseHTTP::onMetaDataChanged);
    connect(reply_, &QNetworkReply::readyRead, this, &ReleaseHTTP::onReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &ReleaseHTTP::onFinished);
    // The transfer time-out restarts whenever data moves, so a slow trickle could run on without
    // end. This timer bounds the total: by default 30 minutes, against 30 seconds of silence.
    wholeTimer_.start(settings_.wholeTimeout);
}

ReleaseError ReleaseHTTP::unavailable() const {
    return ReleaseError::invalid(mode_ == Mode::catalog
                                     ? QStringLiteral("Release server unavailable.")
                                     : QStringLiteral("Download unavailable."));
}

// True when the current response is the final 200 response whose body may be read; fails the
// fetch for any other final status. Redirect responses are left to the redirect decision.
bool ReleaseHTTP::statusAcceptable() {
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return false;
    const int code = status.toInt();
    if (code == 200) return true;
    // 304 is not a redirect to follow, so it falls through to the failure like 404 or 500.
    if (code >= 300 && code < 400 && code != 304) {
        reply_->readAll();  // body of a redirect response, not kept
        return false;
    }
    finish(unavailable());
    return false;
}

void ReleaseHTTP::onMetaDataChanged() {
    // Catalog fetches skip this early check; their size is judged while the body arrives.
    if (done_ || mode_ != Mode::archive || !statusAcceptable()) return;
    // A server that announces a longer body than the artifact is cut off before the body.
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > limit_) {
        if (progress_) progress_(fraction(written_, limit_));
        finish(ReleaseError::cancelled());
    }
}

void ReleaseHTTP::onReadyRead() {
    if (done_ || !statusAcceptable()) return;
    if (mode_ == Mode::catalog) {
        // The conditions are tested again each round because finish() may end the fetch inside the
        // loop.
        while (!done_ && reply_ && reply_->bytesAvailable() > 0) {
            // Reads at most one byte past the limit, enough to prove the excess. With a limit of
            // 256000 and 255990 bytes held, room is 11, and a body of 256001 then fails.
            const qint64 room = limit_ + 1 - body_.size();
            body_.append(
                reply_->read(std::max<qint64>(1, std::min(room, reply_->bytesAvailable()))));
            if (body_.size() > limit_)
                finish(ReleaseError::invalid(QStringLiteral("Update catalog too large.")));
        }
        return;
    }
    while (!done_ && reply_ && reply_->bytesAvailable() > 0) {
        // Chunks of at most 1 MiB bound the memory used and let progress move during large reads.
        const QByteArray chunk = reply_->read(std::min<qint64>(reply_->bytesAvailable(), 1 << 20));
        written_ += chunk.size();
        // The chunk that crosses the limit is counted but not written, so the file never grows
        // past limit_. Progress then shows 1 and the fetch ends as cancelled.
        const bool over = written_ > limit_;
        if (!over && file_.write(chunk) != chunk.size()) {
            finish(ReleaseError(ReleaseError::Kind::file, file_.errorString()));
            return;
        }
        if (progress_) progress_(fraction(written_, limit_));
        if (over) finish(ReleaseError::cancelled());
    }
}

void ReleaseHTTP::onFinished() {
    if (done_ || !reply_) return;
    onReadyRead();  // bytes that arrived with the end of the transfer
    if (done_) return;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply_->error();
    // Status comes before the network error, since Qt also reports an error for HTTP failures.
    // Other codes were already ended by statusAcceptable(), so what arrives here is a redirect
    // status without a final response.
    if (status.isValid() && status.toInt() != 200) {
        finish(unavailable());
    } else if (error == QNetworkReply::OperationCanceledError ||
               error == QNetworkReply::TimeoutError) {
        // Only the client's own transfer time-out aborts a reply that this object did not end.
        finish(timedOut());
    } else if (error != QNetworkReply::NoError) {
        finish(ReleaseError(ReleaseError::Kind::network, reply_->errorString()));
    } else if (!status.isValid()) {
        finish(unavailable());
    } else if (mode_ == Mode::archive && !file_.flush()) {
        // Buffered bytes may fail to reach the disk only now, for example when it is full, so
        // success waits for the flush.
        finish(ReleaseError(ReleaseError::Kind::file, file_.errorString()));
    } else {
        finish(std::nullopt);
    }
}

void ReleaseHTTP::cancel() {
    if (!done_ && mode_ != Mode::none) finish(ReleaseError::cancelled());
}

void ReleaseHTTP::finish(std::optional<ReleaseError> error) {
    if (done_) return;
    // Set before the clean-up, so that a nested call to finish() returns at once.
    done_ = true;
    wholeTimer_.stop();
    if (reply_) {
        // abort() can emit finished at once, so the slots are detached first.
        reply_->disconnect(this);
        // A reply that already failed is only dropped: aborting it again would report twice.
        if (!reply_->isFinished() && reply_->error() == QNetworkReply::NoError) reply_->abort();
        // finish() can run inside one of the reply's own signals, so deletion waits for the event
        // loop.
        reply_->deleteLater();
    }
    if (mode_ == Mode::archive && file_.isOpen()) {
        file_.close();
        if (error) file_.remove();
    }
    if (mode_ == Mode::catalog) {
        // Moved out and cleared before the call, so the stored completion cannot run a second
        // time.
        auto done = std::move(catalogDone_);
        catalogDone_ = nullptr;
        QByteArray body = error ? QByteArray() : std::move(body_);
        if (done) done(std::move(error), std::move(body));
    } else {
        auto done = std::move(archiveDone_);
        archiveDone_ = nullptr;
        if (done) done(std::move(error));
    }
}

// Dropping the completions first lets finish() do its usual clean-up, including removal of a
// partial archive, without telling the caller.
void ReleaseHTTP::invalidate() {
    catalogDone_ = nullptr;
    archiveDone_ = nullptr;
    if (!done_ && mode_ != Mode::none) finish(ReleaseError::cancelled());
    done_ = true;
}

}  // namespace quorvel

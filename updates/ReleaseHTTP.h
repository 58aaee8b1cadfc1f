#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "updates/ReleaseConfiguration.h"
#include "updates/ReleaseError.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace quorvel {

/// Transfer settings of `ReleaseHTTP`; a normal build uses the defaults and the system's CAs.
struct ReleaseHTTPSettings {
    /// The longest wait for more data on one request.
    std::chrono::milliseconds transferTimeout{30000};
    /// The longest a whole transfer may take.
    std::chrono::milliseconds wholeTimeout{1800000};
    /// TLS configuration to use instead of the system default (tests trust their own CA).
    std::optional<QSslConfiguration> ssl;
};

/// The narrow HTTPS transport of the update feature: one object per fetch, with its own network
/// access manager that stores nothing (no cookies, no cache, no credentials). It requests and
/// follows only trusted locations on the release server, caps sizes while bytes arrive and treats
/// every status but 200 as a failure. Lives on and is used from the thread that created it.
class ReleaseHTTP : public QObject {
    Q_OBJECT

  public:
    /// Transfer settings of every fetch.
    using Settings = ReleaseHTTPSettings;

    /// Receives the download fraction, 0 to 1.
    using Progress = std::function<void(double)>;
    /// Called once when a catalog fetch ends: no error and the envelope bytes, or the error.
    using CatalogDone = std::function<void(std::optional<ReleaseError>, QByteArray)>;
    /// Called once when an archive fetch ends: no error when the file is complete.
    using ArchiveDone = std::function<void(std::optional<ReleaseError>)>;

    /// A transport allowing at most `limit` bytes; `progress` receives archive progress.
    ReleaseHTTP(qint64 limit, Progress progress = {},
                ReleaseConfiguration configuration = ReleaseConfiguration::current(),
                Settings settings = {}, QObject* parent = nullptr);
    /// Aborts any outstanding transfer without calling its completion.
    ~ReleaseHTTP() override;

    /// The parsed location when `text` is a trusted location on the configured release server
    /// (https, same host and port, no user, password, query or fragment, path under the base path
    /// + "/quorvel/", no dot segments); none otherwise. Any thread.
    static std::optional<QUrl> trusted(
        const QString& text,
        const ReleaseConfiguration& configuration = ReleaseConfiguration::current());
    /// The progress fraction of `written` bytes against `limit`, clamped to 1. Any thread.
    static double fraction(qint64 written, qint64 limit);

    /// The byte limit of this transport.
    qint64 limit() const { return limit_; }

    /// Fetches the catalog envelope into memory; fails as soon as byte limit + 1 arrives.
    /// `done` is called once, never from inside this call.
    void fetchCatalog(const QUrl& location, CatalogDone done);
    /// Streams an archive into the new file `path` (which must not exist); the file is removed on
    /// every failure. `done` is called once, never from inside this call.
    void fetchArchive(const QUrl& location, const QString& path, ArchiveDone done);
    /// Cancels the running fetch; it ends with the cancellation error.
    void cancel();
    /// Ends any outstanding transfer silently: its completion is not called.
    void invalidate();

  private:
    enum class Mode { none, catalog, archive };

    void start(const QUrl& location);
    void onReadyRead();
    void onMetaDataChanged();
    void onFinished();
    void finish(std::optional<ReleaseError> error);
    bool statusAcceptable();
    ReleaseError unavailable() const;

    qint64 limit_;
    Progress progress_;
    ReleaseConfiguration configuration_;
    Settings settings_;
    Mode mode_ = Mode::none;
    QNetworkAccessManager* manager_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QTimer wholeTimer_;
    bool done_ = false;
    bool timedOut_ = false;
    QByteArray body_;
    QFile file_;
    qint64 written_ = 0;
    CatalogDone catalogDone_;
    ArchiveDone archiveDone_;
};

}  // namespace quorvel

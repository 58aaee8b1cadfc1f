#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include "updates/AppRelease.h"
#include "updates/ReleaseArtifact.h"
#include "updates/ReleaseConfiguration.h"
#include "updates/ReleaseHTTP.h"

namespace quorvel {

/// The update controller: checks the signed release catalog by hand or daily, offers the newest
/// release this computer can run, downloads and verifies its archive, and shows the verified
/// archive in the file manager. It never installs or runs anything. One shared instance per
/// process (`shared()`); every member is called on the GUI thread, and every property notifies on
/// every assignment, also when the value stays the same.
class AppUpdates : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool hasRelease READ hasRelease NOTIFY releaseChanged)
    Q_PROPERTY(QString releaseVersion READ releaseVersion NOTIFY releaseChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(double fraction READ fraction NOTIFY fractionChanged)
    Q_PROPERTY(QString downloaded READ downloaded NOTIFY downloadedChanged)
    Q_PROPERTY(bool automatic READ automatic WRITE setAutomatic NOTIFY automaticChanged)
    Q_PROPERTY(bool autoDownload READ autoDownload WRITE setAutoDownload NOTIFY autoDownloadChanged)
    Q_PROPERTY(bool configured READ configured CONSTANT)
    Q_PROPERTY(bool packaged READ packaged CONSTANT)

  public:
    /// Everything the controller takes from its surroundings; the defaults are the real ones.
    struct Environment {
        /// Release server, channel and signing key.
        ReleaseConfiguration configuration = ReleaseConfiguration::current();
        /// Transfer time-outs and TLS trust.
        ReleaseHTTP::Settings http;
        /// The preferences store; default: QSettings of organisation and application "Quorvel".
        std::shared_ptr<QSettings> settings;
        /// Wall-clock time in milliseconds since 1970 (UTC).
        std::function<qint64()> now;
        /// A monotonic clock in seconds that keeps running while the computer sleeps.
        std::function<double()> monotonic;
        /// How often the automatic schedule looks at the monotonic clock, in milliseconds.
        int pollInterval = 60000;
        /// The running kernel's version (first three numbers).
        std::function<std::array<qint64, 3>()> osVersion;
        /// The folder that keeps downloaded archives.
        std::function<QString()> updatesFolder;
        /// Shows a file selected in the file manager.
        std::function<void(const QString&)> reveal;
        /// This program's platform tag.
        QString platform = AppUpdates::platformTag();
        /// This program's build number.
        qint64 currentBuild = AppUpdates::buildNumber();
        /// A build for a distribution's package: no automatic checks, whatever is stored.
        bool packaged = AppUpdates::packagedBuild();
    };

    /// The process-wide controller with the real environment, created on first use and never
    /// destroyed. Needs a running QCoreApplication.
    static AppUpdates& shared();
    /// A controller with its own environment (tests, or a second process-local instance); any
    /// member left empty is filled with the real facility.
    explicit AppUpdates(Environment environment, QObject* parent = nullptr);
    /// Waits for a running archive test; a running transfer ends silently.
    ~AppUpdates() override;

    /// The message shown to the user.
    QString status() const { return status_; }
    /// The release currently offered, or none.
    const std::optional<AppRelease>& release() const { return release_; }
    /// True while a release is offered.
    bool hasRelease() const { return release_.has_value(); }
    /// The offered release's version, or empty.
    QString releaseVersion() const { return release_ ? release_->version : QString(); }
    /// True while a check or a download runs.
    bool busy() const { return busy_; }
    /// Download progress, 0 to 1.
    double fraction() const { return fraction_; }
    /// Path of the verified archive on disk, or empty.
    QString downloaded() const { return downloaded_; }
    /// Daily automatic checks on; stored under "updates.automatic". Always off in a packaged
    /// build, where an assignment changes nothing.
    bool automatic() const { return automatic_ && !packaged(); }
    void setAutomatic(bool on);
    /// Download right after a successful check; stored under "updates.download".
    bool autoDownload() const { return autoDownload_; }
    void setAutoDownload(bool on);
    /// True when a release server is configured.
    bool configured() const { return environment_.configuration.configured(); }
    /// True in a build for a distribution's package, whose package manager keeps it up to date:
    /// it never checks on its own; checks by hand still work.
    bool packaged() const { return environment_.packaged; }

    /// Starts the automatic schedule once; later calls do nothing. A packaged build has none.
    Q_INVOKABLE void start();
    /// Runs a check when automatic checks are on and one is due.
    Q_INVOKABLE void automaticCheck();
    /// Starts a check of the release catalog; returns at once.
    Q_INVOKABLE void check();
    /// Cancels the running check or download.
    Q_INVOKABLE void cancel();
    /// Starts downloading the offered release's archive; returns at once.
    Q_INVOKABLE void download();
    /// Shows the downloaded archive in the file manager after verifying it again.
    Q_INVOKABLE void reveal();

    /// Whether the file at `path` has exactly the artifact's size and SHA-256. Throws
    /// `ReleaseError` when the file is missing or unreadable. Any thread.
    static bool verifiedFile(const QString& path, const ReleaseArtifact& artifact);
    /// Whether a release's minimum kernel version is satisfied by `running`.
    static bool compatible(const AppRelease& release, const std::array<qint64, 3>& running);
    /// The file name of a release's archive: "Quorvel-" + version + "-" + 16 digest digits +
    /// ".zip"; empty when the name would not be a plain file name inside the updates folder.
    static QString archiveName(const AppRelease& release, const ReleaseArtifact& artifact);
    /// This build's platform tag: "linux-x86_64" or "linux-arm64".
    static QString platformTag();
    /// This build's number from the build settings; 0 when it is not a decimal integer.
    static qint64 buildNumber();
    /// Whether this program was built for a distribution's package (QUORVEL_PACKAGED).
    static bool packagedBuild();
    /// Parses a build number text: optional sign and decimal digits; anything else gives 0.
    static qint64 parseBuild(const QString& text);

  signals:
    void statusChanged();
    void releaseChanged();
    void busyChanged();
    void fractionChanged();
    void downloadedChanged();
    void automaticChanged();
    void autoDownloadChanged();

  private:
    void setStatus(const QString& status);
    void setRelease(const std::optional<AppRelease>& release);
    void setBusy(bool busy);
    void setFraction(double fraction);
    void setDownloaded(const QString& path);
    double nowSeconds() const;
    qint64 storedSequence() const;
    void catalogArrived(const QByteArray& envelope);
    void checkFailed(const ReleaseError& error);
    void downloadFailed(const ReleaseError& error, const QString& partial);
    void archiveArrived(const AppRelease& release, const ReleaseArtifact& artifact,
                        const QString& destination, const QString& partial);
    static void removeLeftovers(const QString& folder);
    void tick();
    /// The result of a file test run on the worker pool.
    struct Outcome {
        bool verified = false;
        std::optional<ReleaseError> error;
    };
    /// Runs `test` on the worker pool and `then` with its outcome back on this object's thread.
    void offThread(std::function<Outcome()> test, std::function<void(Outcome)> then);

    Environment environment_;
    QString status_;
    std::optional<AppRelease> release_;
    bool busy_ = false;
    double fraction_ = 0;
    QString downloaded_;
    bool automatic_ = true;
    bool autoDownload_ = false;
    QPointer<ReleaseHTTP> operation_;
    bool cancelRequested_ = false;
    QTimer* timer_ = nullptr;
    double lastWake_ = 0;
    QString partial_;  // the download being written or verified, removed if this object ends
    QThreadPool pool_;
};

}  // namespace quorvel

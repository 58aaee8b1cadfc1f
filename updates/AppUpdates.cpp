#include "updates/AppUpdates.h"

#include <sys/utsname.h>
#include <time.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <openssl/evp.h>

#include "desktop/FileManager.h"
#include "updates/ReleaseBuildSettings_p.h"
#include "updates/ReleaseCatalog.h"
#include "updates/ReleaseCatalog_p.h"
#include "updates/ReleaseError.h"

namespace quorvel {
namespace {

// These names are the stored format. Renaming one orphans the saved value, and for the sequence
// that means falling back to 0.
const QString keyAutomatic = QStringLiteral("updates.automatic");
const QString keyDownload = QStringLiteral("updates.download");
const QString keySequence = QStringLiteral("updates.sequence");
const QString keyChecked = QStringLiteral("updates.checked");

constexpr double dayInSeconds = 86400;
constexpr double failureBackdate = 82800;  // a failed check is due again an hour later
constexpr double wakeSeconds = 3600;
constexpr qint64 largestArchive = 2000000000;
// Files are hashed in pieces of this many bytes, so memory use does not grow with the archive.
constexpr qint64 hashChunk = 1048576;

const QString unaffected = QStringLiteral(" Your mosaic is unaffected.");

// Booleans come back from INI-backed settings as text.
std::optional<bool> storedBool(const QVariant& value) {
    // Any other type or text, including "1" or "TRUE", gives no value, and the caller's default
    // then applies.
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        if (value.toString() == QLatin1String("true")) return true;
        if (value.toString() == QLatin1String("false")) return false;
    }
    return std::nullopt;
}

// Optional sign, then decimal digits only; none on anything else or on overflow.
std::optional<qint64> strictInteger(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    quint64 magnitude = 0;
    // The negative range reaches one further than the positive one: 2^63 against 2^63 - 1.
    const quint64 bound = negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const quint64 digit = c - u'0';
        // Tested before multiplying, so magnitude itself cannot overflow. With magnitude
        // 922337203685477580 and the positive bound, digit 7 passes because (bound - 7) / 10
        // equals magnitude, while digit 8 gives one less and is refused.
        if (magnitude > (bound - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // Negating in unsigned arithmetic keeps the lowest value, -2^63, free of signed overflow.
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

// Uppercase is refused because verifiedFile() compares text, and hex() writes lowercase only.
bool lowercaseDigest(const QString& text) {
    if (text.size() != 64) return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

// Parts that cannot be read stay 0, so "6.8-rc1" gives {6, 8, 0}. If uname fails the result is all
// zeros, which compatible() accepts only for a minimum of zero.
std::array<qint64, 3> kernelVersion() {
    std::array<qint64, 3> version{0, 0, 0};
    utsname name{};
    if (uname(&name) != 0) return version;
    // "6.1.0-18-amd64": the leading dotted numbers, at most three.
    const char* p = name.release;
    for (int part = 0; part < 3; ++part) {
        if (*p < '0' || *p > '9') break;
        // The limit stops an overlong number at ten digits, well inside qint64. The next character
        // is then another digit instead of a dot, which ends the parse.
        qint64 value = 0;
        while (*p >= '0' && *p <= '9' && value < 1000000000) value = value * 10 + (*p++ - '0');
        version[part] = value;
        if (*p != '.') break;
        ++p;
    }
    return version;
}

// Seconds since boot including suspend, unaffected by changes to the wall clock. Only differences
// between two readings are meaningful.
double bootClock() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Writes two characters per byte, high half first, so the 32 bytes of a SHA-256 become 64
// characters.
QString hex(const unsigned char* bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    QString text;
    text.reserve(int(length) * 2);
    for (unsigned i = 0; i < length; ++i) {
        text.append(QLatin1Char(digits[bytes[i] >> 4]));
        text.append(QLatin1Char(digits[bytes[i] & 15]));
    }
    return text;
}

}  // namespace

// The instance is created on first use and never deleted, so its destructor does not run at exit.
// A partial file left behind that way is removed by removeLeftovers() at a later download.
AppUpdates& AppUpdates::shared() {
    static AppUpdates* instance = new AppUpdates(Environment{});
    return *instance;
}

AppUpdates::AppUpdates(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    Environment& e = environment_;
    if (!e.settings)
        e.settings =
            std::make_shared<QSettings>(QStringLiteral("Quorvel"), QStringLiteral("Quorvel"));
    if (!e.now) e.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (!e.monotonic) e.monotonic = bootClock;
    if (!e.osVersion) e.osVersion = kernelVersion;
    if (!e.updatesFolder)
        e.updatesFolder = [] {
            return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                   QStringLiteral("/Quorvel/Updates");
        };
    if (!e.reveal) e.reveal = [](const QString& path) { FileManager::reveal(path); };
    pool_.setMaxThreadCount(2);

    status_ = configured() ? QStringLiteral("Ready to check for updates.")
                           : QStringLiteral("The release server is not configured yet.");
    automatic_ = storedBool(e.settings->value(keyAutomatic)).value_or(true);
    autoDownload_ = storedBool(e.settings->value(keyDownload)).value_or(false);
}

// Tasks on the pool use this object and may be reading the partial file, so they must finish
// before the file is removed and the members go away.
AppUpdates::~AppUpdates() {
    if (operation_) operation_->invalidate();
    pool_.waitForDone();
    if (!partial_.isEmpty()) QFile::remove(partial_);
}

// A ".partial" file named by a UUID is only ever a download of this program that was cut short
// (the program ended mid-download); nothing else writes such names into the updates folder.
void AppUpdates::removeLeftovers(const QString& folder) {
    static const QRegularExpression partialName(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.partial")));
    // The wildcard only narrows the listing; the anchored pattern decides. A file called
    // "notes.partial" is listed but kept.
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("*.partial")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names)
        if (partialName.match(name).hasMatch()) QFile::remove(QDir(folder).filePath(name));
}

// Like the setters below, this stores first and then emits, even when the value is unchanged.
// Directly connected slots run before it returns, so the order of setter calls elsewhere is
// visible to them.
void AppUpdates::setStatus(const QString& status) {
    status_ = status;
    emit statusChanged();
}

void AppUpdates::setRelease(const std::optional<AppRelease>& release) {
    release_ = release;
    emit releaseChanged();
}

void AppUpdates::setBusy(bool busy) {
    busy_ = busy;
    emit busyChanged();
}

void AppUpdates::setFraction(double fraction) {
    fraction_ = fraction;
    emit fractionChanged();
}

void AppUpdates::setDownloaded(const QString& path) {
    downloaded_ = path;
    emit downloadedChanged();
}

void AppUpdates::setAutomatic(bool on) {
    if (packaged()) return;
    automatic_ = on;
    environment_.settings->setValue(keyAutomatic, on);
    environment_.settings->sync();
    emit automaticChanged();
}

// This only stores the preference. It is read when a catalog arrives, so a release that is already
// known is not fetched by switching it on.
void AppUpdates::setAutoDownload(bool on) {
    autoDownload_ = on;
    environment_.settings->setValue(keyDownload, on);
    environment_.settings->sync();
    emit autoDownloadChanged();
}

double AppUpdates::nowSeconds() const { return double(environment_.now()) / 1000.0; }

// A value set in this process is still an integer, while one read back from an INI file is text.
// Missing or malformed values count as 0, so "42" gives 42 and "42a" gives 0.
qint64 AppUpdates::storedSequence() const {
    const QVariant value = environment_.settings->value(keySequence);
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
            return value.toLongLong();
        case QMetaType::QString:
            return strictInteger(value.toString()).value_or(0);
        default:
            return 0;
    }
}

void AppUpdates::start() {
    if (timer_ || packaged()) return;
    automaticCheck();
    timer_ = new QTimer(this);
    timer_->setInterval(environment_.pollInterval);
    lastWake_ = environment_.monotonic();
    connect(timer_, &QTimer::timeout, this, &AppUpdates::tick);
    timer_->start();
}

// The schedule wakes every hour of the monotonic clock, which also counts time asleep; the
// poll only looks at that clock, so a late poll never shortens or skips an hour.
void AppUpdates::tick() {
    if (environment_.monotonic() - lastWake_ < wakeSeconds) return;
    // The next hour counts from the actual wake. With a last wake at 1000, a poll at 4599 does
    // nothing, one at 4650 wakes, and the next wake is due from 8250.
    lastWake_ = environment_.monotonic();
    automaticCheck();
}

void AppUpdates::automaticCheck() {
    if (!automatic()) return;
    const QVariant stored = environment_.settings->value(keyChecked);
    bool ok = false;
    double checked = stored.toDouble(&ok);
    if (!ok) checked = 0;
    if (nowSeconds() - checked >= dayInSeconds) check();
}

void AppUpdates::check() {
    const ReleaseConfiguration& configuration = environment_.configuration;
    // These early returns come before the time is stored, so a call that does nothing does not
    // postpone the next automatic check.
    if (!configuration.configured() || busy_) return;
    const std::optional<QUrl> location =
        ReleaseHTTP::trusted(configuration.catalogLocation(), configuration);
    if (!location) return;
    setBusy(true);
    setStatus(QStringLiteral("Checking for updates…"));
    // Stored before the request goes out, so a check cut short by the program ending still counts
    // for the day. checkFailed() replaces this with an earlier time.
    environment_.settings->setValue(keyChecked, nowSeconds());
    environment_.settings->sync();

    cancelRequested_ = false;
    auto* http = new ReleaseHTTP(detail::catalogLimit, {}, configuration, environment_.http, this);
    operation_ = http;
    http->fetchCatalog(*location,
                       [this, http](std::optional<ReleaseError> error, QByteArray envelope) {
                           // The callback belongs to a fetch of this very object, so deletion is
                           // deferred to the event loop.
                           http->deleteLater();
                           if (error)
                               checkFailed(*error);
                           else
                               catalogArrived(envelope);
                       });
}

// Everything that can reject the catalog happens inside the try block, before any setting or
// member changes. A refused catalog therefore leaves the known release and the stored sequence as
// they were.
void AppUpdates::catalogArrived(const QByteArray& envelope) {
    std::optional<AppRelease> best;
    qint64 sequence = 0;
    try {
        const qint64 highest = storedSequence();
        const ReleaseCatalog catalog = ReleaseCatalog::verified(
            envelope, highest, QDateTime::fromMSecsSinceEpoch(environment_.now(), Qt::UTC),
            environment_.configuration);
        sequence = catalog.sequence;
        const std::array<qint64, 3> running = environment_.osVersion();
        for (const AppRelease& candidate : catalog.releases) {
            if (candidate.platform != environment_.platform ||
                candidate.build <= environment_.currentBuild || !compatible(candidate, running))
                continue;
            // The strict comparison keeps the first of two equal builds. If build 40 is running
            // and 41, 43 and 43 are offered, the first 43 wins.
            if (!best || candidate.build > best->build) best = candidate;
        }
        // ASCII digits only and anchored at the very end, so the version is safe inside a file
        // name.
        static const QRegularExpression versionPattern(
            QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+(\\.[0-9]+){1,3}")));
        if (best && !versionPattern.match(best->version).hasMatch())
            throw ReleaseError::invalid(QStringLiteral("Invalid release version."));
    } catch (const ReleaseError& error) {
        checkFailed(error);
        return;
    }
    environment_.settings->setValue(keySequence, sequence);
    environment_.settings->sync();
    // Must come before setRelease(), which overwrites the value compared here. A changed release
    // makes the downloaded path stale, while an unchanged one keeps it and so avoids another
    // automatic download below.
    if (best != release_) setDownloaded({});
    setRelease(best);
    if (best)
        setStatus(QStringLiteral("Version ") + best->version + QStringLiteral(" is available.\n") +
                  best->notes.value_or(QString()));
    else
        setStatus(QStringLiteral("Quorvel is up to date."));
    setBusy(false);
    // Has to follow setBusy(false), because download() goes ahead only when nothing is running.
    if (autoDownload_ && best && downloaded_.isEmpty()) download();
}

void AppUpdates::checkFailed(const ReleaseError& error) {
    // Backdating leaves 86400 - 82800 = 3600 seconds until the daily limit is reached.
    environment_.settings->setValue(keyChecked, nowSeconds() - failureBackdate);
    environment_.settings->sync();
    setBusy(false);
    setStatus(QStringLiteral("Update check failed: ") + error.description() + unaffected);
}

void AppUpdates::cancel() {
    // The flag covers the phases in which a file is being hashed and there is no transfer to stop.
    // Both check() and download() reset it, so an idle call has no later effect.
    cancelRequested_ = true;
    if (operation_) operation_->cancel();
}

void AppUpdates::download() {
    std::optional<ReleaseArtifact> artifact;
    std::optional<QUrl> location;
    QString name;
    if (!busy_ && release_ && release_->artifacts &&
        release_->artifacts->contains(QStringLiteral("zip"))) {
        artifact = release_->artifacts->value(QStringLiteral("zip"));
        location = ReleaseHTTP::trusted(artifact->url, environment_.configuration);
        name = archiveName(*release_, *artifact);
    }
    // All preconditions meet here, including those that left artifact or location unset above. The
    // size must lie between 1 and 2000000000 bytes, and an empty name means archiveName() refused
    // it.
    if (!artifact || !location || artifact->size < 1 || artifact->size > largestArchive ||
        !lowercaseDigest(artifact->sha256) || name.isEmpty()) {
        setStatus(QStringLiteral("A verified Linux download is not published yet."));
        return;
    }
    setBusy(true);
    setFraction(0);
    setStatus(QStringLiteral("Downloading update…"));
    cancelRequested_ = false;

    // The callbacks below run after this function has returned, so they capture copies of these
    // values instead of references.
    const AppRelease release = *release_;
    const QString folder = environment_.updatesFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        downloadFailed(ReleaseError(ReleaseError::Kind::file,
                                    QStringLiteral("The updates folder cannot be created.")),
                       {});
        return;
    }
    // Done before this download creates its own partial file, which would match the same pattern.
    removeLeftovers(folder);
    const QString destination = QDir(folder).filePath(name);
    const ReleaseArtifact wanted = *artifact;
    const QUrl url = *location;
    // An archive from an earlier run may already be in place, so the destination is hashed first
    // and the transfer is skipped if it matches.
    offThread(
        [destination, wanted] {
            Outcome outcome;
            try {
                // A missing or unreadable file is an ordinary case here. The exception is dropped,
                // the outcome stays unverified and the download proceeds.
                outcome.verified = verifiedFile(destination, wanted);
            } catch (const ReleaseError&) {
            }
            return outcome;
        },
        [this, release, wanted, url, folder, destination](Outcome present) {
            if (present.verified) {
                setDownloaded(destination);
                setStatus(
                    QStringLiteral("Verified update is ready. Save and close before installing."));
                setBusy(false);
                return;
            }
            // A cancel during hashing shows up only in this flag. A file that already verified
            // takes precedence over it.
            if (cancelRequested_) {
                downloadFailed(ReleaseError::cancelled(), {});
                return;
            }
            // The partial file sits beside its destination, so the later rename stays in one
            // folder. Its name has the form removeLeftovers() recognises.
            const QString partial = QDir(folder).filePath(
                QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".partial"));
            // Remembered so that the destructor can delete the file if the controller goes away
            // mid-download.
            partial_ = partial;
            auto progress = [this](double value) {
                // Progress is posted to the event loop, so fractionChanged is emitted on this
                // object's thread whichever thread reports the value.
                QMetaObject::invokeMethod(
                    this, [this, value] { setFraction(value); }, Qt::QueuedConnection);
            };
            auto* http = new ReleaseHTTP(wanted.size, progress, environment_.configuration,
                                         environment_.http, this);
            operation_ = http;
            http->fetchArchive(url, partial, [=, this](std::optional<ReleaseError> error) {
                http->deleteLater();
                if (error)
                    downloadFailed(*error, partial);
                else
                    archiveArrived(release, wanted, destination, partial);
            });
        });
}

void AppUpdates::archiveArrived(const AppRelease& release, const ReleaseArtifact& artifact,
                                const QString& destination, const QString& partial) {
    Q_UNUSED(release);
    // The bytes are verified while they still carry the partial name, so an unverified file never
    // takes the destination's place.
    offThread(
        [partial, artifact] {
            Outcome outcome;
            try {
                outcome.verified = verifiedFile(partial, artifact);
            } catch (const ReleaseError& error) {
                outcome.error = error;
            }
            return outcome;
        },
        [this, destination, partial](Outcome outcome) {
            if (outcome.error) return downloadFailed(*outcome.error, partial);
            if (!outcome.verified)
                return downloadFailed(ReleaseError::invalid(QStringLiteral(
                                          "Download verification failed. File discarded.")),
                                      partial);
            if (cancelRequested_) return downloadFailed(ReleaseError::cancelled(), partial);
            // QFile::rename does not overwrite, so an old file has to go first. exists() follows
            // links and is false for a dangling one, hence the separate link test; remove()
            // deletes the link, not its target.
            if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink())
                QFile::remove(destination);
            QFile file(partial);
            if (!file.rename(destination))
                return downloadFailed(
                    ReleaseError(ReleaseError::Kind::file,
                                 QStringLiteral("The verified update cannot be stored: ") +
                                     file.errorString() + u'.'),
                    partial);
            partial_.clear();
            setDownloaded(destination);
            setStatus(QStringLiteral(
                "Verified update is ready. Save and close your mosaic before replacing the app."));
            setBusy(false);
        });
}

// Common end of every failed or cancelled download. An empty path means no file was created yet.
// release_ is kept, so the user can try again.
void AppUpdates::downloadFailed(const ReleaseError& error, const QString& partial) {
    if (!partial.isEmpty()) QFile::remove(partial);
    partial_.clear();
    setStatus(QStringLiteral("Download failed: ") + error.description() + unaffected);
    setBusy(false);
}

void AppUpdates::reveal() {
    bool valid = false;
    if (!downloaded_.isEmpty() && release_ && release_->artifacts &&
        release_->artifacts->contains(QStringLiteral("zip"))) {
        try {
            // The file may have changed since it was downloaded, so it is hashed again before
            // being shown. This runs on the calling thread and blocks it for the duration. A
            // thrown error counts as invalid.
            valid = verifiedFile(downloaded_, release_->artifacts->value(QStringLiteral("zip")));
        } catch (const ReleaseError&) {
        }
    }
    if (valid) {
        environment_.reveal(downloaded_);
        return;
    }
    setStatus(QStringLiteral("Download changed or was removed. Download again."));
    setDownloaded({});
}

// The first function runs on a pool thread and must not touch members; the second runs later on
// this object's thread and may.
void AppUpdates::offThread(std::function<Outcome()> test, std::function<void(Outcome)> then) {
    // The destructor waits for the pool, so `this` outlives every task; a result posted to a
    // destroyed controller is dropped with its event queue.
    pool_.start([this, test = std::move(test), then = std::move(then)]() mutable {
        const Outcome outcome = test();
        QMetaObject::invokeMethod(
            this, [outcome, then = std::move(then)] { then(outcome); }, Qt::QueuedConnection);
    });
}

// Returns false when the content differs and throws when the file cannot be examined at all, so
// callers can tell the two apart.
bool AppUpdates::verifiedFile(const QString& path, const ReleaseArtifact& artifact) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        throw ReleaseError(ReleaseError::Kind::file, QStringLiteral("The file does not exist."));
    // Comparing sizes first spares reading a large file that cannot match.
    if (info.size() != artifact.size) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ReleaseError(ReleaseError::Kind::file, file.errorString());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        throw ReleaseError(ReleaseError::Kind::crypto, QStringLiteral("SHA-256 is not available."));
    }
    QByteArray chunk(hashChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), hashChunk);
        if (read < 0) {
            // The context is a raw pointer, so each exit after its creation has to free it.
            EVP_MD_CTX_free(context);
            throw ReleaseError(ReleaseError::Kind::file, file.errorString());
        }
        if (read == 0) break;
        EVP_DigestUpdate(context, chunk.constData(), size_t(read));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    return hex(digest, length) == artifact.sha256;
}

// Missing parts count as 0 and the arrays compare from left to right. A minimum of "5.10" becomes
// {5, 10, 0}, which {5, 4, 0} fails and {6, 1, 0} meets.
bool AppUpdates::compatible(const AppRelease& release, const std::array<qint64, 3>& running) {
    const QString minimum = release.minimumOS.value_or(QStringLiteral("3.2"));
    const QStringList pieces = minimum.split(u'.', Qt::SkipEmptyParts);
    QList<qint64> numbers;
    for (const QString& piece : pieces)
        if (const auto number = strictInteger(piece)) numbers.append(*number);
    // Fewer numbers than pieces means a piece was not a number, as in "5.x". That, more than three
    // parts or an empty text rules the release out, whereas an absent minimum uses the default.
    if (numbers.isEmpty() || numbers.size() > 3 || numbers.size() < pieces.size()) return false;
    const std::array<qint64, 3> needed{numbers[0], numbers.value(1, 0), numbers.value(2, 0)};
    return running >= needed;
}

// Part of the digest goes into the name, so two different archives of the same version get
// separate files. An empty result makes download() refuse.
QString AppUpdates::archiveName(const AppRelease& release, const ReleaseArtifact& artifact) {
    const QString name = QStringLiteral("Quorvel-") + release.version + u'-' +
                         artifact.sha256.left(16) + QStringLiteral(".zip");
    // The name must stay one plain file inside the updates folder.
    if (release.version.isEmpty() || artifact.sha256.size() < 16 || name.contains(u'/') ||
        name.contains(u'\\') || name.contains(QChar(0)) || name.startsWith(u'.'))
        return {};
    return name;
}

// Fixed when the program is compiled; catalogArrived() needs an exact match between a release's
// platform and the configured one.
QString AppUpdates::platformTag() {
#if defined(Q_PROCESSOR_ARM_64)
    return QStringLiteral("linux-arm64");
#else
    return QStringLiteral("linux-x86_64");
#endif
}

// Unreadable text gives build 0, against which any positive catalog build counts as newer.
qint64 AppUpdates::parseBuild(const QString& text) { return strictInteger(text).value_or(0); }

// The macro must expand to a string literal, as QStringLiteral accepts nothing else.
qint64 AppUpdates::buildNumber() { return parseBuild(QStringLiteral(QUORVEL_BUILD_VALUE)); }

bool AppUpdates::packagedBuild() { return QUORVEL_PACKAGED_VALUE; }

}  // namespace quorvel

// The update controller against a loopback HTTPS server, with injected clocks, kernel version,
// preferences, data folder and file-manager reveal.

#include <iterator>
#include <memory>
#include <optional>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSettings>

#include "TestSupport.h"
#include "support/QtTrace.h"
#include "updates/AppUpdates.h"

namespace quorvel {
namespace {

using test::Response;

// Ends each failure status the tests expect. It starts with a space because it is appended
// directly to the sentence before it.
const QString unaffected = QStringLiteral(" Your mosaic is unaffected.");

class AppUpdatesTest : public QObject {
    Q_OBJECT

  private slots:
    void compatibility();
    void buildNumber();
    void verifiedFile();
    void controller_data();
    void controller();
};

// Compares a release's minimum with the running version 6.1.4, number by number from the left:
// 5.99.99 passes because 5 < 6, and 6.1.5 fails on the last number. Empty parts are skipped, so
// ".6..1." reads as 6.1, but a text with no number at all is refused, as are four numbers, a
// letter or a space. A sign is accepted: "+6.-1" is 6 and then -1, which is below 1.
void AppUpdatesTest::compatibility() {
    const std::array<qint64, 3> running{6, 1, 4};
    const struct {
        std::optional<const char*> minimum;
        bool compatible;
    } cases[] = {
        {std::nullopt, true},  // absent means 3.2
        {"6", true},          {"6.1", true},      {"6.1.4", true},   {"6.1.5", false},
        {"6.2", false},       {"7.0", false},     {"5.99.99", true}, {".6..1.", true},
        {"6.a", false},       {"6.1.0.0", false}, {"", false},       {"...", false},
        {"+6.-1", true},      {"6 .1", false},
    };
    for (const auto& c : cases) {
        AppRelease release;
        // For the first row the field keeps its default value, which stands for a release that
        // names no minimum.
        if (c.minimum) release.minimumOS = QString::fromUtf8(*c.minimum);
        const testing::Trace trace(c.minimum.value_or("(absent)"));
        QCOMPARE(AppUpdates::compatible(release, running), c.compatible);
    }
}

// A build is a whole signed 64-bit decimal number; text that is not entirely one yields 0 instead
// of an error. The largest value, 9223372036854775807, still parses, and one more overflows to 0.
// The smallest is taken from numeric_limits because its digits without the sign do not fit a
// qint64 literal.
void AppUpdatesTest::buildNumber() {
    const struct {
        const char* text;
        qint64 value;
    } cases[] = {{"42", 42},
                 {"+42", 42},
                 {"-3", -3},
                 {"", 0},
                 {"+", 0},
                 {"4a", 0},
                 {" 4", 0},
                 {"4.0", 0},
                 {"9223372036854775807", 9223372036854775807},
                 {"9223372036854775808", 0},
                 {"-9223372036854775808", std::numeric_limits<qint64>::min()}};
    for (const auto& c : cases) {
        const testing::Trace trace(c.text);
        QCOMPARE(AppUpdates::parseBuild(QString::fromUtf8(c.text)), c.value);
    }
}

// Starts from an artifact that matches the file and spoils one property at a time, so each refusal
// can only come from that property.
void AppUpdatesTest::verifiedFile() {
    testing::TempFolder temp;
    const QByteArray content("archive bytes");
    QFile file(testing::qtPath(temp / "a.zip"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing flushes the bytes to disk; the check opens the file again by its name.
    file.close();
    const ReleaseArtifact right{QStringLiteral("https://x/quorvel/a.zip"), test::sha256Hex(content),
                                content.size()};
    QVERIFY(AppUpdates::verifiedFile(file.fileName(), right));
    ReleaseArtifact wrong = right;
    // Picks a digit that differs from the current one, whichever that is, so the digest is wrong
    // but still well formed.
    wrong.sha256[0] = wrong.sha256[0] == u'0' ? u'1' : u'0';
    QVERIFY(!(AppUpdates::verifiedFile(file.fileName(), wrong)));
    wrong = right;
    // The same digest in capitals does not match: the comparison is case-sensitive.
    wrong.sha256 = wrong.sha256.toUpper();
    QVERIFY(!(AppUpdates::verifiedFile(file.fileName(), wrong)));
    wrong = right;
    // The file has 13 bytes and the artifact now claims 14; the right digest does not make up for
    // the wrong size.
    wrong.size += 1;
    QVERIFY(!(AppUpdates::verifiedFile(file.fileName(), wrong)));
    // A file that cannot be read is an exception and not a false result, so callers have to handle
    // both outcomes.
    QVERIFY_THROWS_EXCEPTION(
        ReleaseError, AppUpdates::verifiedFile(testing::qtPath(temp / "missing.zip"), right));
}

/// Fresh for every scenario (the rows of the test function that runs them).
class AppUpdatesController : public test::ReleaseServer {
  public:
    void constructionAndPreferences();
    void everyAssignmentNotifies();
    void preferencesReadBackFromTheFile();
    void scheduleAfterSuccessAndFailure();
    void packagedBuildNeverChecksOnItsOwn();
    void releaseChoiceAndVersionPattern();
    void sequenceIsAFloorAndReleaseSurvivesFailures();
    void downloadVerifyRevealAndKeep();
    void downloadPreconditions();
    void failedDownloadsLeaveNoFile();
    void cancellation();

    AppUpdatesController() : ReleaseServer(QByteArray(300000, 'q')) {
        // Lies inside the temporary folder, so it goes away with the fixture. This line only sets
        // the path and does not make the folder.
        updatesFolder = testing::qtPath(temp / "data/Quorvel/Updates");
    }

    // Takes the server's environment and replaces the monotonic clock, the polling interval and
    // the kernel version. The functions capture this fixture and read its fields on every call, so
    // a test can change `monotonic` or `os` while a controller runs, and each controller must be
    // gone before the fixture is.
    AppUpdates::Environment environment() {
        AppUpdates::Environment e = ReleaseServer::environment();
        e.monotonic = [this] {
            ++monotonicReads;
            return monotonic;
        };
        e.pollInterval = 2;
        e.osVersion = [this] { return os; };
        return e;
    }

    // Each call gives a new controller over the fixture's current settings, so calling it again
    // after dropping the first one plays a restart of the program.
    std::unique_ptr<AppUpdates> make() { return std::make_unique<AppUpdates>(environment()); }

    void resetSettings() {
        // The old object is let go before its file is deleted; otherwise it could write its
        // pending values back into a new file.
        settings.reset();
        QFile::remove(testing::qtPath(temp / "settings.ini"));
        settings = std::make_shared<QSettings>(testing::qtPath(temp / "settings.ini"),
                                               QSettings::IniFormat);
    }

    // Checks and downloads go on after the call that started them returns, so tests wait here
    // before they compare the final status.
    static void waitIdle(AppUpdates& updates) {
        QVERIFY(test::waitUntil([&] { return !updates.busy(); }));
    }

    // Hidden and system files are included so that a leftover of any kind shows up. Folders are
    // not listed.
    QStringList folderEntries() const {
        return QDir(updatesFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    // The stored time is in seconds, while `nowMs` counts milliseconds; comparisons divide by
    // 1000. A missing value reads as 0.
    double checked() const { return settings->value(QStringLiteral("updates.checked")).toDouble(); }

    // In seconds, and independent of `nowMs`: this clock decides when the schedule wakes up, the
    // other whether a check is due.
    double monotonic = 5000;
    // Counts the controller's reads of the clock above, which is how the schedule test notices
    // that a poll has taken place.
    int monotonicReads = 0;
    // The running kernel for the release tests: a minimum of 6 is met by 6.1.0, one of 7.0 is not.
    std::array<qint64, 3> os{6, 1, 0};
};

void AppUpdatesController::constructionAndPreferences() {
    AppUpdates::Environment unconfigured = environment();
    // An empty base address is what makes a controller count as not configured.
    unconfigured.configuration.base.clear();
    AppUpdates idle(unconfigured);
    QCOMPARE(idle.status(), QStringLiteral("The release server is not configured yet."));
    QVERIFY(!(idle.configured()));
    // Without a configuration a check ends at once: it neither turns busy nor changes the status,
    // and the server sees no request.
    idle.check();
    QVERIFY(!(idle.busy()));
    QCOMPARE(idle.status(), QStringLiteral("The release server is not configured yet."));
    QVERIFY(server.requests().isEmpty());

    auto updates = make();
    QCOMPARE(updates->status(), QStringLiteral("Ready to check for updates."));
    QVERIFY(updates->automatic());
    QVERIFY(!(updates->autoDownload()));
    int automaticSignals = 0;
    QObject::connect(updates.get(), &AppUpdates::automaticChanged, [&] { ++automaticSignals; });
    updates->setAutomatic(true);
    updates->setAutomatic(true);  // an unchanged value still notifies
    updates->setAutomatic(false);
    updates->setAutoDownload(true);
    // Two assignments of true, the value it already had, and one of false: three signals.
    QCOMPARE(automaticSignals, 3);
    // The stored values are now the opposite of both defaults, so the next controller can only get
    // them from the settings.
    updates.reset();

    // A new controller reads what was stored; a stored value that is not a Bool counts as absent.
    updates = make();
    QVERIFY(!(updates->automatic()));
    QVERIFY(updates->autoDownload());
    // Neither the text "maybe" nor the number 3 counts as a boolean, so both preferences fall back
    // to their defaults, on for checking and off for downloading.
    settings->setValue(QStringLiteral("updates.automatic"), QStringLiteral("maybe"));
    settings->setValue(QStringLiteral("updates.download"), 3);
    updates = make();
    QVERIFY(updates->automatic());
    QVERIFY(!(updates->autoDownload()));
}

// Views redraw on every assignment, also one that leaves the value as it was.
void AppUpdatesController::everyAssignmentNotifies() {
    publish({});
    auto updates = make();
    // A signal that never fires leaves no key here, so the comparison at the end also catches a
    // missing notification.
    QMap<QString, int> notified;
    QObject::connect(updates.get(), &AppUpdates::statusChanged, [&] { ++notified["status"]; });
    QObject::connect(updates.get(), &AppUpdates::releaseChanged, [&] { ++notified["release"]; });
    QObject::connect(updates.get(), &AppUpdates::busyChanged, [&] { ++notified["busy"]; });
    QObject::connect(updates.get(), &AppUpdates::downloadedChanged,
                     [&] { ++notified["downloaded"]; });
    for (int round = 0; round < 2; ++round) {
        updates->check();
        waitIdle(*updates);
        QCOMPARE(updates->status(), QStringLiteral("Quorvel is up to date."));
    }
    updates->reveal();  // nothing downloaded: the status and an empty `downloaded` are assigned
    // Each of the two checks assigns the status twice (checking, then the result), the release
    // once and busy twice (on and off). The reveal adds one status and one downloaded path: 2 × 2
    // + 1 = 5 statuses in all.
    const QMap<QString, int> expected{
        {"status", 5}, {"release", 2}, {"busy", 4}, {"downloaded", 1}};
    QCOMPARE(notified, expected);
}

// After a restart the preferences come back from the settings file, where every value is text.
void AppUpdatesController::preferencesReadBackFromTheFile() {
    publish({release(QStringLiteral("1.3.0"), 120)}, 7);
    {
        // The inner scope destroys this controller before the settings are synced and copied, as
        // quitting the program would.
        auto updates = make();
        updates->setAutomatic(false);
        updates->check();
        waitIdle(*updates);
        QVERIFY(updates->hasRelease());
        // Switched on only after the check has finished, since a check with this preference set
        // goes on to download the release.
        updates->setAutoDownload(true);
    }
    // Qt keeps a parsed settings file cached per path inside one process, so a copy under a new
    // name is what a restarted program reads.
    settings->sync();
    QVERIFY(QFile::copy(testing::qtPath(temp / "settings.ini"),
                        testing::qtPath(temp / "restarted.ini")));
    settings =
        std::make_shared<QSettings>(testing::qtPath(temp / "restarted.ini"), QSettings::IniFormat);
    // Proves that the copy was really parsed from the file: a value still held in memory would
    // have kept its boolean type.
    QCOMPARE(settings->value(QStringLiteral("updates.automatic")).typeId(), QMetaType::QString);
    auto updates = make();
    QVERIFY(!(updates->automatic()));
    QVERIFY(updates->autoDownload());

    // The stored check time: not due yet, so starting the schedule checks nothing.
    updates->setAutoDownload(false);
    // Automatic checking has to be on here, or the schedule would stay quiet whatever the stored
    // check time is.
    updates->setAutomatic(true);
    const qsizetype requests = catalogRequests();
    updates->start();
    QVERIFY(!(updates->busy()));
    QCOMPARE(catalogRequests(), requests);

    // The stored sequence is still the floor.
    publish({}, 6);
    // Sequence 6 is below the 7 stored before the restart, so the catalog is refused although this
    // controller has not seen a newer one itself.
    updates->check();
    waitIdle(*updates);
    QCOMPARE(updates->status(),
             QStringLiteral("Update check failed: Update catalog expired, outdated or "
                            "unsupported. Check your device clock.") +
                 unaffected);
}

// Drives the schedule through the two injected clocks without waiting for real time. A check needs
// both a wake-up, 3,600 monotonic seconds after the last one, and a due time on the wall clock,
// 86,400 seconds after a success or 3,600 after a failure.
void AppUpdatesController::scheduleAfterSuccessAndFailure() {
    publish({});
    settings->setValue(QStringLiteral("updates.automatic"), false);
    {
        auto off = make();
        off->start();
        QVERIFY(!(off->busy()));
        QCOMPARE(catalogRequests(), 0);
    }
    // With the key gone the preference is back at its default, which is on.
    settings->remove(QStringLiteral("updates.automatic"));
    auto updates = make();
    // Gains one entry, the wall clock at that moment, whenever a check begins; its size is
    // therefore the number of checks so far.
    QStringList checks;
    QObject::connect(updates.get(), &AppUpdates::statusChanged, [&] {
        if (updates->status() == QStringLiteral("Checking for updates…"))
            checks.append(QString::number(nowMs));
    });
    // First launch: nothing stored, so the first automatic check runs at once.
    updates->start();
    QVERIFY(updates->busy());
    waitIdle(*updates);
    QCOMPARE(updates->status(), QStringLiteral("Quorvel is up to date."));
    QCOMPARE(checked(), double(nowMs) / 1000);
    updates->start();  // a second start changes nothing
    QVERIFY(!(updates->busy()));

    // Every poll reads the monotonic clock first and finishes its wake-up before returning, so
    // one more read means one whole poll has seen the clock as it is now.
    auto poll = [&] {
        const int reads = monotonicReads;
        QVERIFY(test::waitUntil([&] { return monotonicReads > reads; }));
        waitIdle(*updates);
    };
    // Moves the wall clock by the given seconds and the monotonic clock by a full hour, so a
    // wake-up is certain and only the wall clock decides whether a check runs.
    auto wake = [&](qint64 advanceSeconds) {
        nowMs += advanceSeconds * 1000;
        monotonic += 3600;
        poll();
    };
    // Due 86,400 seconds after the successful check, looked at on hourly wake-ups only.
    wake(86399);
    QCOMPARE(checks.size(), 1);
    // The wall clock now stands exactly 86,400 seconds after the first check, but the monotonic
    // clock has not moved since the last wake-up.
    nowMs += 1000;
    poll();  // due now, but no wake-up yet
    QCOMPARE(checks.size(), 1);
    monotonic += 3599;
    poll();
    QCOMPARE(checks.size(), 1);
    // Completes the hour, 3,599 + 1 seconds, and the check that was already due runs.
    monotonic += 1;
    poll();
    QCOMPARE(checks.size(), 2);

    // A failed check is due again 3,600 seconds later.
    catalogResponse = Response{500, {}, "down"};
    wake(86400);
    QCOMPARE(checks.size(), 3);
    QCOMPARE(updates->status(),
             QStringLiteral("Update check failed: Release server unavailable.") + unaffected);
    // A failure stores a time 82,800 seconds in the past. As a check is due 86,400 seconds after
    // the stored time, 86,400 − 82,800 = 3,600 seconds remain.
    QCOMPARE(checked(), double(nowMs) / 1000 - 82800);
    // 82,800 + 3,599 = 86,399, one second short of due; the next wake-up adds the missing second.
    wake(3599);
    QCOMPARE(checks.size(), 3);
    wake(1);
    QCOMPARE(checks.size(), 4);
}

void AppUpdatesController::packagedBuildNeverChecksOnItsOwn() {
    publish({});
    // Due, and switched on in the preferences: a packaged build still does not check.
    settings->setValue(QStringLiteral("updates.automatic"), true);
    AppUpdates::Environment e = environment();
    e.packaged = true;
    AppUpdates updates(e);
    QVERIFY(updates.packaged());
    QVERIFY(!updates.automatic());
    updates.start();
    updates.automaticCheck();
    monotonic += 3600 * 48;
    QTest::qWait(50);  // polls, had there been a schedule
    QCOMPARE(catalogRequests(), 0);
    QVERIFY(!updates.busy());
    updates.setAutomatic(true);
    QVERIFY(!updates.automatic());
    QCOMPARE(settings->value(QStringLiteral("updates.automatic")).toBool(), true);
    // A check by hand is the user's own.
    updates.check();
    waitIdle(updates);
    QCOMPARE(catalogRequests(), 1);
    QCOMPARE(updates.status(), QStringLiteral("Quorvel is up to date."));
}

// Each row publishes a catalog to a controller with empty settings and compares the status after
// one check. The running build is 100, so only builds above it are offers. The highest suitable
// build wins, and between equal builds the earlier entry does, even if the later one has a higher
// version.
void AppUpdatesController::releaseChoiceAndVersionPattern() {
    // The defaults describe a release that suits this machine, so a row spells out only what it is
    // about.
    struct Entry {
        const char* version;
        qint64 build;
        const char* platform = "linux-x86_64";
        std::optional<const char*> minimum = std::nullopt;
        bool notes = true;
    };
    // An accepted version has two to four numbers, so "1" and "1.2.3.4.5" both fail the check. The
    // pattern is applied to the chosen release only: "bad" at build 99 is passed over before its
    // version matters. A release whose kernel minimum is too high or unreadable is skipped in the
    // same way, without an error.
    const struct {
        const char* name;
        QList<Entry> releases;
        QString status;  // the status after the check
    } cases[] = {
        {"highest build, first of equals",
         {{"1.2.0", 110}, {"1.3.0", 120}, {"1.3.1", 120}, {"1.1.0", 105}},
         QStringLiteral("Version 1.3.0 is available.\nFixes.")},
        {"same build is not newer", {{"1.0.0", 100}}, QStringLiteral("Quorvel is up to date.")},
        {"no releases", {}, QStringLiteral("Quorvel is up to date.")},
        {"other platform",
         {{"2.0.0", 200, "linux-riscv64"}},
         QStringLiteral("Quorvel is up to date.")},
        {"notes absent",
         {{"1.4", 101, "linux-x86_64", std::nullopt, false}},
         QStringLiteral("Version 1.4 is available.\n")},
        {"kernel too old",
         {{"2.0.0", 200, "linux-x86_64", "7.0"}, {"1.5.0", 150, "linux-x86_64", "6"}},
         QStringLiteral("Version 1.5.0 is available.\nFixes.")},
        {"unparseable minimum",
         {{"2.0.0", 200, "linux-x86_64", "6.a"}},
         QStringLiteral("Quorvel is up to date.")},
        {"four-number minimum",
         {{"2.0.0", 200, "linux-x86_64", "1.2.3.4"}},
         QStringLiteral("Quorvel is up to date.")},
        {"four-part version",
         {{"1.2.3.4", 101}},
         QStringLiteral("Version 1.2.3.4 is available.\nFixes.")},
        {"five-part version",
         {{"1.2.3.4.5", 101}},
         QStringLiteral("Update check failed: Invalid release version.") + unaffected},
        {"leading letter",
         {{"v1.2", 101}},
         QStringLiteral("Update check failed: Invalid release version.") + unaffected},
        {"single number",
         {{"1", 101}},
         QStringLiteral("Update check failed: Invalid release version.") + unaffected},
        {"trailing line break",
         {{"1.2\n", 101}},
         QStringLiteral("Update check failed: Invalid release version.") + unaffected},
        {"path in version",
         {{"1.2/../../x", 101}},
         QStringLiteral("Update check failed: Invalid release version.") + unaffected},
        {"invalid version of a skipped release",
         {{"bad", 99}, {"1.2", 101}},
         QStringLiteral("Version 1.2 is available.\nFixes.")},
    };
    for (const auto& c : cases) {
        const testing::Trace trace(c.name);
        // Every row publishes sequence 9 and then asks whether it was stored, so nothing may
        // remain from the row before.
        resetSettings();
        QJsonArray releases;
        for (const Entry& entry : c.releases) {
            QJsonObject r = release(QString::fromUtf8(entry.version), entry.build);
            r["platform"] = QString::fromUtf8(entry.platform);
            if (entry.minimum) r["minimum_os"] = QString::fromUtf8(*entry.minimum);
            // Without notes the status still ends in the line break that would have preceded them.
            if (!entry.notes) r.remove("notes");
            releases.append(r);
        }
        publish(releases, 9);
        auto updates = make();
        updates->check();
        waitIdle(*updates);
        QCOMPARE(updates->status(), c.status);
        const bool failed = c.status.startsWith(QStringLiteral("Update check failed"));
        // The sequence is stored only when the whole check succeeds; a catalog refused for its
        // version leaves no floor behind.
        QCOMPARE(settings->contains(QStringLiteral("updates.sequence")), !failed);
        QCOMPARE(updates->hasRelease(), c.status.startsWith(QStringLiteral("Version")));
    }
}

// The highest accepted sequence is a floor: after 7, a catalog numbered 6 is refused. The refusal
// changes neither the stored number nor the release already on offer, so an old catalog cannot
// withdraw an update.
void AppUpdatesController::sequenceIsAFloorAndReleaseSurvivesFailures() {
    publish({release(QStringLiteral("1.3.0"), 120)}, 7);
    auto updates = make();
    updates->check();
    waitIdle(*updates);
    QVERIFY(updates->hasRelease());
    QCOMPARE(settings->value(QStringLiteral("updates.sequence")).toLongLong(), 7);

    publish({}, 6);  // an older catalog that would withdraw the release
    updates->check();
    waitIdle(*updates);
    QCOMPARE(updates->status(),
             QStringLiteral("Update check failed: Update catalog expired, outdated or "
                            "unsupported. Check your device clock.") +
                 unaffected);
    QCOMPARE(settings->value(QStringLiteral("updates.sequence")).toLongLong(), 7);
    QVERIFY(updates->hasRelease());
}

// Follows one archive through its life: downloaded, kept over a repeated check, revealed, damaged,
// deleted, and finally dropped when the catalog offers something else.
void AppUpdatesController::downloadVerifyRevealAndKeep() {
    publish({release(QStringLiteral("1.3.0"), 120)});
    auto updates = make();
    updates->check();
    waitIdle(*updates);
    QVERIFY(updates->hasRelease());

    updates->download();
    // Busy, status and fraction are all set before download() returns, so a view shows the new
    // state at once.
    QVERIFY(updates->busy());
    QCOMPARE(updates->status(), QStringLiteral("Downloading update…"));
    QCOMPARE(updates->fraction(), 0.0);
    waitIdle(*updates);
    QCOMPARE(updates->status(),
             QStringLiteral(
                 "Verified update is ready. Save and close your mosaic before replacing the app."));
    // The file name joins the version and the first 16 hex digits of the archive's digest, so two
    // different archives of one version get different names.
    const QString expected = updatesFolder + QStringLiteral("/Quorvel-1.3.0-") +
                             test::sha256Hex(archive).left(16) + QStringLiteral(".zip");
    QCOMPARE(updates->downloaded(), expected);
    // Comparing the whole listing also shows that no partial file is left beside the finished one.
    QCOMPARE(folderEntries(), QStringList{QFileInfo(expected).fileName()});
    QFile stored(expected);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), archive);
    stored.close();
    // The fraction may reach its end value a little after the controller turns idle. The result is
    // not checked here because the comparison below reports a failure with the actual value.
    test::waitUntil([&] { return updates->fraction() == 1.0; });
    QCOMPARE(updates->fraction(), 1.0);

    // The same release offered again keeps the archive; downloading it again needs no request.
    updates->check();
    waitIdle(*updates);
    QCOMPARE(updates->downloaded(), expected);
    const qsizetype requests = archiveRequests();
    updates->download();
    waitIdle(*updates);
    // The wording differs from the one after a real transfer, which tells that the stored file was
    // verified and reused.
    QCOMPARE(updates->status(),
             QStringLiteral("Verified update is ready. Save and close before installing."));
    QCOMPARE(archiveRequests(), requests);

    updates->reveal();
    QCOMPARE(revealed, QStringList{expected});

    // Edited, then removed: reveal verifies again and forgets the archive.
    for (const bool remove : {false, true}) {
        const testing::Trace trace(remove ? "removed" : "edited");
        // In the first round the intact file is reused. In the second the edited one has been
        // forgotten, so the archive is fetched again under the same name.
        updates->download();
        waitIdle(*updates);
        QCOMPARE(updates->downloaded(), expected);
        if (remove) {
            QFile::remove(expected);
        } else {
            // ReadWrite does not truncate. Overwriting the byte at offset 10 leaves the size
            // right, so only the digest can give the change away.
            QVERIFY(stored.open(QIODevice::ReadWrite));
            stored.seek(10);
            stored.write("!");
            stored.close();
        }
        updates->reveal();
        QCOMPARE(updates->status(),
                 QStringLiteral("Download changed or was removed. Download again."));
        QVERIFY(updates->downloaded().isEmpty());
        // Still the one entry from the successful reveal: a file that fails verification is not
        // shown in the file manager.
        QCOMPARE(revealed.size(), 1);
    }

    // A different release clears the downloaded archive.
    updates->download();
    waitIdle(*updates);
    QVERIFY(!(updates->downloaded().isEmpty()));
    QJsonObject changed = release(QStringLiteral("1.3.0"), 120);
    // Version, build and archive stay the same. Different notes alone make it another release, and
    // that drops the path of the finished download.
    changed["notes"] = "Fixes and more.";
    publish({changed});
    updates->check();
    waitIdle(*updates);
    QVERIFY(updates->downloaded().isEmpty());
}

// Returns a copy, so an edited zip entry has to be put back into its release. A missing level
// gives an empty object.
QJsonObject zipOf(const QJsonObject& release) {
    return release.value("artifacts").toObject().value("zip").toObject();
}

// Each row spoils the zip entry of an otherwise good release. The check still offers that release;
// the artifact is examined only when a download is asked for, and is then refused before any
// request goes out.
void AppUpdatesController::downloadPreconditions() {
    const QString notPublished = QStringLiteral("A verified Linux download is not published yet.");
    const struct {
        const char* name;
        std::function<void(QJsonObject&)> edit;
    } cases[] = {
        {"no artifacts", [](QJsonObject& r) { r.remove("artifacts"); }},
        {"no zip",
         [](QJsonObject& r) {
             // The entry itself is unchanged, but it stands under another key, where the download
             // does not look for it.
             r["artifacts"] = QJsonObject{{"deb", zipOf(r)}};
         }},
        {"capital digest",
         [](QJsonObject& r) {
             QJsonObject zip = zipOf(r);
             zip["sha256"] = zip["sha256"].toString().toUpper();
             r["artifacts"] = QJsonObject{{"zip", zip}};
         }},
        {"size zero",
         [](QJsonObject& r) {
             QJsonObject zip = zipOf(r);
             zip["size"] = 0;
             r["artifacts"] = QJsonObject{{"zip", zip}};
         }},
        {"size over 2 GB",
         [](QJsonObject& r) {
             QJsonObject zip = zipOf(r);
             // One byte above 2,000,000,000; the gigabytes here are decimal.
             zip["size"] = 2000000001;
             r["artifacts"] = QJsonObject{{"zip", zip}};
         }},
        {"untrusted location",
         [this](QJsonObject& r) {
             QJsonObject zip = zipOf(r);
             zip["url"] =
                 "https://localhost:" + QString::number(server.port()) + "/quorvel/files/a.zip";
             r["artifacts"] = QJsonObject{{"zip", zip}};
         }},
    };
    for (const auto& c : cases) {
        const testing::Trace trace(c.name);
        QJsonObject r = release(QStringLiteral("1.3.0"), 120);
        c.edit(r);
        publish({r});
        auto updates = make();
        updates->check();
        waitIdle(*updates);
        QVERIFY(updates->hasRelease());
        updates->download();
        // Tested without waiting: the refusal comes inside the call, and no work is started.
        QVERIFY(!(updates->busy()));
        QCOMPARE(updates->status(), notPublished);

        // The same precondition ends an automatic download after the check.
        updates->setAutoDownload(true);
        updates->check();
        waitIdle(*updates);
        QCOMPARE(updates->status(), notPublished);
        // The preference is stored in settings that the next row's controller reads as well, so it
        // is put back here.
        updates->setAutoDownload(false);
    }
    // Covers all rows together, for manual and automatic downloads alike.
    QCOMPARE(archiveRequests(), 0);

    // With a zip the automatic download runs straight after the check.
    publish({release(QStringLiteral("1.3.0"), 120)});
    auto updates = make();
    updates->setAutoDownload(true);
    updates->check();
    // An idle controller alone would not tell whether the download has run at all; the path shows
    // that it has, and idle that it is over.
    QVERIFY(test::waitUntil([&] { return !updates->downloaded().isEmpty() && !updates->busy(); }));
    QCOMPARE(updates->status(),
             QStringLiteral(
                 "Verified update is ready. Save and close your mosaic before replacing the app."));
}

// Whatever goes wrong in a transfer, the updates folder must be empty afterwards and no path may
// be kept. Each row prepares the server's answer after a successful check, so only the download
// fails.
void AppUpdatesController::failedDownloadsLeaveNoFile() {
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString status;
    } cases[] = {
        {"wrong digest",
         [this] {
             // Same length with one byte changed: the size matches and the digest does not.
             QByteArray other = archive;
             other[0] = 'X';
             archiveResponse = Response{200, {}, other};
         },
         QStringLiteral("Download failed: Download verification failed. File discarded.") +
             unaffected},
        {"short body",
         [this] {
             // Only the first 100 bytes arrive, which ends in the same message as a wrong digest.
             archiveResponse = Response{200, {}, archive.left(100)};
         },
         QStringLiteral("Download failed: Download verification failed. File discarded.") +
             unaffected},
        {"not found",
         [this] {
             archiveResponse = Response{404, {}, "gone"};
         },
         QStringLiteral("Download failed: Download unavailable.") + unaffected},
        {"runs over its size",
         [this] {
             // Four bytes too many. The transfer is broken off instead of being verified at its
             // end, so the status speaks of a cancelled operation.
             archiveResponse = Response{200, {}, archive + "more", -1};
         },
         QStringLiteral("Download failed: The operation was cancelled.") + unaffected},
    };
    for (const auto& c : cases) {
        const testing::Trace trace(c.name);
        // An answer arranged by the previous row would otherwise stay in force.
        archiveResponse.reset();
        publish({release(QStringLiteral("1.3.0"), 120)});
        auto updates = make();
        updates->check();
        waitIdle(*updates);
        c.arrange();
        // A download cut short by an earlier run of the program is cleared away too.
        QDir().mkpath(updatesFolder);
        QFile leftover(updatesFolder +
                       QStringLiteral("/0f8e3a52-4c1b-4d7e-9a60-3b2f1c5d6e7f.partial"));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();
        updates->download();
        waitIdle(*updates);
        QCOMPARE(updates->status(), c.status);
        QVERIFY(updates->downloaded().isEmpty());
        // The listing doubles as the failure message, naming the files that were left.
        QVERIFY2(folderEntries().isEmpty(), qPrintable(folderEntries().join(u' ')));
    }
}

// Cancels a check and then a download while the server holds back the rest of its answer. Both end
// with the same reason, and the release found earlier stays on offer.
void AppUpdatesController::cancellation() {
    publish({release(QStringLiteral("1.3.0"), 120)});
    auto updates = make();
    updates->check();
    waitIdle(*updates);
    QVERIFY(updates->hasRelease());

    Response stalled{200, {}, QByteArray(1000, 'x')};
    // Only 10 of the 1,000 bytes are let through, so the check cannot finish by itself before it
    // is cancelled.
    stalled.stallAfter = 10;
    catalogResponse = stalled;
    updates->check();
    const qsizetype before = catalogRequests();
    // Waits until the server has the request, so that the cancel meets a transfer under way and
    // not one still to be sent.
    QVERIFY(test::waitUntil([&] { return catalogRequests() == before + 1; }));
    updates->cancel();
    waitIdle(*updates);
    QCOMPARE(updates->status(),
             QStringLiteral("Update check failed: The operation was cancelled.") + unaffected);
    // A cancelled check counts as a failed one: the next is due in 86,400 − 82,800 = 3,600
    // seconds.
    QCOMPARE(checked(), double(nowMs) / 1000 - 82800);
    QVERIFY(updates->hasRelease());

    stalled.body = archive;
    stalled.stallAfter = 1000;
    archiveResponse = stalled;
    updates->download();
    QVERIFY(test::waitUntil([&] { return archiveRequests() == 1; }));
    // Lets events run for a moment so that the first bytes can arrive; the cancel then has to
    // clean up a download that has begun.
    test::spin(30);
    updates->cancel();
    waitIdle(*updates);
    QCOMPARE(updates->status(),
             QStringLiteral("Download failed: The operation was cancelled.") + unaffected);
    // The partly written file is removed as part of cancelling, not left for the next download to
    // clear.
    QVERIFY(folderEntries().isEmpty());
}

/// The controller scenarios: each runs on a fresh controller and release server.
const struct {
    const char* name;
    void (AppUpdatesController::*run)();
} scenarios[] = {
    {"constructionAndPreferences", &AppUpdatesController::constructionAndPreferences},
    {"everyAssignmentNotifies", &AppUpdatesController::everyAssignmentNotifies},
    {"preferencesReadBackFromTheFile", &AppUpdatesController::preferencesReadBackFromTheFile},
    {"scheduleAfterSuccessAndFailure", &AppUpdatesController::scheduleAfterSuccessAndFailure},
    {"packagedBuildNeverChecksOnItsOwn", &AppUpdatesController::packagedBuildNeverChecksOnItsOwn},
    {"releaseChoiceAndVersionPattern", &AppUpdatesController::releaseChoiceAndVersionPattern},
    {"sequenceIsAFloorAndReleaseSurvivesFailures",
     &AppUpdatesController::sequenceIsAFloorAndReleaseSurvivesFailures},
    {"downloadVerifyRevealAndKeep", &AppUpdatesController::downloadVerifyRevealAndKeep},
    {"downloadPreconditions", &AppUpdatesController::downloadPreconditions},
    {"failedDownloadsLeaveNoFile", &AppUpdatesController::failedDownloadsLeaveNoFile},
    {"cancellation", &AppUpdatesController::cancellation},
};

void AppUpdatesTest::controller_data() {
    QTest::addColumn<int>("scenario");
    for (int i = 0; i < int(std::size(scenarios)); ++i) QTest::newRow(scenarios[i].name) << i;
}

void AppUpdatesTest::controller() {
    QFETCH(int, scenario);
    (AppUpdatesController().*scenarios[scenario].run)();
}

}  // namespace
}  // namespace quorvel

// The guiless main sets up a core application, whose event loop the network and timers need,
// without a display. The generated file is included after it because the class with Q_OBJECT is
// declared in this source and not in a header.
QTEST_GUILESS_MAIN(quorvel::AppUpdatesTest)
#include "AppUpdatesTest.moc"

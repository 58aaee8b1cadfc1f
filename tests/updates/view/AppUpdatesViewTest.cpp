// The updates view and window against a real controller, a loopback HTTPS release server and
// injected clocks, preferences, data folder and file-manager reveal.

#include <memory>
#include <optional>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "TestSupport.h"
#include "updates/AppUpdates.h"
#include "updates/AppUpdatesView.h"
#include "updates/AppUpdatesWindow.h"

using namespace quorvel;

namespace {

QPushButton* button(const QWidget* view, const QString& text) {
    for (QPushButton* b : view->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

QCheckBox* toggle(const QWidget* view, const QString& text) {
    for (QCheckBox* b : view->findChildren<QCheckBox*>())
        if (b->text() == text) return b;
    return nullptr;
}

QString statusText(const QWidget* view) {
    // The status is the one label in the secondary colour that follows the controller.
    const auto& updates = static_cast<const AppUpdatesView*>(view)->updates();
    for (QLabel* label : view->findChildren<QLabel*>())
        if (label->text() == updates.status()) return label->text();
    return QStringLiteral("(status not shown)");
}

enum class Scenario {
    unconfigured,
    ready,
    checking,
    offered,
    upToDate,
    checkingWithOffer,
    downloaded,
    checkingAfterDownload,
};

}  // namespace

Q_DECLARE_METATYPE(Scenario)

class AppUpdatesViewTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void rows_data();
    void rows();
    void controlsActOnTheController();
    void showingStartsTheScheduleOnce();
    void packagedBuildSaysWhoUpdatesIt();
    void windowFollowsItsContent();

  private:
    AppUpdates::Environment environment() { return releases->environment(); }
    static void waitIdle(const AppUpdates& updates) {
        QVERIFY(test::waitUntil([&] { return !updates.busy(); }));
    }
    /// Makes the catalog's server answer with headers only and then stay silent, or answer again.
    void stallCatalog(bool on);

    std::unique_ptr<test::ReleaseServer> releases;
};

void AppUpdatesViewTest::init() {
    releases = std::make_unique<test::ReleaseServer>(QByteArray(4000, 'a'));
    // Not due: only the tests that show a view with a due check expect a request.
    releases->settings->setValue(QStringLiteral("updates.checked"), double(releases->nowMs) / 1000);
    releases->publish(
        {releases->release(QStringLiteral("1.3.0"), 120, QStringLiteral("Sharper faces."))});
}

void AppUpdatesViewTest::cleanup() { releases.reset(); }

void AppUpdatesViewTest::stallCatalog(bool on) {
    if (!on) {
        releases->catalogResponse.reset();
        return;
    }
    test::Response stalled{200, {}, releases->envelope};
    stalled.stallAfter = 0;
    releases->catalogResponse = stalled;
}

void AppUpdatesViewTest::rows_data() {
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("checkEnabled");
    QTest::addColumn<bool>("busyRows");  // the progress bar and "Cancel"
    QTest::addColumn<int>("progress");   // of 1000
    QTest::addColumn<bool>("download");
    QTest::addColumn<bool>("downloadEnabled");
    QTest::addColumn<bool>("reveal");

    const QString checking = QStringLiteral("Checking for updates…");
    const QString offer = QStringLiteral("Version 1.3.0 is available.\nSharper faces.");
    QTest::newRow("no release server")
        << Scenario::unconfigured << QStringLiteral("The release server is not configured yet.")
        << false << false << 0 << false << false << false;
    QTest::newRow("ready") << Scenario::ready << QStringLiteral("Ready to check for updates.")
                           << true << false << 0 << false << false << false;
    QTest::newRow("checking") << Scenario::checking << checking << false << true << 0 << false
                              << false << false;
    QTest::newRow("release offered")
        << Scenario::offered << offer << true << false << 0 << true << true << false;
    QTest::newRow("up to date") << Scenario::upToDate << QStringLiteral("Quorvel is up to date.")
                                << true << false << 0 << false << false << false;
    // An offered release keeps its button while a new check runs, disabled.
    QTest::newRow("checking with an offered release")
        << Scenario::checkingWithOffer << checking << false << true << 0 << true << false << false;
    QTest::newRow("downloaded")
        << Scenario::downloaded
        << QStringLiteral(
               "Verified update is ready. Save and close your mosaic before replacing "
               "the app.")
        << true << false << 1000 << true << true << true;
    // A check leaves the fraction of the last download on the bar.
    QTest::newRow("checking after a download") << Scenario::checkingAfterDownload << checking
                                               << false << true << 1000 << true << false << true;
}

void AppUpdatesViewTest::rows() {
    QFETCH(Scenario, scenario);
    QFETCH(QString, status);
    QFETCH(bool, checkEnabled);
    QFETCH(bool, busyRows);
    QFETCH(int, progress);
    QFETCH(bool, download);
    QFETCH(bool, downloadEnabled);
    QFETCH(bool, reveal);

    AppUpdates::Environment e = environment();
    if (scenario == Scenario::unconfigured) e.configuration.base.clear();
    if (scenario == Scenario::upToDate) releases->publish({});
    AppUpdates updates(e);
    AppUpdatesView view(updates);

    const bool offerFirst =
        scenario == Scenario::offered || scenario == Scenario::checkingWithOffer ||
        scenario == Scenario::downloaded || scenario == Scenario::checkingAfterDownload;
    if (offerFirst || scenario == Scenario::upToDate) {
        updates.check();
        waitIdle(updates);
    }
    if (scenario == Scenario::downloaded || scenario == Scenario::checkingAfterDownload) {
        updates.download();
        waitIdle(updates);
    }
    if (scenario == Scenario::checking || scenario == Scenario::checkingWithOffer ||
        scenario == Scenario::checkingAfterDownload) {
        stallCatalog(true);
        updates.check();
        QVERIFY(updates.busy());
    }

    QCOMPARE(statusText(&view), status);
    QPushButton* check = button(&view, QStringLiteral("Check now"));
    QPushButton* cancel = button(&view, QStringLiteral("Cancel"));
    QPushButton* downloadButton = button(&view, QStringLiteral("Download verified update"));
    QPushButton* revealButton = button(&view, QStringLiteral("Show in File Manager"));
    auto* bar = view.findChild<QProgressBar*>();
    QVERIFY(check && cancel && downloadButton && revealButton && bar);
    QVERIFY(check->isVisibleTo(&view));
    QCOMPARE(check->isEnabled(), checkEnabled);
    QCOMPARE(bar->isVisibleTo(&view), busyRows);
    QCOMPARE(cancel->isVisibleTo(&view), busyRows);
    QVERIFY(cancel->isEnabled());
    if (busyRows) QCOMPARE(bar->value(), progress);
    QCOMPARE(downloadButton->isVisibleTo(&view), download);
    if (download) QCOMPARE(downloadButton->isEnabled(), downloadEnabled);
    QCOMPARE(revealButton->isVisibleTo(&view), reveal);
    for (const char* always : {"Check daily", "Download automatically"}) {
        QCheckBox* box = toggle(&view, QString::fromUtf8(always));
        QVERIFY2(box && box->isVisibleTo(&view) && box->isEnabled(), always);
    }
}

void AppUpdatesViewTest::controlsActOnTheController() {
    AppUpdates updates(environment());
    AppUpdatesView view(updates);

    // The toggles write the preferences; the controller's own changes show in the toggles.
    QCheckBox* daily = toggle(&view, QStringLiteral("Check daily"));
    QCheckBox* automatic = toggle(&view, QStringLiteral("Download automatically"));
    QVERIFY(daily->isChecked());
    QVERIFY(!automatic->isChecked());
    daily->click();
    QVERIFY(!updates.automatic());
    QCOMPARE(releases->settings->value(QStringLiteral("updates.automatic")).toBool(), false);
    automatic->click();
    QVERIFY(updates.autoDownload());
    updates.setAutomatic(true);
    QVERIFY(daily->isChecked());
    QVERIFY(!updates.busy());  // a toggle starts nothing

    // "Check now", then "Cancel" while the catalog does not arrive.
    stallCatalog(true);
    button(&view, QStringLiteral("Check now"))->click();
    QVERIFY(updates.busy());
    button(&view, QStringLiteral("Cancel"))->click();
    waitIdle(updates);
    QVERIFY(statusText(&view).startsWith(QStringLiteral("Update check failed: ")));
    QVERIFY(!button(&view, QStringLiteral("Cancel"))->isVisibleTo(&view));

    // With "Download automatically" on, a check downloads at once; "Show in File Manager" shows
    // the verified archive.
    stallCatalog(false);
    button(&view, QStringLiteral("Check now"))->click();
    QVERIFY(test::waitUntil([&] { return !updates.downloaded().isEmpty() && !updates.busy(); }));
    QPushButton* reveal = button(&view, QStringLiteral("Show in File Manager"));
    QVERIFY(reveal->isVisibleTo(&view));
    reveal->click();
    QCOMPARE(releases->revealed, QStringList{updates.downloaded()});

    // The archive is gone: the status says so and the row disappears.
    QVERIFY(QFile::remove(updates.downloaded()));
    reveal->click();
    QCOMPARE(statusText(&view), QStringLiteral("Download changed or was removed. Download again."));
    QVERIFY(!reveal->isVisibleTo(&view));
    QCOMPARE(releases->revealed.size(), 1);

    // "Download verified update" fetches it again.
    button(&view, QStringLiteral("Download verified update"))->click();
    QVERIFY(updates.busy());
    waitIdle(updates);
    QVERIFY(reveal->isVisibleTo(&view));
}

void AppUpdatesViewTest::showingStartsTheScheduleOnce() {
    releases->settings->remove(QStringLiteral("updates.checked"));  // first launch: a check is due
    AppUpdates updates(environment());
    AppUpdatesWindow window(updates);
    window.show();
    QCOMPARE(releases->catalogRequests(), 0);  // started from the event loop, not inside show()
    QVERIFY(test::waitUntil([&] { return releases->catalogRequests() == 1 && !updates.busy(); }));

    // A day later the check would be due again, but the schedule is already running: showing the
    // window again or a second view (the About window's card) starts nothing new.
    releases->nowMs += 2 * 86400 * 1000;
    window.hide();
    window.show();
    AppUpdatesView card(updates);
    card.show();
    test::spin(100);
    QCOMPARE(releases->catalogRequests(), 1);
    QVERIFY(!updates.busy());
}

void AppUpdatesViewTest::packagedBuildSaysWhoUpdatesIt() {
    for (const bool packaged : {false, true}) {
        AppUpdates::Environment e = environment();
        e.packaged = packaged;
        AppUpdates updates(e);
        AppUpdatesView view(updates);
        auto* note = view.findChild<QLabel*>(QStringLiteral("packaged"));
        QCOMPARE(note != nullptr, packaged);
        if (note) QVERIFY(note->text().startsWith(QStringLiteral("Your system's package manager")));
        QCOMPARE(toggle(&view, QStringLiteral("Check daily"))->isVisibleTo(&view), !packaged);
        QVERIFY(toggle(&view, QStringLiteral("Download automatically"))->isVisibleTo(&view));
        QVERIFY(button(&view, QStringLiteral("Check now"))->isEnabled());
    }
}

void AppUpdatesViewTest::windowFollowsItsContent() {
    AppUpdates updates(environment());
    AppUpdatesWindow window(updates);
    QCOMPARE(window.windowTitle(), QStringLiteral("Quorvel Updates"));
    QCOMPARE(window.objectName(), QStringLiteral("mosaic-updates"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto fits = [&] {
        QApplication::processEvents();
        const QRect content = window.view()->geometry();
        const bool margins = content.left() == 24 && content.top() == 24 &&
                             window.width() - content.right() - 1 == 24 &&
                             window.height() - content.bottom() - 1 == 24;
        // Every wrapped line has room: the view is at least as tall as its text needs.
        return window.width() == 460 && margins &&
               content.height() >= window.view()->heightForWidth(content.width());
    };
    QVERIFY(fits());
    const int idle = window.height();

    stallCatalog(true);
    updates.check();
    QVERIFY(fits());
    QVERIFY2(window.height() > idle, "the progress bar and Cancel add rows");

    updates.cancel();
    waitIdle(updates);
    stallCatalog(false);
    updates.check();
    waitIdle(updates);
    QVERIFY(updates.hasRelease());
    QVERIFY(fits());
}

QTEST_MAIN(AppUpdatesViewTest)
#include "AppUpdatesViewTest.moc"

// The About view: the version line, the links and where they lead, the update card, and the
// column at every window size.

#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "app/MosaicAboutView.h"
#include "updates/AppUpdates.h"
#include "updates/AppUpdatesView.h"

using namespace quorvel;

namespace {

// Receives the addresses the view asks the desktop to open.
class Browser : public QObject {
    Q_OBJECT

  public:
    // Emptied by init and between two clicks, so a comparison with the whole list also catches an
    // address opened twice.
    QList<QUrl> opened;

  public slots:
    void open(const QUrl& url) { opened.append(url); }
};

}  // namespace

// The tests build a view on the stack from a BuildInfo and the row's AppUpdates, then read the
// view's child widgets. init routes links to browser for the length of a row and cleanup hands the
// schemes back, so a clicked link is recorded and no real browser starts.
class MosaicAboutViewTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void versionLine_data();
    void versionLine();
    void links_data();
    void links();
    void updatesCard();
    void columnAtEverySize_data();
    void columnAtEverySize();

  private:
    std::unique_ptr<QTemporaryDir> temp;
    // Holds a callback that reads temp, so it is declared after temp and destroyed before it;
    // cleanup resets in the same order.
    std::unique_ptr<AppUpdates> updates;
    Browser browser;
};

void MosaicAboutViewTest::init() {
    temp = std::make_unique<QTemporaryDir>();
    AppUpdates::Environment e;
    e.configuration = {};
    // A file of its own in the temporary folder keeps the user's real settings out of the test.
    e.settings = std::make_shared<QSettings>(temp->filePath(QStringLiteral("settings.ini")),
                                             QSettings::IniFormat);
    e.updatesFolder = [this] { return temp->filePath(QStringLiteral("Updates")); };
    updates = std::make_unique<AppUpdates>(e);
    browser.opened.clear();
    // The file and javascript schemes are caught as well: a view that wrongly offered such a link
    // would show up in browser.opened. The handler is called by its slot name, so "open" must
    // match Browser::open.
    for (const char* scheme : {"http", "https", "file", "javascript"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &browser, "open");
}

void MosaicAboutViewTest::cleanup() {
    for (const char* scheme : {"http", "https", "file", "javascript"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    updates.reset();
    temp.reset();
}

void MosaicAboutViewTest::versionLine_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("build");
    QTest::addColumn<QString>("line");
    QTest::newRow("both") << "1.2.0"
                          << "42"
                          << "Version 1.2.0 · Build 42";
    QTest::newRow("no version") << ""
                                << "42"
                                << "Version — · Build 42";
    QTest::newRow("no build") << "1.2.0"
                              << ""
                              << "Version 1.2.0 · Build —";
    QTest::newRow("neither") << ""
                             << ""
                             << "Version — · Build —";
    // Catches values filled in one after the other: with a pattern of %1 and %2, putting in "%2"
    // gives "Version %2 · Build %2", and "%1" then replaces both, leaving "Version %1 · Build %1".
    QTest::newRow("placeholders in values") << "%2"
                                            << "%1"
                                            << "Version %2 · Build %1";
}

void MosaicAboutViewTest::versionLine() {
    QFETCH(QString, version);
    QFETCH(QString, build);
    QFETCH(QString, line);
    MosaicAboutView view(BuildInfo{version, build, {}, {}}, *updates);
    auto* label = view.findChild<QLabel*>(QStringLiteral("version"));
    QVERIFY(label);
    QCOMPARE(label->text(), line);
}

void MosaicAboutViewTest::links_data() {
    QTest::addColumn<QString>("website");
    QTest::addColumn<QString>("downloads");
    QTest::addColumn<QString>("hostLabel");  // empty: no website link
    QTest::addColumn<bool>("downloadsLink");

    // The label is the host alone, while a click must open the full address with its path and
    // query.
    QTest::newRow("both") << "https://www.orvenna.example/studio?from=app"
                          << "https://www.orvenna.example/quorvel/downloads"
                          << "www.orvenna.example" << true;
    QTest::newRow("plain http, port") << "http://orvenna.example:8080"
                                      << ""
                                      << "orvenna.example" << false;
    QTest::newRow("not set") << ""
                             << ""
                             << "" << false;
    QTest::newRow("not a web address") << "javascript:alert(1)"
                                       << "file:///etc/passwd"
                                       << "" << false;
    // Has an allowed scheme but no server name after it, so neither link may appear.
    QTest::newRow("no host") << "https://"
                             << "https:///downloads"
                             << "" << false;
    QTest::newRow("not a URL") << "www.orvenna.example"
                               << "https://exa mple.com/"
                               << "" << false;
}

void MosaicAboutViewTest::links() {
    QFETCH(QString, website);
    QFETCH(QString, downloads);
    QFETCH(QString, hostLabel);
    QFETCH(bool, downloadsLink);
    MosaicAboutView view(BuildInfo{QStringLiteral("1.0"), QStringLiteral("1"), website, downloads},
                         *updates);
    QAbstractButton* site = nullptr;
    QAbstractButton* platforms = nullptr;
    for (QAbstractButton* button : view.findChildren<QAbstractButton*>()) {
        // The update card has buttons of its own. inherits() wants the class name with its
        // namespace, and the test looks at the button's direct parent alone.
        if (button->parent()->inherits("quorvel::AppUpdatesView")) continue;
        // Any button without this name counts as the website link, so a new button in the view
        // needs its own case here.
        if (button->accessibleName() == QStringLiteral("Downloads & platforms"))
            platforms = button;
        else
            site = button;
    }
    QCOMPARE(site != nullptr, !hostLabel.isEmpty());
    QCOMPARE(platforms != nullptr, downloadsLink);
    if (site) {
        QCOMPARE(site->accessibleName(), hostLabel);
        site->click();
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(website)});
    }
    if (platforms) {
        // Drops the address recorded by the website click above.
        browser.opened.clear();
        platforms->click();
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(downloads)});
    }
}

void MosaicAboutViewTest::updatesCard() {
    MosaicAboutView view(BuildInfo{}, *updates);
    const QList<AppUpdatesView*> cards = view.findChildren<AppUpdatesView*>();
    QCOMPARE(cards.size(), 1);
    // Compares addresses: the card must show the very controller passed in, not another one.
    QCOMPARE(&cards[0]->updates(), updates.get());
    QCOMPARE(view.windowTitle(), QStringLiteral("About"));
    QCOMPARE(view.objectName(), QStringLiteral("mosaic-about"));
}

void MosaicAboutViewTest::columnAtEverySize_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("smallest") << QSize(480, 520);
    QTest::newRow("default") << QSize(580, 720);
    QTest::newRow("wide") << QSize(1200, 900);
}

void MosaicAboutViewTest::columnAtEverySize() {
    QFETCH(QSize, size);
    MosaicAboutView view(BuildInfo{QStringLiteral("1.0"), QStringLiteral("7"),
                                   QStringLiteral("https://orvenna.example"),
                                   QStringLiteral("https://orvenna.example/downloads")},
                         *updates);
    QCOMPARE(view.minimumSize(), QSize(480, 520));
    QCOMPARE(view.sizeHint(), QSize(580, 720));
    view.resize(size);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Lets pending layout requests run before the geometry is read below.
    QApplication::processEvents();
    QVERIFY(view.verticalScrollBar()->maximum() > 0);  // the cards are taller than the window

    // The column is at most 640 wide with 24 of margin, centred; every text fits its place.
    const int width = view.viewport()->width();
    // For a viewport 1200 wide this gives 640 - 48 = 592 and a left edge of 304; for one 480 wide,
    // 432 and 24.
    const int column = std::min(640, width) - 48;
    const int left = (width - column) / 2;
    for (const QLabel* label : view.widget()->findChildren<QLabel*>()) {
        // Positions are taken relative to the scrolled widget, so they do not depend on the scroll
        // position.
        const QRect r(label->mapTo(view.widget(), QPoint(0, 0)), label->size());
        // One pixel of slack covers the halving of an odd remainder. x() + width() is used because
        // QRect::right() is one less.
        QVERIFY2(r.left() >= left - 1 && r.x() + r.width() <= left + column + 1,
                 qPrintable(label->text()));
        // A wrapped label is cut off when it is too low for its width, an unwrapped one when it is
        // narrower than its hint.
        if (label->wordWrap())
            QVERIFY2(r.height() >= label->heightForWidth(r.width()), qPrintable(label->text()));
        else
            QVERIFY2(r.width() >= label->sizeHint().width(), qPrintable(label->text()));
    }
}

QTEST_MAIN(MosaicAboutViewTest)
#include "MosaicAboutViewTest.moc"

// Revealing a file: on a session bus of the test's own (the test runs under dbus-run-session),
// with a file manager made here that records what it was asked; without one, when the folder
// opens instead; and when nothing can open the folder either, which the caller hears of.

#include <QDBusConnection>
#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtTest>

#include "desktop/FileManager.h"

using namespace quorvel;

namespace {

/// What the desktop's file manager offers over D-Bus, recording the calls.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

  public:
    QList<QStringList> shown;

  public slots:
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString&) { shown.append(uris); }
};

/// Stands in for the desktop's default handler of file URLs.
class Opener : public QObject {
    Q_OBJECT

  public:
    QList<QUrl> opened;

  public slots:
    void open(const QUrl& url) { opened.append(url); }
};

}  // namespace

class FileManagerTest : public QObject {
    Q_OBJECT

    FakeFileManager manager_;
    Opener opener_;

  private slots:
    void initTestCase() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus: the test runs under dbus-run-session");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener_, "open");
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void showItemsAsksTheFileManager() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager_,
                                   QDBusConnection::ExportScriptableSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        FileManager::reveal(QStringLiteral("/photos/a folder/été #1.jpg"));
        QTRY_COMPARE(manager_.shown.size(), 1);
        QCOMPARE(manager_.shown.front(),
                 QStringList{QStringLiteral("file:///photos/a%20folder/%C3%A9t%C3%A9%20%231.jpg")});
        QTest::qWait(50);
        QVERIFY(opener_.opened.isEmpty());
        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    }

    void withoutAFileManagerTheFolderOpens() {
        manager_.shown.clear();
        int unavailable = 0;
        FileManager::reveal(QStringLiteral("/photos/a folder/b.jpg"), [&] { ++unavailable; });
        QTRY_COMPARE(opener_.opened.size(), 1);
        QCOMPARE(opener_.opened.front(), QUrl::fromLocalFile(QStringLiteral("/photos/a folder")));
        QVERIFY(manager_.shown.isEmpty());
        QCOMPARE(unavailable, 0);
    }

    void whenNothingOpensTheFolderTheCallerHears() {
        // No handler of file URLs: the offscreen platform opens nothing.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        auto restore = qScopeGuard(
            [&] { QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener_, "open"); });
        int unavailable = 0;
        FileManager::reveal(QStringLiteral("/photos/été/b.jpg"), [&] { ++unavailable; });
        QTRY_COMPARE(unavailable, 1);
        QCOMPARE(FileManager::unavailableMessage(QStringLiteral("/photos/été/b.jpg")),
                 QStringLiteral("No file manager could show “b.jpg”."));
    }
};

QTEST_GUILESS_MAIN(FileManagerTest)
#include "FileManagerTest.moc"

// Revealing a file: on a session bus of the test's own, with a file manager made here that
// records what it was asked, and without one, when the folder opens instead.

#include <QDBusConnection>
#include <QDesktopServices>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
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

    QProcess bus_;
    FakeFileManager manager_;
    Opener opener_;

  private slots:
    void initTestCase() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) QSKIP("dbus-daemon is not installed");
        bus_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address")});
        QVERIFY(bus_.waitForStarted());
        QVERIFY(bus_.waitForReadyRead(10000));
        const QByteArray address = bus_.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Read when the session bus is first used, which is below.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener_, "open");
    }

    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        bus_.kill();
        bus_.waitForFinished();
    }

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
        FileManager::reveal(QStringLiteral("/photos/a folder/b.jpg"));
        QTRY_COMPARE(opener_.opened.size(), 1);
        QCOMPARE(opener_.opened.front(), QUrl::fromLocalFile(QStringLiteral("/photos/a folder")));
        QVERIFY(manager_.shown.isEmpty());
    }
};

QTEST_GUILESS_MAIN(FileManagerTest)
#include "FileManagerTest.moc"

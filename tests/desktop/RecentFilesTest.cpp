// The desktop's shared recent files, read back with GLib as the desktop's file choosers read
// them: an entry per file with its type and Quorvel as the program that used it, other
// programs' entries kept, and a damaged list left alone.

#include <QDir>
#include <QFile>
#include <QTest>

#include <glib.h>

#include "desktop/RecentFiles.h"

using namespace quorvel;

namespace {

struct Entry {
    QString mimeType;
    int count = 0;
    QString exec;
};

// What the list says of `path`, read with GLib; count 0 when it has no entry for it.
Entry entry(const QString& path) {
    Entry found;
    GBookmarkFile* file = g_bookmark_file_new();
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
    if (g_bookmark_file_load_from_file(file, QFile::encodeName(RecentFiles::location()), nullptr) &&
        g_bookmark_file_has_item(file, uri.constData())) {
        gchar* mime = g_bookmark_file_get_mime_type(file, uri.constData(), nullptr);
        found.mimeType = QString::fromUtf8(mime);
        g_free(mime);
        gchar* exec = nullptr;
        guint count = 0;
        if (g_bookmark_file_get_application_info(file, uri.constData(), "Quorvel", &exec, &count,
                                                 nullptr, nullptr)) {
            found.exec = QString::fromUtf8(exec);
            found.count = int(count);
            g_free(exec);
        }
    }
    g_bookmark_file_free(file);
    return found;
}

}  // namespace

class RecentFilesTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { QFile::remove(RecentFiles::location()); }

    void theListIsTheUsersOwn() {
        // The test runs with a data folder of its own.
        QCOMPARE(RecentFiles::location(),
                 QFile::decodeName(qgetenv("XDG_DATA_HOME")) + "/recently-used.xbel");
    }

    void filesAreAddedOnceAndCounted() {
        QVERIFY(RecentFiles::add("/photos/été 2024/mosaic.qvrz", "application/x-quorvel-project"));
        QVERIFY(RecentFiles::add("/photos/print.pdf", "application/pdf"));
        QVERIFY(RecentFiles::add("/photos/été 2024/mosaic.qvrz", "application/x-quorvel-project"));
        const Entry project = entry("/photos/été 2024/mosaic.qvrz");
        QCOMPARE(project.mimeType, QStringLiteral("application/x-quorvel-project"));
        QCOMPARE(project.count, 2);
        // GLib gives the command with the file's URI put in.
        QCOMPARE(project.exec,
                 QStringLiteral("quorvel file:///photos/%C3%A9t%C3%A9%202024/mosaic.qvrz"));
        QCOMPARE(entry("/photos/print.pdf").mimeType, QStringLiteral("application/pdf"));
    }

    void otherProgramsEntriesStay() {
        GBookmarkFile* other = g_bookmark_file_new();
        g_bookmark_file_set_mime_type(other, "file:///docs/letter.odt", "text/plain");
        g_bookmark_file_add_application(other, "file:///docs/letter.odt", "Writer", "writer %u");
        QVERIFY(QDir().mkpath(QFileInfo(RecentFiles::location()).path()));
        QVERIFY(
            g_bookmark_file_to_file(other, QFile::encodeName(RecentFiles::location()), nullptr));
        g_bookmark_file_free(other);

        QVERIFY(RecentFiles::add("/photos/print.png", "image/png"));
        QCOMPARE(entry("/photos/print.png").mimeType, QStringLiteral("image/png"));
        QCOMPARE(entry("/docs/letter.odt").mimeType, QStringLiteral("text/plain"));
    }

    void aDamagedListIsLeftAlone() {
        QVERIFY(QDir().mkpath(QFileInfo(RecentFiles::location()).path()));
        QFile damaged(RecentFiles::location());
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("<xbel version=\"1.0\"><bookmark href=");
        damaged.close();
        QVERIFY(!RecentFiles::add("/photos/print.png", "image/png"));
        QVERIFY(damaged.open(QIODevice::ReadOnly));
        QCOMPARE(damaged.readAll(), QByteArray("<xbel version=\"1.0\"><bookmark href="));
    }
};

QTEST_GUILESS_MAIN(RecentFilesTest)
#include "RecentFilesTest.moc"

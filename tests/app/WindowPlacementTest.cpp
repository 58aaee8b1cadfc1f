// Where a workspace window opens: the first window's share of the screen, the stored geometries
// that can be used and those that cannot, and windows that would hide each other.

#include <vector>

#include <QDataStream>
#include <QIODevice>
#include <QRect>
#include <QtTest>

#include "app/WindowPlacement_p.h"

using namespace quorvel;

namespace {

/// The bytes QWidget::saveGeometry() writes (format 3) for a window at `normal`.
QByteArray saved(const QRect& normal, bool maximized = false, quint16 major = 3, int cut = -1) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);
    out << quint32(0x1D9D0CB) << major << quint16(0) << normal.adjusted(0, -28, 0, 0) << normal
        << qint32(0) << quint8(maximized) << quint8(0) << qint32(1600) << normal;
    return cut < 0 ? bytes : bytes.left(cut);
}

}  // namespace

class WindowPlacementTest : public QObject {
    Q_OBJECT

  private slots:
    void firstWindow_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("1600 x 1000, a panel on top")
            << QRect(0, 32, 1600, 968) << QSize(780, 719) << QRect(160, 80, 1280, 871);
        QTest::newRow("a second screen on the right")
            << QRect(1600, 0, 1920, 1080) << QSize(780, 719) << QRect(1792, 54, 1536, 972);
        QTest::newRow("small screen: the minimum, centred")
            << QRect(0, 0, 1024, 768) << QSize(880, 719) << QRect(72, 24, 880, 719);
        QTest::newRow("smaller than the minimum: from the corner")
            << QRect(0, 0, 800, 600) << QSize(780, 719) << QRect(10, 0, 780, 719);
    }

    void firstWindow() {
        QFETCH(QRect, available);
        QFETCH(QSize, minimum);
        QFETCH(QRect, expected);
        QCOMPARE(placement::firstGeometry(available, minimum), expected);
    }

    void storedGeometry_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("usable");
        const std::vector<QRect> screens{QRect(0, 0, 1600, 1000)};
        QTest::newRow("on the screen") << saved(QRect(160, 108, 1280, 792)) << true;
        QTest::newRow("partly off, title bar on") << saved(QRect(1400, 900, 1280, 792)) << true;
        QTest::newRow("on a screen that is gone") << saved(QRect(1700, 100, 1280, 792)) << false;
        QTest::newRow("above the screen") << saved(QRect(100, -900, 1280, 792)) << false;
        QTest::newRow("maximised, normally on") << saved(QRect(100, 100, 900, 700), true) << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("text") << QByteArray("window at 100, 100") << false;
        QTest::newRow("cut short") << saved(QRect(160, 108, 1280, 792), false, 3, 20) << false;
        QTest::newRow("a newer format") << saved(QRect(160, 108, 1280, 792), false, 4) << false;
        QTest::newRow("an empty rectangle") << saved(QRect(160, 108, 0, 0)) << false;
        QTest::newRow("huge") << saved(QRect(0, 0, 2000000, 2000000)) << false;
    }

    void storedGeometry() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, usable);
        QCOMPARE(placement::placesOnScreen(bytes, {QRect(0, 0, 1600, 1000)}), usable);
    }

    void windowsDoNotHideEachOther() {
        const QRect available(0, 0, 1600, 1000);
        const QRect first(160, 104, 1280, 792);
        QCOMPARE(placement::cascaded(first, {}, available), first);
        QCOMPARE(placement::cascaded(first, {first.topLeft()}, available),
                 first.translated(32, 32));
        QCOMPARE(placement::cascaded(first, {first.topLeft(), first.topLeft() + QPoint(32, 32)},
                                     available),
                 first.translated(64, 64));
        // No room to step: it stays; a window larger than the screen steps while its corner
        // stays on it.
        const QRect full(0, 0, 1600, 1000);
        QCOMPARE(placement::cascaded(full, {full.topLeft()}, available), full);
        const QRect large(0, 0, 1700, 1100);
        QCOMPARE(placement::cascaded(large, {large.topLeft()}, available),
                 large.translated(32, 32));
    }
};

QTEST_GUILESS_MAIN(WindowPlacementTest)
#include "WindowPlacementTest.moc"

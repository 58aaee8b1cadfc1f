// Tests of the tile inspector: its texts at the 150 DPI boundary, the loading states of the
// source crop, unreadable sources, the layout and closing with the keyboard. Photos are written
// into a temporary folder and only read by the dialog.

#include <filesystem>
#include <fstream>
#include <memory>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include "PreviewTestSupport.h"
#include "preview/MosaicTileInspector.h"
#include "preview/TileBox_p.h"
#include "preview/WorkerTask_p.h"
#include "style/Colors.h"

using namespace quorvel;
using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

// These are compared exactly with pixels of the dialog's images. This works because the photo is
// saved as PNG, which keeps the values.
const QColor green(30, 160, 60), blue(40, 60, 200);

/// 600 × 400 grey print whose bottom-left 100 × 50 pixels (the tile) are green.
QImage print() {
    QImage image = solid(600, 400, QColor(128, 128, 128));
    // Row 0 of a QImage is the top one, so the bottom 50 of 400 rows are 350 to 399.
    for (int y = 350; y < 400; ++y) {
        for (int x = 0; x < 100; ++x) image.setPixelColor(x, y, green);
    }
    return image;
}

// WindowText is the palette role that a QLabel draws its text with.
QColor textColor(QWidget* widget) { return widget->palette().color(QPalette::WindowText); }

/// Counts the queued calls the application delivers to `receiver` (an application event filter
/// sees every event before its receiver does).
class CallsTo : public QObject {
  public:
    explicit CallsTo(const QObject* receiver) : receiver_(receiver) {}
    int count = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == receiver_ && event->type() == QEvent::MetaCall) ++count;
        return false;
    }

  private:
    const QObject* receiver_;
};

}  // namespace

class InspectorTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void texts_data();
    void texts();
    void loadingStates();
    void unreadableSource_data();
    void unreadableSource();
    void layout();
    void keysClose_data();
    void keysClose();
    void closedWhileLoading();

  private:
    // Shows a dialog for `tile` over the print. The caller owns it, and the default of 3 uses is
    // what the tests expect in "Used 3 times".
    std::unique_ptr<MosaicTileInspector> open(MosaicTileRecord tile, std::int64_t useCount = 3);

    // Made in initTestCase: the object also exists when the test only lists its functions,
    // which ends the process without destroying it.
    std::unique_ptr<QTemporaryDir> folder_;
    fs::path photo_;  // 800 × 600: red, blue on top; green, yellow below
    // Parent of the dialogs. They are destroyed at the end of their test, long before this window.
    QWidget window_;
};

void InspectorTest::initTestCase() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    QImage photo(800, 600, QImage::Format_RGB32);
    photo.fill(Qt::red);
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            if (x >= 400 && y < 300) photo.setPixelColor(x, y, blue);
            if (x < 400 && y >= 300) photo.setPixelColor(x, y, green);
            if (x >= 400 && y >= 300) photo.setPixelColor(x, y, Qt::yellow);
        }
    }
    photo_ = fs::path(folder_->path().toStdString()) / "beach.png";
    QVERIFY(photo.save(QString::fromStdString(photo_.string())));
    window_.resize(800, 700);
    window_.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window_));
}

std::unique_ptr<MosaicTileInspector> InspectorTest::open(MosaicTileRecord tile,
                                                         std::int64_t useCount) {
    // The dialog has two owners, the pointer and its parent window. That is fine as long as the
    // pointer goes first: a deleted child takes itself off its parent's list.
    auto dialog = std::make_unique<MosaicTileInspector>(std::move(tile), Picture(print()), useCount,
                                                        &window_);
    // QDialog::open() returns at once instead of running its own event loop, so the test can go on
    // while the dialog is shown. It also makes the dialog window modal, which texts() checks.
    dialog->open();
    return dialog;
}

void InspectorTest::texts_data() {
    QTest::addColumn<double>("dpi");
    QTest::addColumn<int>("uses");
    QTest::addColumn<QString>("usage");
    QTest::addColumn<bool>("low");
    // The number is cut off, not rounded: 149.9 has to read 149, as "150" next to a warning about
    // less than 150 DPI would contradict it.
    QTest::newRow("149.9 DPI") << 149.9 << 3
                               << "Used 3 times · 149 effective DPI at the selected print size"
                               << true;
    // Exactly 150 is not low; the warning starts below it.
    QTest::newRow("150.0 DPI") << 150.0 << 3
                               << "Used 3 times · 150 effective DPI at the selected print size"
                               << false;
    QTest::newRow("used once") << 212.7 << 1
                               << "Used 1 times · 212 effective DPI at the selected print size"
                               << false;
}

void InspectorTest::texts() {
    QFETCH(double, dpi);
    QFETCH(int, uses);
    QFETCH(QString, usage);
    QFETCH(bool, low);

    auto dialog = open(record(42, {0, 0, 100, 50}, dpi, photo_), uses);
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(dialog->findChild<QLabel*>("title")->text(), QString("Photo 42"));
    QCOMPARE(dialog->findChild<QLineEdit*>("fileName")->text(), QString("beach.png"));
    auto* line = dialog->findChild<QLabel*>("usage");
    QCOMPARE(line->text(), usage);
    QCOMPARE(textColor(line),
             low ? style::orange(dialog->palette()) : style::secondary(dialog->palette()));
    // The label is made only for a low resolution, so findChild() gives null otherwise, and its
    // text may be read only inside the `if`.
    auto* warning = dialog->findChild<QLabel*>("warning");
    QCOMPARE(warning != nullptr, low);
    if (low) {
        QCOMPARE(warning->text(), QString("Below 150 DPI: this photo may look soft in print."));
        QVERIFY(warning->isVisible());
    }
}

void InspectorTest::loadingStates() {
    MosaicTileRecord tile = record(7, {0, 0, 100, 50}, 300, photo_);
    // The crop is given in fractions of the photo with y counted from the top, whereas the tile's
    // rect {0, 0, 100, 50} lies at the bottom left of the print.
    tile.crop = Rect{0.5, 0, 0.5, 0.5};  // the top-right quarter: blue
    auto dialog = open(tile);
    std::vector<fs::path> revealed;
    dialog->setReveal([&](const fs::path& path) { revealed.push_back(path); });
    auto* unavailable = dialog->findChild<QLabel*>("unavailable");
    auto* reveal = dialog->findChild<QPushButton*>("reveal");
    auto* original = dialog->findChild<TileBox*>("originalBox");
    auto* adjusted = dialog->findChild<TileBox*>("adjustedBox");

    // Until the crop arrives (it is handed over by the event loop): absent.
    QVERIFY(!dialog->loadFinished());
    QVERIFY(unavailable->isVisible());
    QCOMPARE(unavailable->text(),
             QString("The original photo is unavailable. The saved mosaic is still intact."));
    QVERIFY(!reveal->isEnabled());
    QVERIFY(original->image().isNull());
    // The adjusted tile is the print's bottom-left 100 × 50 pixels.
    QCOMPARE(adjusted->image().size(), QSize(100, 50));
    QCOMPARE(adjusted->image().pixelColor(50, 25), green);

    // The spy may be connected this late because the signal comes out of the event loop, which
    // runs again only in wait().
    QSignalSpy loaded(dialog.get(), &MosaicTileInspector::originalLoaded);
    QVERIFY(loaded.wait(5000));
    QVERIFY(dialog->loadFinished());
    QVERIFY(!unavailable->isVisible());
    QVERIFY(reveal->isEnabled());
    // Half of 800 × 600 in both directions. The crop keeps the pixels of the source and is not
    // scaled to the box.
    QCOMPARE(original->image().size(), QSize(400, 300));
    QCOMPARE(original->image().pixelColor(200, 150), blue);

    QTest::mouseClick(reveal, Qt::LeftButton);
    QCOMPARE(revealed, std::vector<fs::path>{photo_});
    dialog->setReveal({});  // none injected: the button does nothing
    QTest::mouseClick(reveal, Qt::LeftButton);
    // The count is still 1 from the first click, so the second one reached no callback.
    QCOMPARE(revealed.size(), std::size_t(1));
}

void InspectorTest::unreadableSource_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QRectF>("crop");
    QTest::newRow("missing file") << "gone.jpg" << QRectF(0, 0, 1, 1);
    QTest::newRow("not an image") << "garbage.jpg" << QRectF(0, 0, 1, 1);
    // The photo can be read here, but the crop starts at 1.5 while the right edge is at 1, so
    // there is nothing to cut out.
    QTest::newRow("crop outside the photo") << "beach.png" << QRectF(1.5, 0, 0.5, 0.5);
}

void InspectorTest::unreadableSource() {
    QFETCH(QString, source);
    QFETCH(QRectF, crop);
    const fs::path path = fs::path(folder_->path().toStdString()) / source.toStdString();
    if (source == "garbage.jpg") std::ofstream(path) << "\xff\xd8 not a photo";
    MosaicTileRecord tile = record(3, {0, 0, 100, 50}, 120, path);
    tile.crop = Rect{crop.x(), crop.y(), crop.width(), crop.height()};
    auto dialog = open(tile);
    QSignalSpy loaded(dialog.get(), &MosaicTileInspector::originalLoaded);
    QVERIFY(loaded.wait(5000));

    // Permanently absent; everything that comes from the record and the print stays.
    QVERIFY(dialog->original().isNull());
    QVERIFY(dialog->findChild<TileBox*>("originalBox")->image().isNull());
    QVERIFY(dialog->findChild<QLabel*>("unavailable")->isVisible());
    QVERIFY(!dialog->findChild<QPushButton*>("reveal")->isEnabled());
    QCOMPARE(dialog->findChild<TileBox*>("adjustedBox")->image().size(), QSize(100, 50));
    QVERIFY(dialog->findChild<QLabel*>("usage")->text().startsWith("Used 3 times · 120 "));
    QVERIFY(dialog->findChild<QLabel*>("warning")->isVisible());
}

void InspectorTest::layout() {
    // 100 DPI makes the warning label exist, which the order below includes. The crop has not been
    // delivered yet, so the "unavailable" text still takes its place in the layout.
    auto dialog = open(record(9, {0, 0, 100, 50}, 100, photo_));
    QCOMPARE(dialog->width(), 620);
    // Top to bottom in the order of the sheet; the two boxes side by side, 20 apart.
    const QStringList order{"title",   "fileName",    "originalBox", "usage",
                            "warning", "unavailable", "done"};
    // Starts below 0 so that a first widget at the very top would pass too.
    int previous = -1;
    for (const QString& name : order) {
        auto* widget = dialog->findChild<QWidget*>(name);
        QVERIFY2(widget, qPrintable(name));
        // Positions are mapped to the dialog, because y() is relative to the parent and the
        // widgets may sit in different containers.
        const int top = widget->mapTo(dialog.get(), QPoint(0, 0)).y();
        QVERIFY2(top > previous, qPrintable(name));
        previous = top;
    }
    auto* original = dialog->findChild<TileBox*>("originalBox");
    auto* adjusted = dialog->findChild<TileBox*>("adjustedBox");
    QCOMPARE(original->size(), QSize(280, 280));
    QCOMPARE(adjusted->size(), QSize(280, 280));
    const QPoint left = original->mapTo(dialog.get(), QPoint(0, 0));
    const QPoint right = adjusted->mapTo(dialog.get(), QPoint(0, 0));
    QCOMPARE(right.y(), left.y());
    // The left edges are one box width plus the gap apart: 280 + 20 = 300.
    QCOMPARE(right.x() - left.x(), 280 + 20);
    auto* reveal = dialog->findChild<QPushButton*>("reveal");
    auto* done = dialog->findChild<QPushButton*>("done");
    QVERIFY(reveal->x() < done->x());
    // Being the default button is what lets Return press it, as keysClose() expects.
    QVERIFY(done->isDefault());
}

void InspectorTest::keysClose_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    QTest::newRow("Return is Done") << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(QDialog::Rejected);
}

void InspectorTest::keysClose() {
    QFETCH(int, key);
    QFETCH(int, result);
    auto dialog = open(record(5, {0, 0, 100, 50}, 300, photo_));
    // The keyboard focus is settled only once the window is on the screen, and the key below is
    // sent to the widget that has it.
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    // The key goes where a real one would go and passes on to the dialog if that widget does not
    // use it. Without any focus, as when the application is not active, the dialog gets it
    // directly.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog.get(),
                    Qt::Key(key));
    // The key is handled within keyClick(), so no wait is needed. A count of 1 also rules out that
    // the dialog finishes twice.
    QCOMPARE(finished.count(), 1);
    // finished() carries the result code as its first argument.
    QCOMPARE(finished.at(0).at(0).toInt(), result);
    QVERIFY(!dialog->isVisible());
}

void InspectorTest::closedWhileLoading() {
    // The crop is decoded after the dialog is gone: every pool thread is held until then. Its
    // delivery is dropped: no call is handed to the dialog's former address.
    QThreadPool& pool = WorkerTask::pool();
    QSemaphore release;
    for (int i = 0; i < pool.maxThreadCount(); ++i) pool.start([&release] { release.acquire(); });
    const QObject* gone = nullptr;
    {
        auto dialog = open(record(8, {0, 0, 100, 50}, 300, photo_));
        gone = dialog.get();
        const bool waiting = !dialog->loadFinished() && dialog->original().isNull();
        if (!waiting) release.release(pool.maxThreadCount());
        QVERIFY(waiting);
    }
    CallsTo calls(gone);
    QCoreApplication::instance()->installEventFilter(&calls);
    release.release(pool.maxThreadCount());
    QVERIFY(pool.waitForDone(120000));
    QCoreApplication::processEvents();
    QCoreApplication::instance()->removeEventFilter(&calls);
    QCOMPARE(calls.count, 0);
}

QTEST_MAIN(InspectorTest)
#include "InspectorTest.moc"

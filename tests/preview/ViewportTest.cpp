// Tests of the mosaic viewport: zoom choices and their formulas, the zoom state across updates,
// gestures, centring, hit-testing, click versus drag, outlines and the area-averaged drawing.
// Every test also runs at device pixel ratio 2 (the "@2x" CTest entries).

#include <cmath>
#include <memory>
#include <random>

#include <QGestureEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QPointingDevice>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QWheelEvent>
#include <QtTest>

#include "PreviewTestSupport.h"
#include "preview/ImagePyramid_p.h"
#include "preview/MosaicDocumentView.h"
#include "preview/MosaicScrollView.h"
#include "preview/MosaicViewport.h"
#include "preview/WorkerTask_p.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

/// The viewport's inputs with the zoom choice given by its picker title ("Fit", "25%", …).
MosaicViewport::Inputs inputs(QSizeF canvas, const QString& zoom,
                              std::vector<MosaicTileRecord> records = {},
                              bool showLowResolution = false, QImage image = {}) {
    if (image.isNull()) {
        image = solid(int(std::max(1.0, canvas.width() / 10)),
                      int(std::max(1.0, canvas.height() / 10)), QColor(200, 40, 40));
    }
    const std::optional<MosaicZoom> choice = MosaicZooms::fromTitle(zoom);
    if (!choice) qFatal("no zoom choice is titled %s", qPrintable(zoom));
    return {image, canvas, std::move(records), showLowResolution, *choice};
}

/// The title of the zoom choice `scroll` holds; empty before the first.
QString choiceTitle(const MosaicScrollView* scroll) {
    const std::optional<MosaicZoom> choice = scroll->zoomChoice();
    return choice ? MosaicZooms::title(*choice) : QString();
}

/// The title of the zoom choice a zoomChanged() signal carried.
QString signalledTitle(const QSignalSpy& spy, int i) {
    return MosaicZooms::title(spy.at(i).at(0).value<MosaicZoom>());
}

/// A viewport whose visible area is `visible` points (no frame, no scroll bars yet).
std::unique_ptr<MosaicViewport> viewport(QSize visible, bool show = true) {
    auto view = std::make_unique<MosaicViewport>();
    view->resize(visible);
    // With `show` false the window has never been on screen, which the "later" rows of
    // zoomChoices() need. Otherwise the view is returned once the window is exposed, because its
    // size and device pixel ratio are read straight afterwards. A window that never appears gives
    // a null pointer, so callers check the result before using it.
    if (show) {
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get())) return nullptr;
    }
    return view;
}

// The result is in canvas units, so it can be compared directly with half the canvas size.
QPointF visibleCentre(const MosaicScrollView* scroll) {
    return scroll->visibleCanvasRect().center();
}

/// The viewport's pixels as painted, at its device pixel ratio.
QImage painted(MosaicViewport* view) {
    // Grabbing the scroll area's inner widget leaves the scroll bars out of the picture. At device
    // pixel ratio 2 an area of 600 points yields 1200 pixels, so callers that work with positions
    // scale them first. RGB32 makes each pixel opaque, which lets it be compared with a palette
    // colour's rgb() value.
    QWidget* area = view->scrollView()->viewport();
    return area->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// An angle of 120 is one wheel notch. The pixel delta stays empty, so the angle is the only scroll
// amount the handler gets. sendEvent() delivers synchronously, and the caller can read the new
// zoom as soon as this returns.
void sendCtrlWheel(QWidget* target, QPointF at, int angle) {
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &wheel);
}

}  // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared
// here, with initTestCase() once before the others. A slot ending in _data is not a test of its
// own: it runs before its partner to supply the rows.
class ViewportTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void zoomChoices_data();
    void zoomChoices();
    void printSizeFormula_data();
    void printSizeFormula();
    void zoomStateAcrossUpdates_data();
    void zoomStateAcrossUpdates();
    void gesturesMakeCustom_data();
    void gesturesMakeCustom();
    void centringPerAxis_data();
    void centringPerAxis();
    void transparentPictureShowsBackground();
    void hitTesting_data();
    void hitTesting();
    void clickVersusDrag_data();
    void clickVersusDrag();
    void outlines_data();
    void outlines();
    void reductionsAverageTheirBlocks_data();
    void reductionsAverageTheirBlocks();
    void strongReductionsMatchAreaAverage_data();
    void strongReductionsMatchAreaAverage();
    void destroyedWhileReducing();
};

// A failure here makes Qt Test skip the remaining tests, so a run whose window does not have the
// expected device pixel ratio stops at once instead of testing the wrong scale.
void ViewportTest::initTestCase() {
    auto view = viewport(QSize(200, 100));
    QVERIFY(view);
    QCOMPARE(shownScale(view.get()), expectedScale());
}

void ViewportTest::zoomChoices_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QSizeF>("canvas");
    QTest::addColumn<QSize>("visible");
    QTest::addColumn<QString>("window");  // "shown", "hidden" (shown, then hidden) or "later"
    QTest::addColumn<double>("expected");
    QTest::addColumn<bool>("perDevicePixel");  // expected ÷ the window's device pixel ratio

    const QSizeF print(3600, 2400);
    const QSize area(900, 600);
    QTest::newRow("Fit 3600x2400 in 900x600")
        << "Fit" << print << area << "shown" << 0.245 << false;
    QTest::newRow("Fit below the minimum")
        << "Fit" << QSizeF(100000, 100) << area << "shown" << 0.01 << false;
    QTest::newRow("Fit above the maximum")
        << "Fit" << QSizeF(10, 10) << area << "shown" << 8.0 << false;
    QTest::newRow("25% in a window") << "25%" << print << area << "shown" << 0.25 << true;
    QTest::newRow("50% in a window") << "50%" << print << area << "shown" << 0.5 << true;
    QTest::newRow("100% in a window") << "100%" << print << area << "shown" << 1.0 << true;
    QTest::newRow("200% in a window") << "200%" << print << area << "shown" << 2.0 << true;
    QTest::newRow("100% outside a window") << "100%" << print << area << "hidden" << 0.5 << false;
    QTest::newRow("200% outside a window") << "200%" << print << area << "hidden" << 1.0 << false;
    QTest::newRow("Print size outside a window")
        << "Print size" << print << area << "hidden" << 0.24 << false;
    QTest::newRow("Custom keeps the initial 1")
        << "Custom" << print << area << "shown" << 1.0 << false;
    // Chosen while the window has no size yet: applied once it is shown.
    QTest::newRow("100% before the window is shown")
        << "100%" << print << area << "later" << 1.0 << true;
    QTest::newRow("Fit before the window is shown")
        << "Fit" << print << area << "later" << 0.245 << false;
}

void ViewportTest::zoomChoices() {
    QFETCH(QString, choice);
    QFETCH(QSizeF, canvas);
    QFETCH(QSize, visible);
    QFETCH(QString, window);
    QFETCH(double, expected);
    QFETCH(bool, perDevicePixel);

    auto view = viewport(visible, window != "later");
    QVERIFY(view);
    if (window == "hidden") view->hide();
    view->setInputs(inputs(canvas, choice));
    if (window == "later") {
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }
    QCoreApplication::processEvents();  // scroll bars settle

    MosaicScrollView* scroll = view->scrollView();
    if (perDevicePixel) expected /= shownScale(view.get());
    QCOMPARE(scroll->magnification(), expected);
    QCOMPARE(choiceTitle(scroll), choice);
    QCOMPARE(scroll->fitsImage(), choice == "Fit");
    if (choice == "Custom" || window == "hidden") return;
    // Every applied choice is centred on the document's centre (scroll positions are whole
    // points, so within one point).
    const QPointF centre = visibleCentre(scroll);
    const double point = 1 / scroll->magnification();
    QVERIFY2(std::abs(centre.x() - canvas.width() / 2) <= point &&
                 std::abs(centre.y() - canvas.height() / 2) <= point,
             qPrintable(QString("centre %1,%2").arg(centre.x()).arg(centre.y())));
}

void ViewportTest::printSizeFormula_data() {
    QTest::addColumn<double>("widthPoints");
    QTest::addColumn<double>("millimetres");
    QTest::addColumn<double>("expected");
    // 1920 points over 508 mm is 96 points per inch: 300 print pixels span one inch at 0.32.
    QTest::newRow("96 points per inch") << 1920.0 << 508.0 << 0.32;
    // This row and the next two have no usable physical width and must fall back to 72 ÷ 300 =
    // 0.24. Not-a-number needs its own row because it fails each ordered comparison, so a test for
    // "zero or less" would not catch it.
    QTest::newRow("no physical size") << 2560.0 << 0.0 << 0.24;
    QTest::newRow("negative physical size") << 2560.0 << -3.0 << 0.24;
    QTest::newRow("not a number") << 2560.0 << std::nan("") << 0.24;
}

// The formula is a static function, so no window is needed. QCOMPARE allows a tiny relative error
// between doubles, which means 0.32 need not match to the last bit.
void ViewportTest::printSizeFormula() {
    QFETCH(double, widthPoints);
    QFETCH(double, millimetres);
    QFETCH(double, expected);
    QCOMPARE(MosaicScrollView::printSizeMagnification(widthPoints, millimetres), expected);
}

void ViewportTest::zoomStateAcrossUpdates_data() {
    QTest::addColumn<QString>("choice");  // taken over first
    QTest::addColumn<bool>("pinch");      // then a Ctrl+wheel notch, written back as "Custom"
    QTest::addColumn<QString>("change");  // "frame", "resize" or "canvas"
    QTest::addColumn<bool>("kept");       // magnification and visible area stay

    // The "Custom" rows start from "50%" and reach "Custom" through a wheel notch, as a user
    // would. Their magnification has to survive each kind of update. A percentage survives a new
    // frame, but is applied afresh and centred again when the canvas changes size.
    QTest::newRow("Custom through a new frame") << "50%" << true << "frame" << true;
    QTest::newRow("Custom through a resize") << "50%" << true << "resize" << true;
    QTest::newRow("Custom through a canvas change") << "50%" << true << "canvas" << true;
    QTest::newRow("200% scrolled through a new frame") << "200%" << false << "frame" << true;
    QTest::newRow("50% re-applied on a canvas change") << "50%" << false << "canvas" << false;
}

void ViewportTest::zoomStateAcrossUpdates() {
    QFETCH(QString, choice);
    QFETCH(bool, pinch);
    QFETCH(QString, change);
    QFETCH(bool, kept);

    auto view = viewport(QSize(600, 400));
    QVERIFY(view);
    MosaicScrollView* scroll = view->scrollView();
    const QSizeF canvas(3000, 2000);
    view->setInputs(inputs(canvas, choice));
    QCoreApplication::processEvents();
    QString zoom = choice;
    if (pinch) {
        QSignalSpy spy(view.get(), &MosaicViewport::zoomChanged);
        sendCtrlWheel(scroll->viewport(), QPointF(150, 100), 120);
        QCOMPARE(spy.count(), 1);
        zoom = signalledTitle(spy, 0);
        QCOMPARE(zoom, QString("Custom"));
        view->setInputs(inputs(canvas, zoom));  // the window writes the choice back
    } else {
        scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->value() - 37);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->value() + 23);
    }
    QCoreApplication::processEvents();
    const double before = scroll->magnification();
    const QRectF seen = scroll->visibleCanvasRect();

    QSizeF now = canvas;
    if (change == "frame") {
        view->setInputs(inputs(canvas, zoom, {}, false, solid(300, 200, Qt::blue)));
    } else if (change == "resize") {
        view->resize(700, 500);
    } else {
        now = QSizeF(4000, 3000);
        view->setInputs(inputs(now, zoom));
    }
    QCoreApplication::processEvents();

    if (kept) {
        QCOMPARE(scroll->magnification(), before);
        if (change == "frame") QCOMPARE(scroll->visibleCanvasRect(), seen);
        return;
    }
    QCOMPARE(scroll->magnification(), 0.5 / shownScale(view.get()));
    const QPointF centre = visibleCentre(scroll);
    QVERIFY(std::abs(centre.x() - now.width() / 2) <= 1 / scroll->magnification());
    QVERIFY(std::abs(centre.y() - now.height() / 2) <= 1 / scroll->magnification());
}

void ViewportTest::gesturesMakeCustom_data() {
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<double>("factor");
    // A notch multiplies the zoom by the fourth root of 2, about 1.19, so four notches in one
    // direction double or halve it.
    QTest::newRow("Ctrl+wheel in") << "wheel" << std::exp2(0.25);
    QTest::newRow("Ctrl+wheel out") << "wheel-out" << std::exp2(-0.25);
    QTest::newRow("touchpad zoom") << "native" << 1.5;
    QTest::newRow("touchscreen pinch") << "pinch" << 1.75;
}

void ViewportTest::gesturesMakeCustom() {
    QFETCH(QString, gesture);
    QFETCH(double, factor);

    auto view = viewport(QSize(800, 600));
    QVERIFY(view);
    MosaicScrollView* scroll = view->scrollView();
    QWidget* area = scroll->viewport();
    const QSizeF canvas(4000, 3000);
    view->setInputs(inputs(canvas, "Fit"));
    const double fit = scroll->magnification();
    QCOMPARE(fit, 0.196);

    QSignalSpy spy(view.get(), &MosaicViewport::zoomChanged);
    const QPointF anchor(200, 150);
    const QPointF under = scroll->canvasPoint(anchor);
    if (gesture == "wheel" || gesture == "wheel-out") {
        sendCtrlWheel(area, anchor, gesture == "wheel" ? 120 : -120);
    } else if (gesture == "native") {
        QNativeGestureEvent zoom(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                                 anchor, anchor, area->mapToGlobal(anchor), factor - 1, QPointF());
        QCoreApplication::sendEvent(area, &zoom);
    } else {
        QPinchGesture pinch;
        pinch.setChangeFlags(QPinchGesture::ScaleFactorChanged);
        pinch.setScaleFactor(factor);
        pinch.setCenterPoint(area->mapToGlobal(anchor));
        QGestureEvent event({&pinch});
        QCoreApplication::sendEvent(area, &event);
    }
    QCOMPARE(spy.count(), 1);
    QCOMPARE(signalledTitle(spy, 0), QString("Custom"));
    QCOMPARE(choiceTitle(scroll), QString("Custom"));
    QVERIFY(!scroll->fitsImage());
    QVERIFY(std::abs(scroll->magnification() - fit * factor) < 1e-9);
    if (factor > 1) {
        // Zooming in keeps the canvas point under the pointer (scroll positions are whole
        // points).
        const QPointF after = scroll->canvasPoint(anchor);
        QVERIFY(std::abs(after.x() - under.x()) <= 1 / scroll->magnification());
        QVERIFY(std::abs(after.y() - under.y()) <= 1 / scroll->magnification());
    }

    // No refit on resize after a gesture; "Fit" again refits at once and on every resize.
    const double custom = scroll->magnification();
    view->resize(600, 500);
    QCoreApplication::processEvents();
    QCOMPARE(scroll->magnification(), custom);
    view->setInputs(inputs(canvas, "Fit"));
    QCOMPARE(scroll->magnification(), 0.98 * 600 / 4000);
    view->resize(1000, 600);
    QCoreApplication::processEvents();
    QCOMPARE(scroll->magnification(), 0.98 * 600 / 3000);
}

// 2600 device pixels are 2600 points at ratio 1 and 1300 at ratio 2, more than the view in both
// runs. The small sizes, up to 300 × 200, stay below it in both.
void ViewportTest::centringPerAxis_data() {
    QTest::addColumn<QSizeF>("canvas");  // shown at "100%" in 600 × 400 points
    QTest::addColumn<bool>("centredX");
    QTest::addColumn<bool>("centredY");
    // Sizes in device pixels at "100%": the same classification at ratio 1 and 2.
    QTest::newRow("wide and short") << QSizeF(2600, 100) << false << true;
    QTest::newRow("narrow and tall") << QSizeF(100, 2600) << true << false;
    QTest::newRow("small") << QSizeF(300, 200) << true << true;
    QTest::newRow("large") << QSizeF(2600, 2600) << false << false;
}

void ViewportTest::centringPerAxis() {
    QFETCH(QSizeF, canvas);
    QFETCH(bool, centredX);
    QFETCH(bool, centredY);

    auto view = viewport(QSize(600, 400));
    QVERIFY(view);
    MosaicScrollView* scroll = view->scrollView();
    view->setInputs(inputs(canvas, "100%"));
    QCoreApplication::processEvents();
    const double m = scroll->magnification();
    // The inner widget's actual size is used rather than 600 × 400, because a scroll bar needed by
    // one axis can take room from the other.
    const QSizeF visible = QSizeF(scroll->viewport()->size()) / m;  // canvas units
    const QRectF seen = scroll->visibleCanvasRect();
    if (centredX) {
        // On a centred axis the visible area is larger than the canvas and starts at a negative
        // coordinate: a canvas of 100 units in 600 visible units starts at (100 − 600) ÷ 2 = −250.
        QCOMPARE(seen.x(), (canvas.width() - visible.width()) / 2);
    } else {
        // On a scrolling axis the visible area has to stay within the canvas, with one point of
        // allowance for whole-point scroll positions.
        QVERIFY(seen.x() >= 0 && seen.right() <= canvas.width() + 1 / m);
    }
    if (centredY) {
        QCOMPARE(seen.y(), (canvas.height() - visible.height()) / 2);
    } else {
        QVERIFY(seen.y() >= -1 / m && seen.bottom() <= canvas.height() + 1 / m);
    }

    // The picture is drawn where the mapping says: equal margins on a centred axis, none on a
    // scrolling one.
    const QImage pixels = painted(view.get());
    const QRgb background = scroll->viewport()->palette().color(QPalette::Window).rgb();
    QRect drawn;
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            if (pixels.pixel(x, y) != background) drawn |= QRect(x, y, 1, 1);
        }
    }
    // QRect::right() is the last column inside the rectangle, hence the − 1. Columns 250 to 349 of
    // 600 leave 250 on the left and 600 − 1 − 349 = 250 on the right.
    const int right = pixels.width() - 1 - drawn.right(),
              bottom = pixels.height() - 1 - drawn.bottom();
    if (centredX) {
        // An odd number of spare pixels cannot be split evenly, so the margins may differ by one.
        QVERIFY2(std::abs(drawn.left() - right) <= 1,
                 qPrintable(QString("%1 %2").arg(drawn.left()).arg(right)));
    } else {
        QVERIFY(drawn.left() == 0 && right == 0);
    }
    if (centredY) {
        QVERIFY2(std::abs(drawn.top() - bottom) <= 1,
                 qPrintable(QString("%1 %2").arg(drawn.top()).arg(bottom)));
    } else {
        QVERIFY(drawn.top() == 0 && bottom == 0);
    }
}

void ViewportTest::transparentPictureShowsBackground() {
    // The preview canvas starts fully transparent: the area behind it is the window colour,
    // and a faint frame shows the canvas's edge from the start.
    auto view = viewport(QSize(300, 200));
    QVERIFY(view);
    QImage clear(120, 80, QImage::Format_RGBA8888_Premultiplied);
    clear.fill(Qt::transparent);
    view->setInputs(inputs(QSizeF(120, 80), "Fit", {}, false, clear));
    view->scrollView()->clearFocus();
    const QImage pixels = painted(view.get());
    const QColor background = view->scrollView()->viewport()->palette().color(QPalette::Window);
    // Every pixel that is not the background lies on one rectangle around the canvas, in a
    // colour close to the background's.
    QRect frame;
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            if (pixels.pixelColor(x, y) != background) frame |= QRect(x, y, 1, 1);
    QVERIFY(!frame.isEmpty());
    QVERIFY2(frame.width() > pixels.width() * 0.9 && frame.height() > pixels.height() * 0.9,
             qPrintable(QStringLiteral("%1 x %2").arg(frame.width()).arg(frame.height())));
    const int edge = int(std::ceil(pixels.devicePixelRatio()));
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const QColor pixel = pixels.pixelColor(x, y);
            if (pixel == background) continue;
            const bool onFrame = x - frame.left() < edge || frame.right() - x < edge ||
                                 y - frame.top() < edge || frame.bottom() - y < edge;
            QVERIFY2(onFrame, qPrintable(QStringLiteral("%1, %2").arg(x).arg(y)));
            QVERIFY(std::abs(pixel.lightness() - background.lightness()) < 80);
        }
    }
    for (const QPoint& corner : {frame.topLeft(), frame.bottomRight()})
        QVERIFY(pixels.pixelColor(corner) != background);

    // With the keyboard focus the view shows a frame in the highlight colour along its edge.
    view->scrollView()->setFocus();
    QTRY_VERIFY(view->scrollView()->hasFocus());
    const QImage focused = painted(view.get());
    const QColor highlight = view->scrollView()->palette().color(QPalette::Highlight);
    const QPoint middleOfLeftEdge(int(focused.devicePixelRatio()), focused.height() / 2);
    QCOMPARE(focused.pixelColor(middleOfLeftEdge), highlight);
    QCOMPARE(pixels.pixelColor(middleOfLeftEdge), background);
}

void ViewportTest::hitTesting_data() {
    QTest::addColumn<QPointF>("at");     // canvas point, origin bottom-left
    QTest::addColumn<bool>("reversed");  // records in the order second, first
    QTest::addColumn<bool>("empty");     // no records at all
    QTest::addColumn<int>("expected");   // id of the selected record, 0 for none

    // Record 1 is (0, 0, 100, 50), the bottom-left corner; record 2 (50, 25, 100, 50) overlaps it.
    QTest::newRow("bottom-left tile") << QPointF(10, 10) << false << false << 1;
    QTest::newRow("overlap: the earlier record wins") << QPointF(75, 40) << false << false << 1;
    QTest::newRow("overlap, reversed order") << QPointF(75, 40) << true << false << 2;
    // (130, 65) lies beyond the first record's right edge at 100 and top edge at 50, but inside
    // the second, which reaches (150, 75).
    QTest::newRow("only the second") << QPointF(130, 65) << false << false << 2;
    // If y were measured from the top, 490 would become 10 and hit record 1. The row guards the
    // flip between canvas and widget coordinates.
    QTest::newRow("top-left is not bottom-left") << QPointF(10, 490) << false << false << 0;
    QTest::newRow("outside every tile") << QPointF(500, 300) << false << false << 0;
    // The point maps to widget x = 10 − 5.88, about 4, left of the document's edge at 10. Clamping
    // it onto the canvas would wrongly select record 1.
    QTest::newRow("in the centring margin") << QPointF(-6, 10) << false << false << 0;
    QTest::newRow("empty record list") << QPointF(10, 10) << false << true << 0;
}

void ViewportTest::hitTesting() {
    QFETCH(QPointF, at);
    QFETCH(bool, reversed);
    QFETCH(bool, empty);
    QFETCH(int, expected);

    std::vector<MosaicTileRecord> records{record(1, {0, 0, 100, 50}), record(2, {50, 25, 100, 50})};
    if (reversed) std::swap(records[0], records[1]);
    if (empty) records.clear();
    // "Fit" of 1000 × 500 in 1000 × 500: magnification 0.98, the document at (10, 5).
    auto view = viewport(QSize(1000, 500));
    QVERIFY(view);
    view->setInputs(inputs(QSizeF(1000, 500), "Fit", records));
    QSignalSpy spy(view.get(), &MosaicViewport::tileSelected);
    // Turns the canvas point into a widget position by hand, with y flipped: (10, 10) becomes (10
    // + 9.8, 5 + 490 × 0.98), rounded to (20, 485). Doing the sum here keeps the test independent
    // of the viewport's own mapping.
    const QPoint click(qRound(10 + at.x() * 0.98), qRound(5 + (500 - at.y()) * 0.98));
    QTest::mouseClick(view->scrollView()->viewport(), Qt::LeftButton, {}, click);
    if (expected == 0) {
        QCOMPARE(spy.count(), 0);
    } else {
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<MosaicTileRecord>().id, expected);
    }
}

void ViewportTest::clickVersusDrag_data() {
    QTest::addColumn<QPoint>("moved");
    QTest::addColumn<bool>("selects");
    QTest::newRow("still") << QPoint(0, 0) << true;
    // A slight slip of the hand between press and release still counts as a click and must not
    // scroll.
    QTest::newRow("a few pixels") << QPoint(2, 1) << true;
    QTest::newRow("drag right") << QPoint(40, 0) << false;
    QTest::newRow("drag up and left") << QPoint(-25, -30) << false;
}

void ViewportTest::clickVersusDrag() {
    QFETCH(QPoint, moved);
    QFETCH(bool, selects);

    auto view = viewport(QSize(600, 400));
    QVERIFY(view);
    MosaicScrollView* scroll = view->scrollView();
    QWidget* area = scroll->viewport();
    // The single record covers the whole canvas, so a click anywhere selects it and a missing
    // signal can only mean a drag. At "200%" the document is at least 4000 points wide and high in
    // either run, which leaves room to scroll every way.
    view->setInputs(inputs(QSizeF(4000, 4000), "200%", {record(7, {0, 0, 4000, 4000})}));
    QCoreApplication::processEvents();
    const QRectF before = scroll->visibleCanvasRect();
    QSignalSpy spy(view.get(), &MosaicViewport::tileSelected);

    const QPoint start(300, 200);
    QTest::mousePress(area, Qt::LeftButton, {}, start);
    // The pointer travels in four equal steps, for example 10, 20, 30 and 40 points. The moves
    // name no changed button but list the left one as held, as Qt does for real mouse moves.
    for (int step = 1; step <= 4; ++step) {
        const QPointF at = start + QPointF(moved) * step / 4;
        QMouseEvent move(QEvent::MouseMove, at, area->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(area, &move);
    }
    QTest::mouseRelease(area, Qt::LeftButton, {}, start + moved);

    QCOMPARE(spy.count(), selects ? 1 : 0);
    const QPointF shift = scroll->visibleCanvasRect().topLeft() - before.topLeft();
    if (selects) {
        QCOMPARE(shift, QPointF());
    } else {
        // The document follows the pointer: the visible area moves the other way (canvas y up).
        const double m = scroll->magnification();
        // At magnification 2, dragging by (40, 0) moves the visible area by (−20, 0), and (−25,
        // −30) moves it by (12.5, −15).
        QCOMPARE(shift, QPointF(-moved.x() / m, moved.y() / m));
    }
}

void ViewportTest::outlines_data() {
    QTest::addColumn<double>("dpi");
    QTest::addColumn<bool>("show");
    QTest::addColumn<QString>("zoom");
    QTest::addColumn<bool>("outlined");
    // The limit is strict: just under 150 DPI is outlined, exactly 150 is not. The remaining rows
    // switch the inspection off or repeat a low value at higher zooms, where the line must keep
    // its width.
    QTest::newRow("149.99 DPI at 25%") << 149.99 << true << "25%" << true;
    QTest::newRow("150.0 DPI is not low") << 150.0 << true << "25%" << false;
    QTest::newRow("inspection off") << 80.0 << false << "25%" << false;
    QTest::newRow("100 DPI at 100%") << 100.0 << true << "100%" << true;
    QTest::newRow("100 DPI at 200%") << 100.0 << true << "200%" << true;
}

void ViewportTest::outlines() {
    QFETCH(double, dpi);
    QFETCH(bool, show);
    QFETCH(QString, zoom);
    QFETCH(bool, outlined);

    // A grey print with the tested tile in the middle and a sharp one beside it.
    const QSizeF canvas(1200, 800);
    // The tile's centre, (600, 400), is also the canvas centre, so its left edge is in view even
    // at "200%", where the canvas is larger than the view.
    const Rect tile{500, 350, 200, 100};
    auto view = viewport(QSize(600, 400));
    QVERIFY(view);
    MosaicScrollView* scroll = view->scrollView();
    view->setInputs(inputs(canvas, zoom, {record(1, {0, 0, 100, 100}, 400), record(2, tile, dpi)},
                           show, solid(1200, 800, QColor(128, 128, 128))));
    QCoreApplication::processEvents();
    const QImage pixels = painted(view.get());
    const double scale = pixels.devicePixelRatio();

    // Orange against grey shows in the blue component: coverage = 1 − blue ÷ 128.
    auto coverage = [&](int x, int y) {
        // The grey has blue 128: an untouched pixel gives 0, full orange 1 and an antialiased one
        // the fraction in between. Clamping turns anything bluer than the grey into 0, so a light
        // window background around the print adds nothing.
        return std::clamp(1 - qBlue(pixels.pixel(x, y)) / 128.0, 0.0, 1.0);
    };
    double total = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) total += coverage(x, y);
    }
    // The sharp tile at 400 DPI must never be outlined, so without a low one the whole picture has
    // to be free of orange.
    if (!outlined) {
        QCOMPARE(total, 0.0);
        return;
    }
    // Across the tile's left edge, halfway up: 1.5 points of orange, whatever the zoom.
    const QPointF origin = scroll->documentOrigin();
    const double m = scroll->magnification();
    // Positions are worked out in points and then scaled to device pixels. For the "25%" row at
    // ratio 1 the document starts at (150, 100), which puts the edge at 150 + 500 × 0.25 = 275 and
    // the row at 100 + 400 × 0.25 = 200.
    const double edgeX = (origin.x() + tile.x * m) * scale;
    const int row = int((origin.y() + (canvas.height() - tile.y - tile.height / 2) * m) * scale);
    double width = 0;
    // Adding up the partial coverage across the edge gives the line's width wherever it falls on
    // the pixel grid: 1.5 at ratio 1 and 3 at ratio 2. The 17 pixels do not reach the tile's right
    // edge, which is 50 device pixels away at "25%".
    for (int x = int(edgeX) - 8; x <= int(edgeX) + 8; ++x) {
        if (x >= 0 && x < pixels.width()) width += coverage(x, row);
    }
    QVERIFY2(std::abs(width - 1.5 * scale) < 0.3,
             qPrintable(QString("outline %1 device pixels at %2").arg(width).arg(m)));
}

void ViewportTest::reductionsAverageTheirBlocks_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("alpha");
    QTest::newRow("even") << QSize(16, 8) << false;
    // Odd sizes leave a last column or row with no partner, which has to be averaged over what is
    // there rather than padded.
    QTest::newRow("odd width") << QSize(13, 8) << false;
    QTest::newRow("odd both") << QSize(11, 7) << false;
    QTest::newRow("one column") << QSize(1, 9) << false;
    QTest::newRow("premultiplied alpha") << QSize(10, 6) << true;
}

void ViewportTest::reductionsAverageTheirBlocks() {
    QFETCH(QSize, size);
    QFETCH(bool, alpha);
    // Random pixels: each level pixel must be the mean of the picture pixels its block really
    // covers (rounding at each level allows a little drift).
    std::mt19937 random(size.width() * 31 + size.height());
    // The seed depends only on the size, so a failing row fails again with the same pixels.
    QImage picture(size, alpha ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBX8888);
    for (int y = 0; y < size.height(); ++y) {
        std::uint8_t* row = picture.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            const int a = alpha ? int(random() % 256) : 255;
            // No colour may exceed the alpha in premultiplied pixels, so each component is drawn
            // from 0 to a. Without alpha, a is 255 and the full range is used.
            for (int c = 0; c < 3; ++c) row[4 * x + c] = std::uint8_t(random() % (a + 1));
            row[4 * x + 3] = std::uint8_t(a);
        }
    }
    const std::vector<QImage> levels = ImagePyramid::reductions(picture);
    QVERIFY(!levels.empty());
    QCOMPARE(levels.back().size(), QSize(1, 1));
    for (std::size_t n = 0; n < levels.size(); ++n) {
        // Level n shrinks by 2 to the power n + 1, rounding sizes up: a width of 13 gives 7, 4, 2
        // and 1.
        const int block = 1 << (n + 1);
        const QImage& level = levels[n];
        QCOMPARE(level.width(), (size.width() + block - 1) / block);
        QCOMPARE(level.height(), (size.height() + block - 1) / block);
        for (int y = 0; y < level.height(); ++y) {
            for (int x = 0; x < level.width(); ++x) {
                for (int c = 0; c < 4; ++c) {
                    double sum = 0;
                    int count = 0;
                    // Blocks at the right and bottom are cut off at the picture's edge. For width
                    // 13, the last pixel of the first level covers column 12 alone.
                    for (int v = y * block; v < std::min((y + 1) * block, size.height()); ++v) {
                        for (int u = x * block; u < std::min((x + 1) * block, size.width()); ++u) {
                            sum += picture.constScanLine(v)[4 * u + c];
                            ++count;
                        }
                    }
                    const double got = level.constScanLine(y)[4 * x + c];
                    // Each halving may add half a step of rounding. The allowance is therefore 1
                    // at the first level, 1.5 at the second, and so on.
                    QVERIFY2(std::abs(got - sum / count) <= 0.5 * (n + 1) + 0.5,
                             qPrintable(QString("level %1 (%2, %3) component %4: %5, mean %6")
                                            .arg(n + 1)
                                            .arg(x)
                                            .arg(y)
                                            .arg(c)
                                            .arg(got)
                                            .arg(sum / count)));
                }
            }
        }
    }
}

void ViewportTest::strongReductionsMatchAreaAverage_data() {
    QTest::addColumn<QSize>("print");
    QTest::addColumn<QString>("zoom");
    // A small picture (a preview frame) is drawn from halvings made when first needed; a print
    // from halvings made on a pool thread, and at scales no halving gives, from an exact
    // rendition made there.
    QTest::newRow("small picture at 25%") << QSize(1200, 800) << "25%";
    QTest::newRow("print at 25%") << QSize(2400, 1600) << "25%";
    // In a 600 × 400 view "Fit" gives 0.98 × 0.2 = 0.196 device pixels per picture pixel at ratio
    // 1 and 0.392 at ratio 2, both between two halvings.
    QTest::newRow("print at Fit") << QSize(3000, 2000) << "Fit";
    QTest::newRow("odd-sized print at Fit") << QSize(3001, 2003) << "Fit";
}

void ViewportTest::strongReductionsMatchAreaAverage() {
    QFETCH(QSize, print);
    QFETCH(QString, zoom);

    // 3-pixel stripes shrunk several times: bilinear sampling alone gives anything between
    // black and white; an area average gives an even grey.
    auto view = viewport(QSize(600, 400));
    QVERIFY(view);
    MosaicScrollView* scroll = view->scrollView();
    const QImage picture = stripes(print.width(), print.height());
    view->setInputs(inputs(QSizeF(print), zoom, {}, false, picture));
    // The paint is forced first, because painting is what asks for the shrunken pictures. Without
    // it, the wait that follows could end before any work was requested.
    scroll->viewport()->repaint();
    QTRY_VERIFY(!scroll->documentView()->busy());
    QCoreApplication::processEvents();
    const QImage pixels = painted(view.get());
    const double scale = pixels.devicePixelRatio();

    // The document's corner is rounded to whole device pixels so that the reference is drawn
    // without being resampled again.
    const QPointF corner(std::round(scroll->documentOrigin().x() * scale),
                         std::round(scroll->documentOrigin().y() * scale));
    // Canvas and picture have the same size here, so this is also device pixels per picture pixel:
    // a 2400 × 1600 print at "25%" becomes 600 × 400.
    const double k = scroll->magnification() * scale;
    const QImage reference = picture.scaled(qRound(print.width() * k), qRound(print.height() * k),
                                            Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Compare where both exist, a pixel in from the document's edges.
    QRect area = QRect(corner.toPoint(), reference.size()).intersected(pixels.rect());
    area.adjust(1, 1, -1, -1);
    QImage shifted(pixels.size(), QImage::Format_RGB32);
    shifted.fill(Qt::black);
    {
        // The inner block ends the painter before the image is read. The new image keeps a ratio
        // of 1, so the drawing position is in device pixels even in the run at ratio 2.
        QPainter painter(&shifted);
        painter.drawImage(corner.toPoint(), reference);
    }
    const double difference = meanDifference(pixels, shifted, area);
    QVERIFY2(difference <= 2.0, qPrintable(QString("mean difference %1").arg(difference)));
}

void ViewportTest::destroyedWhileReducing() {
    // Halvings and a rendition still being made when the view goes: their results are dropped.
    // Every pool thread is held until the view is gone, so the work is certain to be pending.
    QThreadPool* pool = &WorkerTask::pool();
    QSemaphore release;
    // Each blocker occupies one thread until a permit is released. They refer to the local
    // semaphore, so they all have to finish before this function returns.
    for (int i = 0; i < pool->maxThreadCount(); ++i) pool->start([&release] { release.acquire(); });
    {
        auto view = viewport(QSize(300, 200));
        QVERIFY(view);
        view->setInputs(inputs(QSizeF(3000, 2000), "Fit", {}, false, stripes(3000, 2000)));
        view->scrollView()->viewport()->repaint();
        // Waiting a little past renditionDelay lets the exact rendition be requested as well, so
        // both kinds of work are outstanding.
        QTest::qWait(MosaicDocumentView::renditionDelay + 10);
        // The state is stored before it is checked because a failing QVERIFY returns from the
        // function. The permits have to be given out first, or the blockers would go on waiting on
        // a destroyed semaphore.
        const bool busy = view->scrollView()->documentView()->busy();
        if (!busy) release.release(pool->maxThreadCount());
        QVERIFY(busy);
    }
    // The view is gone by now. The held threads go free, the pending work runs to its end, and
    // processing events afterwards delivers anything still queued, so a result aimed at the dead
    // view would surface here.
    release.release(pool->maxThreadCount());
    pool->waitForDone();
    QCoreApplication::processEvents();
}

// Creates the application object the widgets need and runs the class. The .moc include after it is
// required because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(ViewportTest)
#include "ViewportTest.moc"

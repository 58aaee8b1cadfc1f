#include "preview/MosaicScrollView.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QGestureEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPen>
#include <QPinchGesture>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWindow>

#include "preview/Bands_p.h"
#include "preview/CanvasGeometry_p.h"
#include "preview/MosaicDocumentView.h"
#include "style/Colors.h"

namespace quorvel {

namespace {

// The negated comparison also sends NaN to the minimum, so the stored magnification can be divided
// by afterwards.
double clampMagnification(double m) {
    if (!(m >= MosaicScrollView::minimumMagnification)) m = MosaicScrollView::minimumMagnification;
    return std::min(m, MosaicScrollView::maximumMagnification);
}

// Ctrl+wheel: four notches of 15° double or halve the magnification.
constexpr double notchesPerDoubling = 4;

}  // namespace

MosaicScrollView::MosaicScrollView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(
        tr("Mosaic preview. Pinch to zoom, scroll to pan, click a photo to inspect."));
    // An opaque picture covers most of the area: paintEvent() fills only what it leaves.
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(false);
    // Qt no longer erases the viewport before a paint, so a pixel that paintEvent() leaves out
    // would keep stale content.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->grabGesture(Qt::PinchGesture);
    document_ = new MosaicDocumentView(this);
    document_->setOutlineColor(style::orange(palette()));
    connect(document_, &MosaicDocumentView::changed, viewport(), qOverload<>(&QWidget::update));
}

MosaicScrollView::~MosaicScrollView() = default;

// For a change of the document's canvas size. The magnification stays as it is; only the ranges
// derived from size × magnification are renewed.
void MosaicScrollView::documentResized() {
    updateScrollBars();
    viewport()->update();
}

void MosaicScrollView::takeZoomChoice(MosaicZoom choice) {
    zoomChoice_ = choice;
    fitsImage_ = choice == MosaicZoom::fit;
    applyZoom();
}

void MosaicScrollView::applyZoom() {
    const QSizeF canvas = document_->canvasSize();
    zoomPending_ = false;
    if (!zoomChoice_) return;
    const std::optional<double> m = magnificationFor(*zoomChoice_);
    if (!m) return;
    if (!(canvas.width() > 0) || viewport()->width() <= 0) {
        zoomPending_ = true;
        return;
    }
    setMagnification(*m, QPointF(canvas.width() / 2, canvas.height() / 2));
    // Outside a shown window the device pixel ratio and the screen are stand-ins: apply the
    // choice again once the window is shown.
    if (zoomChoice_ != MosaicZoom::fit && !inShownWindow()) zoomPending_ = true;
}

std::optional<double> MosaicScrollView::magnificationFor(MosaicZoom choice) const {
    switch (choice) {
        case MosaicZoom::fit: {
            // A fitted document never needs scroll bars, so it fits the area without them.
            const QSizeF canvas = document_->canvasSize();
            const QSizeF visible(maximumViewportSize());
            return std::min(visible.width() / canvas.width(), visible.height() / canvas.height()) *
                   0.98;
        }
        case MosaicZoom::percent25:
            return 0.25 / backingScale();
        case MosaicZoom::percent50:
            return 0.5 / backingScale();
        case MosaicZoom::percent100:
            return 1.0 / backingScale();
        case MosaicZoom::percent200:
            return 2.0 / backingScale();
        case MosaicZoom::printSize:
            return printSizeMagnification();
        case MosaicZoom::custom:
            break;
    }
    return std::nullopt;
}

// `canvasCentre` has y growing upward and is flipped before scrolling. The ranges must already
// match the new magnification, or centreOn() would be clamped to the old ones.
void MosaicScrollView::setMagnification(double magnification, const QPointF& canvasCentre) {
    magnification_ = clampMagnification(magnification);
    updateScrollBars();
    centreOn(canvas::toTopLeft(canvasCentre, document_->canvasSize().height()), visibleSize());
    viewport()->update();
}

void MosaicScrollView::magnify(double factor, const QPointF& anchor) {
    fitsImage_ = false;
    zoomChoice_ = MosaicZoom::custom;
    zoomPending_ = false;
    if (factor > 0 && std::isfinite(factor)) {
        const QPointF point = (anchor - documentOrigin()) / magnification_;
        magnification_ = clampMagnification(magnification_ * factor);
        updateScrollBars();
        horizontalScrollBar()->setValue(int(std::lround(point.x() * magnification_ - anchor.x())));
        verticalScrollBar()->setValue(int(std::lround(point.y() * magnification_ - anchor.y())));
        viewport()->update();
    }
    emit magnified();
}

bool MosaicScrollView::inShownWindow() const {
    return window()->isVisible() && window()->windowHandle();
}

double MosaicScrollView::backingScale() const {
    return inShownWindow() ? window()->windowHandle()->devicePixelRatio() : 2.0;
}

// Screen points per physical inch, divided by the print's pixels per inch: 1440 points across 254
// mm are 144 points per inch. A width that is zero, negative or NaN takes the fallback.
double MosaicScrollView::printSizeMagnification(double widthPoints,
                                                double physicalWidthMillimetres) {
    if (!(physicalWidthMillimetres > 0)) return fallbackPrintMagnification;
    return widthPoints / (physicalWidthMillimetres / 25.4) / MosaicSettings::printDPI;
}

double MosaicScrollView::printSizeMagnification() const {
    const QScreen* screen = inShownWindow() ? window()->windowHandle()->screen() : nullptr;
    if (!screen) return fallbackPrintMagnification;
    return printSizeMagnification(screen->geometry().width(), screen->physicalSize().width());
}

QSizeF MosaicScrollView::visibleSize() const { return QSizeF(viewport()->size()); }

QPointF MosaicScrollView::documentOrigin() const { return originFor(visibleSize()); }

// `visible` is a parameter so that resizeEvent() can ask for the origin under the previous size. A
// 400-wide document in a 1000-wide area starts at 300; a 1500-wide one scrolled by 200 starts at
// −200.
QPointF MosaicScrollView::originFor(const QSizeF& visible) const {
    const QSizeF document = document_->canvasSize() * magnification_;
    // A document smaller than the visible area sits in its middle on that axis; a larger one
    // scrolls. Each axis on its own.
    const double x = document.width() < visible.width() ? (visible.width() - document.width()) / 2
                                                        : -horizontalScrollBar()->value();
    const double y = document.height() < visible.height()
                         ? (visible.height() - document.height()) / 2
                         : -verticalScrollBar()->value();
    return {x, y};
}

QPointF MosaicScrollView::canvasPoint(const QPointF& viewportPoint) const {
    return canvas::toBottomLeft((viewportPoint - documentOrigin()) / magnification_,
                                document_->canvasSize().height());
}

// Reaches beyond the canvas on an axis where the document is smaller than the viewport.
QRectF MosaicScrollView::visibleCanvasRect() const {
    const QRectF visible(-documentOrigin() / magnification_, visibleSize() / magnification_);
    return canvas::toBottomLeft(visible, document_->canvasSize().height());
}

void MosaicScrollView::updateScrollBars() {
    const QSizeF document = document_->canvasSize() * magnification_;
    // Without scroll bars when the whole document fits the area that has none, as QScrollArea
    // decides; otherwise ranges for the area that is visible now.
    const QSize largest = maximumViewportSize();
    const QSizeF visible =
        document.width() <= largest.width() && document.height() <= largest.height()
            ? QSizeF(largest)
            : visibleSize();
    // Rounding up keeps the last fraction of a pixel reachable: an excess of 100.3 gives 101. The
    // small tolerance stops floating-point noise from adding a step, so 100.0000001 gives 100.
    auto range = [](double length, double visible) {
        return length > visible ? int(std::ceil(length - visible - 1e-6)) : 0;
    };
    horizontalScrollBar()->setRange(0, range(document.width(), visible.width()));
    verticalScrollBar()->setRange(0, range(document.height(), visible.height()));
    horizontalScrollBar()->setPageStep(std::max(1, int(visible.width())));
    verticalScrollBar()->setPageStep(std::max(1, int(visible.height())));
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);
}

// Needs up-to-date ranges. On an axis where the document fits, the range is 0 to 0, so the value
// stays 0 and originFor() does the centring.
void MosaicScrollView::centreOn(const QPointF& documentPoint, const QSizeF& visible) {
    horizontalScrollBar()->setValue(
        int(std::lround(documentPoint.x() * magnification_ - visible.width() / 2)));
    verticalScrollBar()->setValue(
        int(std::lround(documentPoint.y() * magnification_ - visible.height() / 2)));
}

bool MosaicScrollView::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::PaletteChange:
            // The document holds its own copy of the colour, so a palette change has to be passed
            // on.
            document_->setOutlineColor(style::orange(palette()));
            break;
        case QEvent::Show:
            if (zoomPending_) applyZoom();
            break;
        case QEvent::NativeGesture:
        case QEvent::Gesture:
            if (gestureEvent(event)) return true;
            break;
        default:
            break;
    }
    return QAbstractScrollArea::event(event);
}

// Gestures can reach the viewport as well as the scroll area itself, so both handlers offer them
// to gestureEvent() first.
bool MosaicScrollView::viewportEvent(QEvent* event) {
    if ((event->type() == QEvent::NativeGesture || event->type() == QEvent::Gesture) &&
        gestureEvent(event)) {
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// Returns true only for a zoom or pinch it has consumed; other gestures go on to the base class.
// Callers pass nothing but the two gesture event types, which the second cast relies on.
bool MosaicScrollView::gestureEvent(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() != Qt::ZoomNativeGesture) return false;
        const QPointF anchor = viewport()->mapFromGlobal(gesture->globalPosition().toPoint());
        // The native value is an increment, so 0.1 means a factor of 1.1.
        magnify(1 + gesture->value(), anchor);
        event->accept();
        return true;
    }
    auto* gestures = static_cast<QGestureEvent*>(event);
    auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture));
    if (!pinch) return false;
    if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) {
        magnify(pinch->scaleFactor(), viewport()->mapFromGlobal(pinch->centerPoint().toPoint()));
    }
    gestures->accept(pinch);
    return true;
}

void MosaicScrollView::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    viewport()->update();
}

void MosaicScrollView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void MosaicScrollView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void MosaicScrollView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    // The background where an opaque picture leaves the area uncovered, everywhere else.
    QRegion background(event->rect());
    if (document_->isOpaque()) {
        const QRectF document(documentOrigin(), document_->canvasSize() * magnification_);
        background -= document.toAlignedRect().adjusted(1, 1, -1, -1);
    }
    for (const QRect& rect : background)
        bands::fillRect(painter, rect, palette().color(QPalette::Window));
    document_->draw(painter, event->rect(), QRectF(viewport()->rect()), documentOrigin(),
                    magnification_);
    // The frames are drawn in bands too (a line as tall as the view would go to Qt's pool), over
    // the part to repaint only.
    if (!document_->image().isNull() && !document_->isOpaque()) {
        // A picture with transparent parts (the growing preview, empty at first) gets a faint
        // frame, so that the canvas it fills in shows from its first frame on.
        const QRectF document(documentOrigin(), document_->canvasSize() * magnification_);
        QColor faint = palette().color(QPalette::WindowText);
        faint.setAlphaF(0.2f);
        bands::each(painter, document.toAlignedRect().adjusted(-1, -1, 1, 1) & event->rect(), [&] {
            painter.setPen(QPen(faint, 0));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(document.adjusted(-0.5, -0.5, 0.5, 0.5));
        });
    }
    if (hasFocus()) {
        // The focus frame: the highlight colour inside the edge, along the rounded corners.
        const QRectF edge = QRectF(viewport()->rect()).adjusted(1, 1, -1, -1);
        const double radius = std::max(cornerRadius_ - 1, 0.0);
        bands::each(painter, viewport()->rect() & event->rect(), [&] {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(edge, radius, radius);
        });
    }
}

void MosaicScrollView::resizeEvent(QResizeEvent*) {
    const QSize size = viewport()->size();
    if (size == previousSize_) return;
    // The document point in the middle of the area stays there while the area changes size.
    const QSizeF before(previousSize_);
    // Must be read before the ranges change, since that can clamp the scroll values. An 800-wide
    // area scrolled by 200 at magnification 1 has its centre at 600; at 600 wide, centreOn() then
    // scrolls to 300.
    const QPointF centre =
        (QPointF(before.width(), before.height()) / 2 - originFor(before)) / magnification_;
    // Stored before updateScrollBars(), which can show or hide a scroll bar and so resize the
    // viewport again from within this call.
    previousSize_ = size;
    updateScrollBars();
    if (fitsImage_ || zoomPending_) {
        applyZoom();
    } else {
        centreOn(centre, visibleSize());
    }
}

void MosaicScrollView::scrollContentsBy(int, int) { viewport()->update(); }

// One notch is 120 units of angle delta and zooms by 2^(1/4), about 1.19; the same turn back
// undoes it, short of the limits. The horizontal delta counts only when the vertical one is zero.
void MosaicScrollView::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    const QPoint delta = event->angleDelta();
    const double notches = (delta.y() != 0 ? delta.y() : delta.x()) / 120.0;
    if (notches != 0) magnify(std::exp2(notches / notchesPerDoubling), event->position());
    event->accept();
}

void MosaicScrollView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    pressed_ = true;
    dragging_ = false;
    pressPosition_ = event->position().toPoint();
    // Drags are measured from this starting point rather than from move to move, so no rounding
    // adds up.
    scrollAtPress_ = QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    event->accept();
}

void MosaicScrollView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    const QPoint moved = event->position().toPoint() - pressPosition_;
    // Below the platform's drag distance the press still counts as a click. Once passed, it stays
    // a drag even if the pointer returns.
    if (!dragging_ && moved.manhattanLength() >= QApplication::startDragDistance()) {
        dragging_ = true;
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
    if (dragging_) {
        // Moving the pointer right by 30 lowers the value by 30, so the document follows the hand.
        horizontalScrollBar()->setValue(scrollAtPress_.x() - moved.x());
        verticalScrollBar()->setValue(scrollAtPress_.y() - moved.y());
    }
    event->accept();
}

void MosaicScrollView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    const bool click = !dragging_;
    // The press state is cleared before the signal, so a slot that runs its own event loop doesn't
    // find a drag in progress.
    pressed_ = false;
    dragging_ = false;
    viewport()->unsetCursor();
    event->accept();
    if (click) {
        // Tests where the button went down, not where it was released. The record is a copy, so a
        // slot may replace the document's records.
        if (auto hit = document_->recordAt(canvasPoint(QPointF(pressPosition_)))) {
            emit tileClicked(*hit);
        }
    }
}

}  // namespace quorvel

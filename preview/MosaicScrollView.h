#pragma once

#include <optional>

#include <QAbstractScrollArea>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSize>

#include "engine/MosaicSettings.h"
#include "engine/MosaicTileRecord.h"
#include "workspace/MosaicZoom.h"

class QScreen;

namespace quorvel {

class MosaicDocumentView;

/// The scrolling, zooming part of the mosaic viewport: a scroll area whose document is sized in
/// canvas units and magnified by `magnification()` points per canvas unit (0.01 to 8.0). It holds
/// the zoom state taken over from the zoom choice, refits on every resize while "Fit" is in
/// force, centres a document
/// smaller than the visible area on each axis separately, zooms around the pointer on Ctrl+wheel
/// and touchpad or touchscreen pinches (which make the choice "Custom"), pans with the plain
/// wheel, the scroll bars, the keyboard and by dragging with the left button, and reports a click
/// (a press that moves less than the drag distance before release) on a tile.
///
/// GUI thread only.
class MosaicScrollView : public QAbstractScrollArea {
    Q_OBJECT

  public:
    static constexpr double minimumMagnification = 0.01;
    static constexpr double maximumMagnification = 8.0;
    /// Magnification of "Print size" when the screen's physical size is unknown: 72 ÷ 300.
    static constexpr double fallbackPrintMagnification = 72.0 / MosaicSettings::printDPI;

    explicit MosaicScrollView(QWidget* parent = nullptr);
    ~MosaicScrollView() override;

    /// The document: picture, canvas size, records. Owned by the scroll view.
    MosaicDocumentView* documentView() const { return document_; }

    /// Call after the document's canvas size changed: the scroll ranges follow; the
    /// magnification does not change.
    void documentResized();

    /// The zoom choice last taken over (none at creation).
    std::optional<MosaicZoom> zoomChoice() const { return zoomChoice_; }
    /// True while every resize refits the document: "Fit" is in force.
    bool fitsImage() const { return fitsImage_; }

    /// Takes over `choice`: remembers it, refits on resize only when it is "Fit", and applies it.
    void takeZoomChoice(MosaicZoom choice);

    /// Applies the current zoom choice, centred on the document's centre. Does nothing for
    /// "Custom" or before the first choice, and while the document or the visible area has no width
    /// (the choice is then applied at the first resize that gives both a width). A choice applied
    /// outside a shown window (device pixel ratio 2.0, "Print size" 0.24) is applied again when
    /// the window is shown.
    void applyZoom();

    /// The magnification that `choice` asks for before clamping, or none for "Custom". Uses the
    /// visible size (for "Fit" the area without scroll bars, which a fitted document never needs),
    /// the document size, `backingScale()` and the screen.
    std::optional<double> magnificationFor(MosaicZoom choice) const;

    /// Points per canvas unit.
    double magnification() const { return magnification_; }
    /// Sets the magnification, clamped to 0.01–8.0, with `canvasCentre` (canvas units, origin
    /// bottom-left) in the middle of the visible area as far as scrolling allows. Leaves the zoom
    /// choice alone.
    void setMagnification(double magnification, const QPointF& canvasCentre);

    /// Zooms by `factor` keeping the document point under `anchor` (viewport coordinates) in
    /// place, as a pinch: the choice becomes "Custom", refitting stops, magnified() follows.
    void magnify(double factor, const QPointF& anchor);

    /// Device pixels per point of the window that shows the view, or 2.0 while that window is
    /// not shown (Qt reports 1.0 then, whatever the screen it will appear on).
    double backingScale() const;

    /// "Print size" for a screen `widthPoints` wide and `physicalWidthMillimetres` across: its
    /// points per inch ÷ 300, or 0.24 when the physical width is not above 0.
    static double printSizeMagnification(double widthPoints, double physicalWidthMillimetres);
    /// "Print size" on the screen of the view's window; 0.24 without a shown window or screen.
    double printSizeMagnification() const;

    /// The visible area in canvas units, origin bottom-left; its origin is negative on an axis on
    /// which the document is smaller than the visible area and centred.
    QRectF visibleCanvasRect() const;
    /// The radius of the view's corners when its parent rounds them (0: square), which its
    /// focus frame follows.
    void setCornerRadius(double radius);

    /// The canvas point (origin bottom-left) under `viewportPoint`.
    QPointF canvasPoint(const QPointF& viewportPoint) const;
    /// Where the document's top-left corner lies in viewport coordinates.
    QPointF documentOrigin() const;

  signals:
    /// A pinch or Ctrl+wheel changed the magnification and made the choice "Custom".
    void magnified();
    /// A click hit this record (the first in array order that contains the point).
    void tileClicked(const quorvel::MosaicTileRecord& record);

  protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    bool gestureEvent(QEvent* event);
    void updateScrollBars();
    bool inShownWindow() const;
    QSizeF visibleSize() const;
    QPointF originFor(const QSizeF& visible) const;
    void centreOn(const QPointF& documentPoint, const QSizeF& visible);

    MosaicDocumentView* document_ = nullptr;
    std::optional<MosaicZoom> zoomChoice_;
    bool fitsImage_ = true;
    bool zoomPending_ = false;  // the choice could not be applied yet for lack of a width
    QSize previousSize_{0, 0};
    double magnification_ = 1.0;
    double cornerRadius_ = 0;
    // Left-button press: a click until it moves the drag distance, then a pan.
    bool pressed_ = false;
    bool dragging_ = false;
    QPoint pressPosition_;
    QPoint scrollAtPress_;
};

}  // namespace quorvel

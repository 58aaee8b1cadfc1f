#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QTimer>

#include "engine/MosaicTileRecord.h"

class QPainter;

namespace quorvel {

class WorkerTask;

/// The document of the mosaic viewport: the picture stretched over a canvas of `canvasSize`
/// units, the tile records that can be outlined and clicked, and the drawing of both.
///
/// Canvas coordinates have their origin at the bottom-left corner with y growing upward, like the
/// records' rectangles; the picture is always stretched over the whole canvas whatever its own
/// pixel size, so a preview of lower resolution still lines up with print-pixel rectangles.
///
/// Reductions are drawn so that every zoom shows what an area-averaged reduction of the picture
/// shows, not the aliasing of bilinear sampling: from area-averaged halvings of the picture (made
/// once per picture, kept while it is shown) at scales where a halving fits exactly, and for a
/// big picture at any other reduction from an exact area-averaged rendition of the visible part,
/// made on a pool thread once the zoom holds still (the halvings stand in until it arrives).
///
/// GUI thread only.
class MosaicDocumentView : public QObject {
    Q_OBJECT

  public:
    explicit MosaicDocumentView(QObject* parent = nullptr);
    ~MosaicDocumentView() override;

    /// Pictures with more pixels than this (a print) get their halvings made on a pool thread as
    /// soon as they are set, and exact renditions; smaller ones (preview frames, the main
    /// thumbnail) are drawn directly, from halvings made when a drawing first needs them.
    static constexpr qint64 backgroundPixels = 2'000'000;
    /// How long the zoom must hold still before a rendition for it is made, in milliseconds.
    static constexpr int renditionDelay = 60;

    /// The picture; a null image draws nothing. Setting the same picture again (equal
    /// `QImage::cacheKey()`) keeps its halvings.
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }

    /// True when the picture covers every pixel it is drawn over (it has no alpha channel).
    bool isOpaque() const;

    /// The document size in canvas units (the document's frame at magnification 1).
    void setCanvasSize(const QSizeF& size);
    const QSizeF& canvasSize() const { return canvasSize_; }

    void setRecords(std::vector<MosaicTileRecord> records) { records_ = std::move(records); }
    const std::vector<MosaicTileRecord>& records() const { return records_; }

    /// Draw orange outlines around tiles below 150 effective DPI.
    void setShowLowResolution(bool show) { showLowResolution_ = show; }
    bool showLowResolution() const { return showLowResolution_; }

    /// The colour of the outlines (the view's palette orange).
    void setOutlineColor(const QColor& color) { outlineColor_ = color; }

    /// The first record, in array order, whose rectangle contains `canvasPoint`; none outside
    /// every rectangle.
    std::optional<MosaicTileRecord> recordAt(const QPointF& canvasPoint) const;

    /// Draws the part of the document inside `exposed` (painter coordinates) with the document's
    /// top-left corner at `origin` and `magnification` painter units per canvas unit: the picture,
    /// then the outlines. `visible` is the whole area on screen (renditions are made for it). The
    /// painter's device pixel ratio decides which reduction is drawn and where device pixels
    /// fall; the painter's state is restored afterwards.
    void draw(QPainter& painter, const QRectF& exposed, const QRectF& visible,
              const QPointF& origin, double magnification);

    /// True while halvings or a rendition of the current picture are waiting or being made;
    /// changed() follows when they arrive.
    bool busy() const;

  signals:
    /// The document looks different without any input having changed (halvings arrived).
    void changed();

  private:
    /// Part of the picture reduced to `scale` device pixels per canvas unit; `area` is where it
    /// lies in device pixels from the document's top-left corner.
    struct Rendition {
        QImage pixels;
        QRect area;
        double scale = 0;
    };

    bool isLarge() const;
    /// The document's device pixels at `k` device pixels per canvas unit, from its corner.
    QRect documentPixels(double k) const;
    const QImage& levelFor(double devicePixelsPerPicturePixel, int& level);
    void cancelPending();
    void drawPicture(QPainter& painter, const QRectF& target, const QPointF& corner, double k,
                     const QRectF& visible);
    void drawOutlines(QPainter& painter, const QRectF& exposed, const QPointF& corner, double k,
                      double magnification);
    void requestRendition(const QRect& visible, double k);
    void makeRendition();
    void dropRendition();

    QImage image_;
    QSizeF canvasSize_;
    std::vector<MosaicTileRecord> records_;
    bool showLowResolution_ = false;
    QColor outlineColor_;
    std::vector<QImage> reductions_;  // levels 1, 2, …
    bool reductionsMade_ = false;     // reductions_ holds every level of image_
    bool pending_ = false;            // reductions are being made on a pool thread
    std::shared_ptr<WorkerTask> task_;
    Rendition rendition_;  // the last one made
    Rendition wanted_;     // the one asked for (no pixels)
    QTimer renditionTimer_;
    std::shared_ptr<WorkerTask> renditionTask_;
};

}  // namespace quorvel

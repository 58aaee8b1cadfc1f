#include "preview/MosaicDocumentView.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>
#include <QPen>
#include <QTimer>

#include "preview/Bands_p.h"
#include "preview/CanvasGeometry_p.h"
#include "preview/ImagePyramid_p.h"
#include "preview/WorkerTask_p.h"
#include "style/Colors.h"

namespace quorvel {

MosaicDocumentView::MosaicDocumentView(QObject* parent)
    : QObject(parent), outlineColor_(style::orange(QGuiApplication::palette())) {
    renditionTimer_.setSingleShot(true);
    renditionTimer_.setInterval(renditionDelay);
    connect(&renditionTimer_, &QTimer::timeout, this, &MosaicDocumentView::makeRendition);
}

MosaicDocumentView::~MosaicDocumentView() {
    cancelPending();
    dropRendition();
}

bool MosaicDocumentView::isLarge() const {
    return qint64(image_.width()) * image_.height() > backgroundPixels;
}

bool MosaicDocumentView::isOpaque() const { return !image_.isNull() && !image_.hasAlphaChannel(); }

bool MosaicDocumentView::busy() const {
    return pending_ || renditionTimer_.isActive() || renditionTask_ != nullptr;
}

void MosaicDocumentView::cancelPending() {
    if (task_) task_->cancel();
    task_.reset();
    pending_ = false;
}

void MosaicDocumentView::setImage(const QImage& image) {
    if (image.cacheKey() == image_.cacheKey()) return;  // 0 for every null image
    cancelPending();
    dropRendition();
    image_ = image;
    reductions_.clear();
    reductionsMade_ = false;
    if (image_.isNull() || !isLarge()) return;
    pending_ = true;
    task_ = WorkerTask::start(
        this,
        [picture = image_](const WorkerTask& task) {
            return ImagePyramid::reductions(picture, task.cancelFlag());
        },
        [this](std::vector<QImage> levels) {
            reductions_ = std::move(levels);
            reductionsMade_ = true;
            pending_ = false;
            task_.reset();
            emit changed();
        });
}

std::optional<MosaicTileRecord> MosaicDocumentView::recordAt(const QPointF& canvasPoint) const {
    for (const MosaicTileRecord& record : records_) {
        if (canvas::contains(record.rect, canvasPoint)) return record;
    }
    return std::nullopt;
}

const QImage& MosaicDocumentView::levelFor(double devicePerPicturePixel, int& level) {
    // The deepest level that is still at least as detailed as the device: drawn at a scale in
    // (0.5, 1], where smooth scaling is close to an area average.
    level = 0;
    if (!(devicePerPicturePixel < 0.5)) return image_;
    if (!reductionsMade_ && !pending_) {
        reductions_ = ImagePyramid::reductions(image_);
        reductionsMade_ = true;
    }
    double scale = devicePerPicturePixel;
    while (level < int(reductions_.size()) && scale * 2 <= 1.0 + 1e-9) {
        scale *= 2;
        ++level;
    }
    return level == 0 ? image_ : reductions_[level - 1];
}

void MosaicDocumentView::setCanvasSize(const QSizeF& size) {
    if (size.width() == canvasSize_.width() && size.height() == canvasSize_.height()) return;
    canvasSize_ = size;
    dropRendition();
}

void MosaicDocumentView::dropRendition() {
    if (renditionTask_) renditionTask_->cancel();
    renditionTask_.reset();
    renditionTimer_.stop();
    rendition_ = Rendition();
    wanted_ = Rendition();
}

QRect MosaicDocumentView::documentPixels(double k) const {
    // Whole device pixels, so that the picture's last column and row are either drawn or not,
    // the same way by every reduction.
    return QRect(0, 0, int(std::lround(canvasSize_.width() * k)),
                 int(std::lround(canvasSize_.height() * k)));
}

void MosaicDocumentView::draw(QPainter& painter, const QRectF& exposed, const QRectF& visible,
                              const QPointF& origin, double magnification) {
    const double cw = canvasSize_.width(), ch = canvasSize_.height();
    if (image_.isNull() || !(cw > 0) || !(ch > 0) || !std::isfinite(cw) || !std::isfinite(ch) ||
        !(magnification > 0)) {
        return;
    }
    painter.save();
    // Work in device pixels from here on, with the document's corner on a whole device pixel,
    // so that a level drawn at its own scale is a plain copy.
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.scale(1 / dpr, 1 / dpr);
    const QPointF corner(std::round(origin.x() * dpr), std::round(origin.y() * dpr));
    const double k = magnification * dpr;  // device pixels per canvas unit
    const QRectF document(documentPixels(k).translated(corner.toPoint()));
    auto device = [dpr](const QRectF& r) {
        return QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr);
    };
    const QRectF exposedDevice = device(exposed);
    const QRectF target = QRectF(exposedDevice.toAlignedRect()).intersected(document);
    if (!target.isEmpty()) {
        drawPicture(painter, target, corner, k,
                    QRectF(device(visible).toAlignedRect()).intersected(document));
    }
    if (showLowResolution_ && !records_.empty()) {
        drawOutlines(painter, exposedDevice, corner, k, magnification);
    }
    painter.restore();
}

void MosaicDocumentView::drawPicture(QPainter& painter, const QRectF& target, const QPointF& corner,
                                     double k, const QRectF& visible) {
    // Device pixels per picture pixel.
    const double gx = k * canvasSize_.width() / image_.width();
    const double gy = k * canvasSize_.height() / image_.height();
    int level = 0;
    const QImage& picture = levelFor(gx, level);
    // Level pixels stand for 2^level picture pixels, so a level spans image width ÷ 2^level
    // level pixels whatever its rounded-up size.
    const double span = std::ldexp(1.0, level);
    double fx = gx * span, fy = gy * span;
    if (std::abs(fx - 1) < 1e-9) fx = 1;
    if (std::abs(fy - 1) < 1e-9) fy = 1;

    // A reduction that no level gives exactly (any scale but a power of two) shows a big
    // picture's exact area-averaged rendition at this scale once it has been made.
    if ((fx != 1 || fy != 1) && (gx < 1 || gy < 1) && isLarge()) {
        const QRect relative = target.translated(-corner).toAlignedRect();
        if (rendition_.scale == k && rendition_.area.contains(relative)) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            bands::drawImage(painter, target, rendition_.pixels,
                             QRectF(relative.translated(-rendition_.area.topLeft())));
            return;
        }
        requestRendition(visible.translated(-corner).toAlignedRect(), k);
    }
    const QRectF source((target.x() - corner.x()) / fx, (target.y() - corner.y()) / fy,
                        target.width() / fx, target.height() / fy);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, fx != 1 || fy != 1);
    bands::drawImage(painter, target, picture, source);
}

void MosaicDocumentView::requestRendition(const QRect& visible, double k) {
    // Half the visible size again on every side, so that small scrolls stay inside it.
    const QRect area = visible
                           .adjusted(-visible.width() / 2, -visible.height() / 2,
                                     visible.width() / 2, visible.height() / 2)
                           .intersected(documentPixels(k));
    if (wanted_.scale == k && wanted_.area.contains(visible)) return;  // on its way
    if (renditionTask_) renditionTask_->cancel();
    renditionTask_.reset();
    wanted_ = Rendition{QImage(), area, k};
    // Made once the zoom holds still: a pinch asks for a new scale with every event.
    renditionTimer_.start();
}

void MosaicDocumentView::makeRendition() {
    const double k = wanted_.scale;
    const double gx = k * canvasSize_.width() / image_.width();
    const double gy = k * canvasSize_.height() / image_.height();
    // The whole picture pixels behind the wanted area, and the device pixels they cover.
    // An area that reaches an edge of the document takes the picture up to that edge, so a
    // rendition of the whole document has exactly the scale of a reduction of the whole picture.
    const QRect area = wanted_.area, document = documentPixels(k);
    auto first = [](int device, double scale) { return int(std::floor(device / scale)); };
    auto last = [](int device, int end, int pixels, double scale) {
        return device >= end ? pixels : std::min(pixels, int(std::ceil(device / scale)));
    };
    const int x0 = std::max(0, first(area.x(), gx)), y0 = std::max(0, first(area.y(), gy));
    const int x1 = last(area.x() + area.width(), document.width(), image_.width(), gx);
    const int y1 = last(area.y() + area.height(), document.height(), image_.height(), gy);
    if (x1 <= x0 || y1 <= y0) return;
    const QRect covered(QPoint(int(std::lround(x0 * gx)), int(std::lround(y0 * gy))),
                        QPoint(int(std::lround(x1 * gx)) - 1, int(std::lround(y1 * gy)) - 1));
    if (covered.isEmpty()) return;
    renditionTask_ = WorkerTask::start(
        this,
        [picture = image_, source = QRect(x0, y0, x1 - x0, y1 - y0), covered,
         k](const WorkerTask&) {
            // QImage::scaled with smooth transformation averages the area of every output
            // pixel when it reduces.
            // A view of the part without a copy where its rows start on whole bytes.
            const QImage part =
                source == picture.rect() ? picture
                : picture.depth() % 8 == 0
                    ? QImage(picture.constScanLine(source.y()) + source.x() * (picture.depth() / 8),
                             source.width(), source.height(), picture.bytesPerLine(),
                             picture.format())
                    : picture.copy(source);
            return Rendition{
                part.scaled(covered.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                covered, k};
        },
        [this](Rendition rendition) {
            renditionTask_.reset();
            rendition_ = std::move(rendition);
            emit changed();
        });
}

void MosaicDocumentView::drawOutlines(QPainter& painter, const QRectF& exposed,
                                      const QPointF& corner, double k, double magnification) {
    // 1.5 points on screen at every zoom: 1.5 ÷ magnification canvas units.
    const double width = 1.5 / std::max(magnification, 0.01);
    QPen pen(outlineColor_, width * k);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The exposed area in canvas units (top-left origin), widened by the half of a stroke that
    // lies outside a tile's rectangle.
    const QRectF dirty = QRectF((exposed.x() - corner.x()) / k, (exposed.y() - corner.y()) / k,
                                exposed.width() / k, exposed.height() / k)
                             .adjusted(-width, -width, width, width);
    for (const MosaicTileRecord& record : records_) {
        if (!record.isLowResolution()) continue;
        const QRectF rect = canvas::toQRectF(toTopLeft(record.rect, canvasSize_.height()));
        if (!rect.intersects(dirty)) continue;
        const QRectF inset = rect.adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRect(QRectF(corner.x() + inset.x() * k, corner.y() + inset.y() * k,
                                inset.width() * k, inset.height() * k));
    }
}

}  // namespace quorvel

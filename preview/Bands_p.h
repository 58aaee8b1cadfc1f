#pragma once

// Private: drawing large areas on the GUI thread without Qt's thread pool.

#include <algorithm>
#include <cmath>

#include <QColor>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QRect>
#include <QRectF>

namespace quorvel::bands {

/// Device rows one drawing call covers at most. QPainter hands a drawing of more rows (about a
/// hundred and up) to Qt's global thread pool in pieces and waits on the calling thread until
/// every piece is done; on a machine kept busy by builds those threads may wait for a processor
/// while the GUI thread waits for them. Below that it draws on the calling thread alone.
inline constexpr int rows = 48;

/// Calls `draw()` once for every horizontal band of `area` (painter units) that covers `rows`
/// device rows at most, with the painter clipped to the band on top of its own clip.
template <class Draw>
void each(QPainter& painter, const QRect& area, Draw draw) {
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double devicePerUnit = ratio * std::abs(painter.combinedTransform().m22());
    const int step = std::max(1, int(rows / std::max(devicePerUnit, 1e-6)));
    for (int y = area.top(); y <= area.bottom(); y += step) {
        painter.save();
        painter.setClipRect(QRect(area.left(), y, area.width(), step), Qt::IntersectClip);
        draw();
        painter.restore();
    }
}

/// `painter.drawImage(target, image, source)` in bands: the same pixels, drawn by the calling
/// thread alone.
inline void drawImage(QPainter& painter, const QRectF& target, const QImage& image,
                      const QRectF& source) {
    each(painter, target.toAlignedRect(), [&] { painter.drawImage(target, image, source); });
}

/// `painter.fillRect(rect, color)` in bands.
inline void fillRect(QPainter& painter, const QRect& rect, const QColor& color) {
    each(painter, rect, [&] { painter.fillRect(rect, color); });
}

}  // namespace quorvel::bands

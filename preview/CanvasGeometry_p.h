#pragma once

#include <QPointF>
#include <QRectF>

#include "engine/Geometry.h"

namespace quorvel::canvas {

// Records place their rectangles on the canvas with the origin at the bottom-left corner and y
// growing upward; images, widgets and painters count rows from the top. Record rectangles go
// through the engine's toTopLeft(); these are the same conversions for the view's Qt values,
// inside a canvas `canvasHeight` units tall.

/// A canvas point (y up) as a point of the document (y down).
inline QPointF toTopLeft(const QPointF& point, double canvasHeight) {
    return {point.x(), canvasHeight - point.y()};
}

/// A document point (y down) as a canvas point (y up).
inline QPointF toBottomLeft(const QPointF& point, double canvasHeight) {
    return {point.x(), canvasHeight - point.y()};
}

/// A document rectangle (origin top-left, y down) as a canvas rectangle (origin bottom-left).
inline QRectF toBottomLeft(const QRectF& rect, double canvasHeight) {
    return {rect.x(), canvasHeight - rect.y() - rect.height(), rect.width(), rect.height()};
}

inline QRectF toQRectF(const Rect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

/// Half-open containment, so a point on the edge shared by two neighbouring cells belongs to
/// one of them only.
inline bool contains(const Rect& rect, const QPointF& point) {
    return point.x() >= rect.minX() && point.x() < rect.maxX() && point.y() >= rect.minY() &&
           point.y() < rect.maxY();
}

}  // namespace quorvel::canvas

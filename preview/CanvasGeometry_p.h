#pragma once

#include <QPointF>
#include <QRectF>

#include "engine/Geometry.h"

namespace quorvel::canvas {

// Records place their rectangles on the canvas with the origin at the bottom-left corner and y
// growing upward; images, widgets and painters count rows from the top. The flip below is the
// one conversion between the two; it is its own inverse, so it serves both directions.

/// `rect` mirrored top to bottom inside a canvas `canvasHeight` units tall.
inline QRectF flipped(const QRectF& rect, double canvasHeight) {
    return {rect.x(), canvasHeight - rect.y() - rect.height(), rect.width(), rect.height()};
}

/// `point` mirrored top to bottom inside a canvas `canvasHeight` units tall.
inline QPointF flipped(const QPointF& point, double canvasHeight) {
    return {point.x(), canvasHeight - point.y()};
}

inline QRectF toQRectF(const Rect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

/// Half-open containment, so a point on the edge shared by two neighbouring cells belongs to
/// one of them only.
inline bool contains(const Rect& rect, const QPointF& point) {
    return point.x() >= rect.minX() && point.x() < rect.maxX() && point.y() >= rect.minY() &&
           point.y() < rect.maxY();
}

}  // namespace quorvel::canvas

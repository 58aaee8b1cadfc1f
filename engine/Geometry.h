#pragma once

#include <algorithm>
#include <cmath>

namespace quorvel {

/// A size in pixels (or units), as doubles.
struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

/// A rectangle as doubles: origin (x, y) and size. Which corner the origin names depends on the
/// convention of the value (print rectangles: bottom-left; crops: top-left).
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    /// A rectangle with no area (zero or negative width or height, or not a number).
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    /// True when `other` lies wholly inside this rectangle; touching edges counts as inside.
    bool contains(const Rect& other) const {
        return other.minX() >= minX() && other.minY() >= minY() && other.maxX() <= maxX() &&
               other.maxY() <= maxY();
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Which way up: print rectangles (tile records, placements, faces) have their origin at the
// bottom-left corner and y growing upward; pixel rows, crops and painters count from the
// top-left with y growing downward. These two are the one conversion between them, inside a
// space `height` tall (the canvas, the picture, or 1 for unit rectangles); each undoes the other.

/// `bottomLeft`, whose origin is its bottom-left corner (y up), as the same area with its origin
/// at the top-left corner (y down).
inline Rect toTopLeft(const Rect& bottomLeft, double height) {
    return Rect{bottomLeft.x, height - bottomLeft.maxY(), bottomLeft.width, bottomLeft.height};
}

/// `topLeft`, whose origin is its top-left corner (y down), as the same area with its origin at
/// the bottom-left corner (y up).
inline Rect toBottomLeft(const Rect& topLeft, double height) {
    return Rect{topLeft.x, height - topLeft.maxY(), topLeft.width, topLeft.height};
}

/// Rounds to the nearest whole number, halves away from zero.
inline double roundHalfAway(double v) { return std::round(v); }

}  // namespace quorvel

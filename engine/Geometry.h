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

/// Rounds to the nearest whole number, halves away from zero.
inline double roundHalfAway(double v) { return std::round(v); }

}  // namespace quorvel

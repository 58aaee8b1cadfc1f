/*
 * Cuts one record's tile out of a picture by flipping its rectangle to top-left coordinates,
 * widening it to whole pixels and clamping it to the picture.
 */
#include "engine/MosaicTileRecord.h"

#include <cmath>

namespace quorvel {

Image MosaicTileRecord::adjustedTile(const Image& image) const {
    if (image.isNull() || rect.isEmpty()) return Image();
    // The record's rectangle has its origin at the bottom-left; pixels count from the top.
    const Rect pixels = toTopLeft(rect, image.height());
    // Rounding outward keeps partly covered pixels: x from 10.4 to 20.2 becomes 10 to 21, a crop
    // 11 wide.
    const double x0 = std::floor(pixels.minX()), y0 = std::floor(pixels.minY());
    const double x1 = std::ceil(pixels.maxX()), y1 = std::ceil(pixels.maxY());
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
        return Image();
    }
    // Clamping before the int casts keeps them in range, since converting an oversized double is
    // undefined.
    const double left = std::max(x0, 0.0), upper = std::max(y0, 0.0);
    const double right = std::min(x1, double(image.width()));
    const double lower = std::min(y1, double(image.height()));
    if (right <= left || lower <= upper) return Image();
    return image.cropped(int(left), int(upper), int(right - left), int(lower - upper));
}

}  // namespace quorvel

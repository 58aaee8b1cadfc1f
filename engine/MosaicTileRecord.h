#pragma once

#include <cstdint>
#include <filesystem>

#include "engine/Geometry.h"
#include "engine/Image.h"

namespace quorvel {

/// One placed tile of a finished mosaic; a plain value identified by `id`.
struct MosaicTileRecord {
    std::int64_t id = 0;              ///< cell number: row-major index + 1
    std::filesystem::path sourceURL;  ///< the photo that fills the cell
    Rect rect;                        ///< print-image pixels, origin bottom-left, y up
    Rect crop;                        ///< unit rectangle of the upright photo, origin top-left
    double effectiveDPI = 0;          ///< source pixels per printed inch

    /// True below 150 effective DPI (150 itself is not low).
    bool isLowResolution() const { return effectiveDPI < 150; }

    /// The tile's pixels cut out of `image` (whose pixel grid is the print image), without
    /// resampling; the rectangle is widened to whole pixels and intersected with the image.
    /// Gives a null image when the result is empty. Shares no state; any thread.
    Image adjustedTile(const Image& image) const;

    friend bool operator==(const MosaicTileRecord&, const MosaicTileRecord&) = default;
};

}  // namespace quorvel

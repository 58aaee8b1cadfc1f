#pragma once

#include <filesystem>
#include <vector>

#include "engine/Geometry.h"
#include "engine/Image.h"

namespace quorvel {

/// Choosing and applying the part of a photo that a tile shows. All members are free of shared
/// state and may run on any thread.
struct MosaicCrop {
    MosaicCrop() = delete;

    /// Full-size upright pixel size from metadata only; (0, 0) when unknown.
    static Size sourcePixels(const std::filesystem::path& url);

    /// Face boxes found in `image` as unit rectangles, origin bottom-left, y up. Empty when
    /// none are found or detection fails. With a cell `aspect` (width ÷ height), the faces
    /// that can move region()'s crop of that aspect: faces smaller than the detector's window
    /// are looked for facing the camera and only where the centred crop would cut them off
    /// (inside it they are kept whether found or not), and a picture of the cell's own shape
    /// has none, since its crop is the whole picture. Without one (0), the whole picture.
    static std::vector<Rect> faces(const Image& image, double aspect = 0);

    /// The largest rectangle of `aspect` (width ÷ height) that fits in an image of `size`,
    /// centred on the union of `faces` (or the middle), as a unit rectangle, origin top-left.
    static Rect region(const Size& size, double aspect, const std::vector<Rect>& faces);

    /// The pixels of `region` (unit, top-left origin) widened to whole pixels, intersected with
    /// the image, not resampled. Null when empty.
    static Image apply(const Image& image, const Rect& region);
};

}  // namespace quorvel

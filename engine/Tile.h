#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "engine/Geometry.h"
#include "engine/Image.h"
#include "engine/RGB.h"

namespace quorvel {

/// One analysed photo of the tile library.
struct Tile {
    /// The photo's path as the folder scan gives it. Held as its bytes alone: a
    /// std::filesystem::path also keeps a list of its components, several times the size, and
    /// a library keeps one path for each photo.
    std::string url;
    RGB color;                        ///< mean of the nine samples of its tile rendering
    std::array<double, 9> pattern{};  ///< luminance pattern of those samples
    Image fallback;                   ///< the tile rendering reduced to at most 48 pixels
    Rect crop;                        ///< unit rectangle of the upright photo, origin top-left
    Size pixels;                      ///< full-size upright pixel size; (0, 0) when unknown
};

}  // namespace quorvel

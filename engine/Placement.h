#pragma once

#include <cstdint>
#include <optional>

#include "engine/Geometry.h"
#include "engine/Image.h"
#include "engine/MosaicTileRecord.h"

namespace quorvel {

/// One placement event of a build (or of a replay).
struct Placement {
    Image image;                             ///< the recoloured tile, at most 64 pixels
    Rect rect;                               ///< cell rectangle, print pixels, origin bottom-left
    Size canvasSize;                         ///< print-image width and height in pixels
    std::int64_t number = 0;                 ///< cell index + 1
    std::int64_t total = 0;                  ///< rows × columns
    std::optional<MosaicTileRecord> record;  ///< always filled by the engine
};

}  // namespace quorvel

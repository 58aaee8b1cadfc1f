#pragma once

// Private: the canvas and grid geometry that every stage of a build shares.

#include <cstdint>
#include <optional>

#include "engine/Geometry.h"
#include "engine/MosaicFailure.h"

namespace quorvel::detail {

/// Sizes of one build, all in print pixels except the cell aspect.
struct BuildGeometry {
    int longEdge = 0;  ///< inches × MosaicSettings::printDPI
    int width = 0;     ///< canvas width W
    int height = 0;    ///< canvas height H
    int columns = 0;
    int rows = 0;
    int tileWidth = 0;          ///< ⌈W ÷ columns⌉, the widest cell
    int tileHeight = 0;         ///< ⌈H ÷ rows⌉, the tallest cell
    int tileThumbnailSize = 0;  ///< 2 × max(tile width, tile height), at least 256
    double cellAspect = 0;      ///< (W ÷ columns) ÷ (H ÷ rows)

    std::int64_t cellCount() const { return std::int64_t(rows) * columns; }

    /// The rectangle of cell (row, column) in print pixels, origin bottom-left. Neighbouring
    /// cells share edges exactly; widths and heights differ by at most one pixel.
    Rect cellRect(int row, int column) const {
        const std::int64_t x0 = std::int64_t(column) * width / columns;
        const std::int64_t x1 = std::int64_t(column + 1) * width / columns;
        const std::int64_t top = std::int64_t(row) * height / rows;
        const std::int64_t bottom = std::int64_t(row + 1) * height / rows;
        return toBottomLeft(Rect{double(x0), double(top), double(x1 - x0), double(bottom - top)},
                            height);
    }
};

/// The geometry for a main thumbnail of thumbWidth × thumbHeight pixels. Nothing when the
/// inputs are not positive or the canvas would not fit the engine's integer sizes.
std::optional<BuildGeometry> buildGeometry(int thumbWidth, int thumbHeight, int columns,
                                           int longEdgeInches);

/// Why a build of `g` is refused before anything is analysed: a print larger than a project
/// holds, a short edge under MosaicSettings::minPrintEdge, cells less than one pixel across, or
/// more cells than MosaicSettings::maxTiles; Cause::none when it can be built.
MosaicFailure::Cause geometryProblem(const BuildGeometry& g);

/// Source pixels per printed inch along the less detailed axis of a tile: photo size `pixels`
/// (upright, (0, 0) when unknown), unit crop `crop`, cell rectangle `cell` in print pixels.
double effectiveDPI(const Size& pixels, const Rect& crop, const Rect& cell);

}  // namespace quorvel::detail

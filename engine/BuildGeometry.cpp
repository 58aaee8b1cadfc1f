#include "engine/BuildGeometry_p.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/MosaicSettings.h"

namespace quorvel::detail {

std::optional<BuildGeometry> buildGeometry(int thumbWidth, int thumbHeight, int columns,
                                           int longEdgeInches) {
    if (thumbWidth < 1 || thumbHeight < 1 || columns < 1 || longEdgeInches < 1) return std::nullopt;
    // A canvas of more than 8 GiB is refused: it could not be allocated on the machines we run
    // on, and every pixel count below stays well within int.
    constexpr std::int64_t maxCanvasBytes = std::int64_t(1) << 33;
    const std::int64_t longEdge = std::int64_t(longEdgeInches) * MosaicSettings::printDPI;
    if (longEdge > (std::int64_t(1) << 20)) return std::nullopt;

    const double l = double(longEdge), w = thumbWidth, h = thumbHeight;
    BuildGeometry g;
    g.longEdge = int(longEdge);
    if (thumbWidth < thumbHeight) {
        g.height = g.longEdge;
        g.width = int(std::max(1.0, roundHalfAway(l * w / h)));
    } else {
        g.width = g.longEdge;
        g.height = int(std::max(1.0, roundHalfAway(l * h / w)));
    }
    if (std::int64_t(g.width) * g.height * 4 > maxCanvasBytes) return std::nullopt;
    const double rows = std::max(1.0, roundHalfAway(double(g.height) / g.width * columns));
    if (double(columns) * rows > double(std::numeric_limits<int>::max() / 9)) return std::nullopt;
    g.columns = columns;
    g.rows = int(rows);
    g.tileWidth = int((std::int64_t(g.width) + columns - 1) / columns);
    g.tileHeight = int((std::int64_t(g.height) + g.rows - 1) / g.rows);
    g.tileThumbnailSize = std::max(2 * std::max(g.tileWidth, g.tileHeight), 256);
    g.cellAspect = (double(g.width) / columns) / (double(g.height) / g.rows);
    return g;
}

double effectiveDPI(const Size& pixels, const Rect& crop, const Rect& cell) {
    if (!(cell.width > 0) || !(cell.height > 0)) return 0;
    const double horizontal = pixels.width * crop.width / cell.width;
    const double vertical = pixels.height * crop.height / cell.height;
    return std::min(horizontal, vertical) * MosaicSettings::printDPI;
}

MosaicFailure::Cause geometryProblem(const BuildGeometry& g) {
    using Cause = MosaicFailure::Cause;
    if (g.width > MosaicSettings::maxPrintSide || g.height > MosaicSettings::maxPrintSide ||
        double(g.width) * g.height > MosaicSettings::maxPrintPixels) {
        return Cause::printTooLarge;
    }
    if (std::min(g.width, g.height) < MosaicSettings::minPrintEdge) return Cause::printTooNarrow;
    // The narrowest cell is ⌊W ÷ columns⌋ wide, the lowest ⌊H ÷ rows⌋ high.
    if (g.width < g.columns || g.height < g.rows) return Cause::cellsUnderOnePixel;
    if (g.cellCount() > MosaicSettings::maxTiles) return Cause::tooManyTiles;
    return Cause::none;
}

}  // namespace quorvel::detail

#include "engine/MosaicEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "engine/BuildGeometry_p.h"
#include "engine/Draw_p.h"
#include "engine/Matcher_p.h"
#include "engine/RenderCache_p.h"
#include "engine/TileLibrary_p.h"

namespace quorvel {

namespace detail {

std::optional<BuildGeometry> buildGeometry(int thumbWidth, int thumbHeight, int columns,
                                           int longEdgeInches) {
    if (thumbWidth < 1 || thumbHeight < 1 || columns < 1 || longEdgeInches < 1) return std::nullopt;
    // A canvas of more than 8 GiB is refused: it could not be allocated on the machines we run
    // on, and every pixel count below stays well within int.
    constexpr std::int64_t maxCanvasBytes = std::int64_t(1) << 33;
    const std::int64_t longEdge = std::int64_t(longEdgeInches) * 300;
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
    return std::min(horizontal, vertical) * 300;
}

}  // namespace detail

namespace {

void report(const MosaicEngine::ProgressCallback& progress, double value) {
    if (progress) progress(value);
}

Image build(const std::filesystem::path& mainURL, const std::filesystem::path& folderURL,
            int columns, int longEdgeInches, double colorStrength, int maxUses, int repeatGap,
            bool faceCropping, const MosaicEngine::PlacementCallback& placement,
            const MosaicEngine::ProgressCallback& progress, unsigned analysisThreads) {
    if (columns < 1 || longEdgeInches < 1) throw MosaicError::unreadableMainImage;
    Image mainThumbnail = MosaicEngine::thumbnail(mainURL, 1000);
    if (mainThumbnail.isNull()) throw MosaicError::unreadableMainImage;

    double s = colorStrength >= 0 ? colorStrength : 0;  // NaN counts as 0
    s = std::min(s, 1.0);

    const std::optional<detail::BuildGeometry> geometry = detail::buildGeometry(
        mainThumbnail.width(), mainThumbnail.height(), columns, longEdgeInches);
    if (!geometry) throw MosaicError::cannotCreateImage;
    const detail::BuildGeometry& g = *geometry;

    const std::optional<std::vector<std::filesystem::path>> candidates =
        detail::scanFolder(folderURL, mainURL);
    if (!candidates) throw MosaicError::noUsableTiles;

    detail::RenderCache cache(detail::RenderCache::defaultLimit);
    const detail::AnalysisSettings analysis{g.tileWidth, g.tileHeight, g.tileThumbnailSize,
                                            g.cellAspect, faceCropping};
    const std::vector<Tile> tiles =
        detail::analyseAll(*candidates, analysis, cache, progress, analysisThreads);

    if (tiles.empty()) throw MosaicError::noUsableTiles;
    if (maxUses != 0 && std::int64_t(tiles.size()) * maxUses < g.cellCount()) {
        throw MosaicError::repetitionTooStrict;
    }

    const std::vector<RGB> grid = MosaicEngine::colors(mainThumbnail, 3 * g.columns, 3 * g.rows);
    if (grid.size() != std::size_t(9 * g.cellCount())) throw MosaicError::cannotCreateImage;
    mainThumbnail = Image();

    const std::size_t bytesPerRow = std::size_t(g.width) * 4;
    std::vector<std::uint8_t> canvas;
    try {
        canvas.assign(bytesPerRow * std::size_t(g.height), 255);
    } catch (const std::bad_alloc&) {
        throw MosaicError::cannotCreateImage;
    }

    detail::Matcher matcher(tiles, g.columns, g.rows, s, maxUses, repeatGap);
    const Size canvasSize{double(g.width), double(g.height)};
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.columns; ++c) {
            const std::optional<detail::Matcher::Choice> choice = matcher.choose(r, c, grid);
            if (!choice) throw MosaicError::repetitionTooStrict;
            const Tile& tile = tiles[std::size_t(choice->tile)];

            Image picture = detail::fetchPicture(tile, analysis, cache);
            if (picture.isNull()) throw MosaicError::cannotCreateImage;
            if (s > 0) {
                picture = MosaicEngine::corrected(picture, tile.color, choice->mean, s);
                if (picture.isNull()) throw MosaicError::cannotCreateImage;
            }
            const Rect rect = g.cellRect(r, c);
            const int top = g.height - int(rect.y + rect.height);
            detail::drawInto(canvas.data(), g.width, g.height, bytesPerRow, picture, int(rect.x),
                             top, int(rect.width), int(rect.height));

            if (placement) {
                Image preview = MosaicEngine::reduced(picture, 64);
                picture = Image();
                if (!preview.isNull()) {
                    const std::int64_t number = std::int64_t(r) * g.columns + c + 1;
                    Placement event;
                    event.image = std::move(preview);
                    event.rect = rect;
                    event.canvasSize = canvasSize;
                    event.number = number;
                    event.total = g.cellCount();
                    event.record =
                        MosaicTileRecord{number, tile.url, rect, tile.crop,
                                         detail::effectiveDPI(tile.pixels, tile.crop, rect)};
                    placement(event);
                }
            }
        }
        if (r % 4 == 0) report(progress, 0.45 + 0.55 * double(r + 1) / g.rows);
    }

    Image result(g.width, g.height, PixelFormat::RGBX, std::move(canvas), bytesPerRow);
    if (result.isNull()) throw MosaicError::cannotCreateImage;
    report(progress, 1.0);
    return result;
}

}  // namespace

Image MosaicEngine::make(const std::filesystem::path& mainURL,
                         const std::filesystem::path& folderURL, int columns, int longEdgeInches,
                         double colorStrength, int maxUses, int repeatGap, bool faceCropping,
                         const PlacementCallback& placement, const ProgressCallback& progress,
                         unsigned analysisThreads) {
    detail::ensureVips();
    try {
        return build(mainURL, folderURL, columns, longEdgeInches, colorStrength, maxUses, repeatGap,
                     faceCropping, placement, progress, analysisThreads);
    } catch (const vips::VError&) {
        throw MosaicError::cannotCreateImage;
    } catch (const std::bad_alloc&) {
        throw MosaicError::cannotCreateImage;
    }
}

}  // namespace quorvel

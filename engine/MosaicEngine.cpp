#include "engine/MosaicEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/AnalysisCache_p.h"
#include "engine/BuildGeometry_p.h"
#include "engine/Build_p.h"
#include "engine/CellsPhase_p.h"
#include "engine/Draw_p.h"
#include "engine/FaceDetector_p.h"
#include "engine/Matcher_p.h"
#include "engine/OutOfMemory_p.h"
#include "engine/RenderCache_p.h"
#include "engine/Thumbnail_p.h"
#include "engine/TileLibrary_p.h"

namespace quorvel {

namespace detail {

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

}  // namespace detail

namespace {

void report(const MosaicEngine::ProgressCallback& progress, double value) {
    if (progress) progress(value);
}

Image build(const MosaicEngine::Request& request, const MosaicEngine::PlacementCallback& placement,
            const MosaicEngine::ProgressCallback& progress, unsigned analysisThreads,
            const std::stop_token& stop, MosaicAnalysisCache* analysisCache,
            const detail::BuildLimits& limits) {
    const std::filesystem::path& mainURL = request.mainURL;
    const int columns = request.columns, longEdgeInches = request.longEdgeInches;
    const int maxUses = request.maxUses, repeatGap = request.repeatGap;
    const auto checkStop = [&stop] {
        if (stop.stop_requested()) throw MosaicEngine::Cancelled();
    };
    const unsigned threads =
        analysisThreads ? analysisThreads : std::max(1u, std::thread::hardware_concurrency());
    if (columns < 1 || longEdgeInches < 1) throw MosaicError::unreadableMainImage;
    checkStop();
    // The face detector is made ready beside the main image's decoding and the folder scan, so
    // that the analysis's threads do not wait for it. Joined however the build ends.
    std::jthread detectorPreparation;
    if (request.faceCropping && !detail::faceDetectorReady(detail::fastestFaceCode())) {
        try {
            detectorPreparation =
                std::jthread([] { detail::prepareFaceDetector(detail::fastestFaceCode()); });
        } catch (const std::system_error&) {
            // Without a thread of its own the detector is made ready by its first use.
        }
    }
    Image mainThumbnail = detail::decodeThumbnail(mainURL, 1000);
    if (mainThumbnail.isNull()) throw MosaicError::unreadableMainImage;

    double s = request.colorStrength >= 0 ? request.colorStrength : 0;  // NaN counts as 0
    s = std::min(s, 1.0);

    const std::optional<detail::BuildGeometry> geometry = detail::buildGeometry(
        mainThumbnail.width(), mainThumbnail.height(), columns, longEdgeInches);
    if (!geometry) throw MosaicError::cannotCreateImage;
    const detail::BuildGeometry& g = *geometry;

    checkStop();
    std::optional<std::vector<std::filesystem::path>> candidates =
        detail::scanFolder(request.folderURL, mainURL);
    if (!candidates) throw MosaicError::noUsableTiles;

    detail::RenderCache cache(limits.renderCache);
    const detail::AnalysisSettings analysis{g.tileWidth, g.tileHeight, g.tileThumbnailSize,
                                            g.cellAspect, request.faceCropping};
    const std::shared_ptr<const detail::AnalysedLibrary> library =
        detail::tileLibrary(*candidates, analysis, cache, progress, threads, stop, analysisCache);
    // Each tile holds its photo's path; the scan's copies are not needed any more.
    candidates.reset();
    const std::vector<Tile>& tiles = library->tiles;

    if (tiles.empty()) throw MosaicError::noUsableTiles;
    if (maxUses != 0 && std::int64_t(tiles.size()) * maxUses < g.cellCount()) {
        throw MosaicError::repetitionTooStrict;
    }

    detail::takeOutOfMemory();
    const std::vector<RGB> grid = MosaicEngine::colors(mainThumbnail, 3 * g.columns, 3 * g.rows);
    detail::throwIfOutOfMemory();
    if (grid.size() != std::size_t(9 * g.cellCount())) throw MosaicError::cannotCreateImage;
    mainThumbnail = Image();

    // The greedy matcher, cell by cell in order, and the recolouring toward each cell's mean.
    detail::Matcher matcher(tiles, g.columns, g.rows, s, maxUses, repeatGap);
    detail::CellSteps steps;
    steps.match = [&](std::int64_t cell) {
        return matcher.choose(int(cell / g.columns), int(cell % g.columns), grid);
    };
    steps.render = [&](const detail::CellChoice& choice, int, int, Image picture) {
        if (s <= 0) return picture;
        return MosaicEngine::corrected(picture, tiles[std::size_t(choice.tile)].color, choice.mean,
                                       s);
    };
    const Image result = detail::drawCells(detail::CellsInput{g, tiles, analysis, cache}, steps,
                                           placement, progress, threads, stop);
    if (result.isNull()) throw MosaicError::cannotCreateImage;
    report(progress, 1.0);
    return result;
}

}  // namespace

void MosaicEngine::startImageLibraries() { detail::ensureVips(); }

std::optional<std::vector<std::filesystem::path>> MosaicEngine::candidatePhotos(
    const std::filesystem::path& folderURL, const std::filesystem::path& mainURL) {
    return detail::scanFolder(folderURL, mainURL);
}

MosaicEngine::Request MosaicEngine::Request::from(const std::filesystem::path& mainURL,
                                                  const std::filesystem::path& folderURL,
                                                  const MosaicSettings& settings) {
    Request request;
    request.mainURL = mainURL;
    request.folderURL = folderURL;
    request.columns = narrowed(settings.columns);
    request.longEdgeInches = narrowed(settings.inches);
    request.colorStrength = strength(settings.clarity);
    request.maxUses = narrowed(settings.maxUses);
    request.repeatGap = narrowed(settings.repeatGap);
    request.faceCropping = settings.faceCropping;
    return request;
}

Image MosaicEngine::make(const Request& request, const PlacementCallback& placement,
                         const ProgressCallback& progress, unsigned analysisThreads,
                         std::stop_token stop, MosaicAnalysisCache* cache) {
    return detail::makeMosaic(request, placement, progress, analysisThreads, std::move(stop), cache,
                              detail::BuildLimits{});
}

namespace detail {

Image makeMosaic(const MosaicEngine::Request& request,
                 const MosaicEngine::PlacementCallback& placement,
                 const MosaicEngine::ProgressCallback& progress, unsigned analysisThreads,
                 std::stop_token stop, MosaicAnalysisCache* cache, const BuildLimits& limits) {
    ensureVips();
    try {
        return build(request, placement, progress, analysisThreads, stop, cache, limits);
    } catch (const vips::VError& e) {
        if (isOutOfMemory(e)) throw std::bad_alloc();
        throw MosaicError::cannotCreateImage;
    } catch (const std::system_error&) {
        // A worker thread could not be started.
        throw MosaicError::cannotCreateImage;
    }
}

}  // namespace detail

}  // namespace quorvel

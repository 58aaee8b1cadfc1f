#include "engine/MosaicEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/Allocator_p.h"
#include "engine/AnalysisCache_p.h"
#include "engine/BuildGeometry_p.h"
#include "engine/Build_p.h"
#include "engine/CellsPhase_p.h"
#include "engine/Draw_p.h"
#include "engine/FaceDetector_p.h"
#include "engine/FineMatching_p.h"
#include "engine/Matcher_p.h"
#include "engine/OutOfMemory_p.h"
#include "engine/ProcessMemory.h"
#include "engine/RenderCache_p.h"
#include "engine/Thumbnail_p.h"
#include "engine/TileLibrary_p.h"
#include "engine/WorkerThreads_p.h"

namespace quorvel {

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
        if (stop.stop_requested()) throw MosaicFailure::stopped();
    };
    const unsigned threads = detail::workerCount(analysisThreads);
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
    detail::Unreadable unreadable;
    Image mainThumbnail = detail::decodeThumbnail(mainURL, 1000, nullptr, &unreadable);
    if (mainThumbnail.isNull()) throw detail::mainImageFailure(mainURL, unreadable);

    double s = request.colorStrength >= 0 ? request.colorStrength : 0;  // NaN counts as 0
    s = std::min(s, 1.0);

    const std::optional<detail::BuildGeometry> geometry = detail::buildGeometry(
        mainThumbnail.width(), mainThumbnail.height(), columns, longEdgeInches);
    // A main image that cannot make a print that a project holds is refused before any photo
    // is analysed; so is a canvas that the process's memory limits leave no room for.
    using Cause = MosaicFailure::Cause;
    if (!geometry) {
        const bool wide =
            std::int64_t(longEdgeInches) * MosaicSettings::printDPI > MosaicSettings::maxPrintSide;
        throw MosaicFailure{MosaicError::cannotCreateImage,
                            wide ? Cause::printTooLarge : Cause::tooManyTiles, 0, mainURL};
    }
    const detail::BuildGeometry& g = *geometry;
    if (const Cause cause = detail::geometryProblem(g); cause != Cause::none) {
        throw MosaicFailure{MosaicError::cannotCreateImage, cause, 0, mainURL};
    }
    ProcessMemory::requireRoom(double(g.width) * 4 * g.height);

    checkStop();
    int folderError = 0;
    std::optional<std::vector<std::filesystem::path>> candidates =
        detail::scanFolder(request.folderURL, mainURL, &folderError);
    if (!candidates) {
        throw MosaicFailure{MosaicError::noUsableTiles,
                            folderError ? Cause::systemError : Cause::none, folderError,
                            request.folderURL};
    }

    detail::RenderCache cache(limits.renderCache);
    const detail::AnalysisSettings analysis{g.tileWidth, g.tileHeight, g.tileThumbnailSize,
                                            g.cellAspect, request.faceCropping};
    const std::shared_ptr<const detail::AnalysedLibrary> library =
        detail::tileLibrary(*candidates, analysis, cache, progress, threads, stop, analysisCache);
    // Each tile holds its photo's path; the scan's copies are not needed any more.
    candidates.reset();
    // The scan's list and the analysis workers' decode buffers were freed into malloc arenas,
    // which keep the memory unless asked; hand it back before the canvas is allocated.
    detail::returnFreedMemory();
    const std::vector<Tile>& tiles = library->tiles;

    if (tiles.empty()) throw MosaicError::noUsableTiles;
    if (maxUses != 0 && std::int64_t(tiles.size()) * maxUses < g.cellCount()) {
        throw MosaicError::repetitionTooStrict;
    }

    detail::takeOutOfMemory();
    const std::vector<RGB> grid = MosaicEngine::colors(mainThumbnail, 3 * g.columns, 3 * g.rows);
    detail::throwIfOutOfMemory();
    if (grid.size() != std::size_t(9 * g.cellCount())) throw MosaicError::cannotCreateImage;

    // The fine matching decides every cell before the first is drawn, so that it fails, when
    // the limits cannot be met, before any event.
    const bool fine = request.matching == MosaicSettings::Matching::fine;
    std::optional<detail::FineMain> fineMain;
    std::vector<detail::FineTile> fineTiles;
    std::vector<int> fineChoice;
    if (fine) {
        detail::takeOutOfMemory();
        fineMain = detail::fineMain(mainThumbnail, g.columns, g.rows);
        detail::throwIfOutOfMemory();
        if (!fineMain) throw MosaicError::cannotCreateImage;
        checkStop();
        fineTiles = detail::fineTiles(tiles);
        std::optional<std::vector<int>> assignment = detail::fineAssignment(
            *fineMain, fineTiles, detail::FineLimits{s, maxUses, repeatGap}, threads, stop);
        if (!assignment) throw MosaicError::repetitionTooStrict;
        fineChoice = std::move(*assignment);
    }
    mainThumbnail = Image();

    detail::CellSteps steps;
    detail::Matcher matcher(tiles, g.columns, g.rows, s, maxUses, repeatGap);
    if (fine) {
        // The assignment made above, and the recolouring toward the main image's field.
        steps.match = [&](std::int64_t cell) {
            return std::optional(detail::CellChoice{fineChoice[std::size_t(cell)], RGB{}});
        };
        steps.render = [&](const detail::CellChoice& choice, int row, int column, Image picture) {
            if (s <= 0) return picture;
            return detail::fieldCorrected(picture, fineTiles[std::size_t(choice.tile)], *fineMain,
                                          toTopLeft(g.cellRect(row, column), g.height), g.width,
                                          g.height, s);
        };
    } else {
        // The greedy matcher, cell by cell in order, and the recolouring toward each cell's mean.
        steps.match = [&](std::int64_t cell) {
            return matcher.choose(int(cell / g.columns), int(cell % g.columns), grid);
        };
        steps.render = [&](const detail::CellChoice& choice, int, int, Image picture) {
            if (s <= 0) return picture;
            return MosaicEngine::corrected(picture, tiles[std::size_t(choice.tile)].color,
                                           choice.mean, s);
        };
    }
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
    request.matching = settings.matching;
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
    // Whatever ends the build leaves it as a MosaicFailure or std::bad_alloc. Inside, a case
    // whose own message says it all is thrown as the bare MosaicError.
    try {
        return build(request, placement, progress, analysisThreads, stop, cache, limits);
    } catch (const MosaicFailure&) {
        throw;
    } catch (MosaicError error) {
        throw MosaicFailure{error, MosaicFailure::Cause::none, 0, {}};
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const vips::VError& e) {
        if (isOutOfMemory(e)) throw std::bad_alloc();
        throw MosaicFailure{MosaicError::cannotCreateImage, MosaicFailure::Cause::none, 0, {}};
    } catch (const std::system_error&) {
        // The system refused a thread or another resource: it has run out of them.
        throw std::bad_alloc();
    } catch (const std::exception&) {
        // Any other library's failure is a print that could not be rendered.
        throw MosaicFailure{MosaicError::cannotCreateImage, MosaicFailure::Cause::none, 0, {}};
    }
}

}  // namespace detail

}  // namespace quorvel

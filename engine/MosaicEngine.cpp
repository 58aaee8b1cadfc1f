#include "engine/MosaicEngine.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/AnalysisCache_p.h"
#include "engine/BuildGeometry_p.h"
#include "engine/Draw_p.h"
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

// One cell between the matcher and its event.
struct CellJob {
    int row = 0;
    int column = 0;
    const Tile* tile = nullptr;
    RGB target;     // the cell's mean colour
    Image picture;  // the tile at tile size
    bool ready = false;
    bool failed = false;  // the recoloured picture could not be made
    std::optional<Placement> event;
    std::exception_ptr error;
};

// A first-in, first-out line of cells rendered on `threads` workers (one: on the calling
// thread, at push), at most 2 × threads at a time, handed back in the order they were pushed.
class CellPipeline {
  public:
    CellPipeline(unsigned threads, std::function<void(CellJob&)> render)
        : render_(std::move(render)),
          window_(threads > 1 ? 2 * std::size_t(threads) : 1),
          slots_(window_) {
        if (threads > 1) workers_.start(threads, [this] { work(); });
    }
    CellPipeline(const CellPipeline&) = delete;
    CellPipeline& operator=(const CellPipeline&) = delete;

    bool full() const { return pushed_ - popped_ == window_; }
    bool empty() const { return pushed_ == popped_; }

    void push(CellJob job) {
        if (workers_.empty()) {
            runGuarded(job);
            slots_[pushed_++ % window_] = std::move(job);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            slots_[pushed_ % window_] = std::move(job);
            ++pushed_;
        }
        changed_.notify_all();
    }

    CellJob pop() {
        CellJob& slot = slots_[popped_ % window_];
        if (!workers_.empty()) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return slot.ready; });
        }
        CellJob job = std::move(slot);
        slot = CellJob();
        ++popped_;
        return job;
    }

  private:
    void runGuarded(CellJob& job) {
        try {
            // A helper that ran out of memory gives nothing; the cell fails for that, not as
            // a picture that cannot be made.
            detail::takeOutOfMemory();
            render_(job);
            detail::throwIfOutOfMemory();
        } catch (...) {
            job.error = std::current_exception();
        }
        job.ready = true;
    }

    void work() {
        for (;;) {
            CellJob job;
            std::size_t index;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || claimed_ < pushed_; });
                if (stop_) return;
                index = claimed_++;
                job = std::move(slots_[index % window_]);
            }
            runGuarded(job);
            {
                std::lock_guard lock(mutex_);
                slots_[index % window_] = std::move(job);
            }
            changed_.notify_all();
        }
    }

    std::function<void(CellJob&)> render_;
    const std::size_t window_;
    std::vector<CellJob> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t pushed_ = 0;   // written by the calling thread under the lock
    std::size_t popped_ = 0;   // calling thread only
    std::size_t claimed_ = 0;  // workers, under the lock
    bool stop_ = false;
    // Last, so that the workers are joined before the state they use is destroyed.
    detail::WorkerThreads workers_{mutex_, changed_, stop_};
};

Image build(const MosaicEngine::Request& request, const MosaicEngine::PlacementCallback& placement,
            const MosaicEngine::ProgressCallback& progress, unsigned analysisThreads,
            const std::stop_token& stop, MosaicAnalysisCache* analysisCache) {
    const std::filesystem::path& mainURL = request.mainURL;
    const int columns = request.columns, longEdgeInches = request.longEdgeInches;
    const int maxUses = request.maxUses, repeatGap = request.repeatGap;
    const auto checkStop = [&stop] {
        if (stop.stop_requested()) throw MosaicEngine::Cancelled();
    };
    const unsigned threads = detail::workerCount(analysisThreads);
    if (columns < 1 || longEdgeInches < 1) throw MosaicError::unreadableMainImage;
    checkStop();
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

    detail::RenderCache cache(detail::RenderCache::defaultLimit);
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

    const std::size_t bytesPerRow = std::size_t(g.width) * 4;
    std::vector<std::uint8_t> canvas(bytesPerRow * std::size_t(g.height), 255);

    detail::Matcher matcher(tiles, g.columns, g.rows, s, maxUses, repeatGap);
    const Size canvasSize{double(g.width), double(g.height)};

    // Recolours one chosen tile, draws it into its cell and makes the cell's event. Cells do
    // not overlap, so several may be drawn at once.
    auto render = [&](CellJob& job) {
        const Tile& tile = *job.tile;
        Image picture = std::move(job.picture);
        if (s > 0) {
            picture = MosaicEngine::corrected(picture, tile.color, job.target, s);
            if (picture.isNull()) {
                job.failed = true;
                return;
            }
        }
        const Rect rect = g.cellRect(job.row, job.column);
        const Rect pixels = toTopLeft(rect, g.height);
        detail::drawInto(canvas.data(), g.width, g.height, bytesPerRow, picture, int(pixels.x),
                         int(pixels.y), int(pixels.width), int(pixels.height));
        if (!placement) return;
        Image preview = MosaicEngine::reduced(picture, 64);
        picture = Image();
        if (preview.isNull()) return;
        const std::int64_t number = std::int64_t(job.row) * g.columns + job.column + 1;
        Placement event;
        event.image = std::move(preview);
        event.rect = rect;
        event.canvasSize = canvasSize;
        event.number = number;
        event.total = g.cellCount();
        event.record = MosaicTileRecord{number, tile.url, rect, tile.crop,
                                        detail::effectiveDPI(tile.pixels, tile.crop, rect)};
        job.event = std::move(event);
    };

    // The matcher and the render cache run here, cell by cell in order; the drawing runs on
    // the pool; events and progress leave here in cell order. A failure at a cell is raised
    // only after every earlier cell's event has been sent, as in a cell-by-cell loop.
    CellPipeline pipeline(threads, render);
    std::exception_ptr failure;
    auto finish = [&](CellJob job) {
        checkStop();
        if (job.error) std::rethrow_exception(job.error);
        if (job.failed) throw MosaicError::cannotCreateImage;
        if (job.event) placement(*job.event);
        if (job.column == g.columns - 1 && job.row % 4 == 0) {
            report(progress, MosaicEngine::analysisShare +
                                 MosaicEngine::cellsShare * double(job.row + 1) / g.rows);
        }
    };
    for (int r = 0; r < g.rows && !failure; ++r) {
        for (int c = 0; c < g.columns && !failure; ++c) {
            CellJob job;
            try {
                checkStop();
                const std::optional<detail::Matcher::Choice> choice = matcher.choose(r, c, grid);
                if (!choice) throw MosaicError::repetitionTooStrict;
                const Tile& tile = tiles[std::size_t(choice->tile)];
                Image picture =
                    detail::fetchPicture(tile, std::size_t(choice->tile), analysis, cache);
                if (picture.isNull()) throw MosaicError::cannotCreateImage;
                job.row = r;
                job.column = c;
                job.tile = &tile;
                job.target = choice->mean;
                job.picture = std::move(picture);
            } catch (...) {
                failure = std::current_exception();
                break;
            }
            // A failure of an earlier cell (or of its callback) leaves from here at once: the
            // cells behind it in the pipeline are dropped unsent.
            while (pipeline.full()) finish(pipeline.pop());
            pipeline.push(std::move(job));
        }
    }
    while (!pipeline.empty()) finish(pipeline.pop());
    if (failure) std::rethrow_exception(failure);

    Image result(g.width, g.height, PixelFormat::RGBX, std::move(canvas), bytesPerRow);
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
    detail::ensureVips();
    try {
        return build(request, placement, progress, analysisThreads, stop, cache);
    } catch (MosaicError error) {
        throw MosaicFailure{error, MosaicFailure::Cause::none, 0, {}};
    } catch (const vips::VError& e) {
        if (detail::isOutOfMemory(e)) throw std::bad_alloc();
        throw MosaicFailure{MosaicError::cannotCreateImage, MosaicFailure::Cause::none, 0, {}};
    } catch (const std::system_error&) {
        // The system refused a thread or another resource: it has run out of them.
        throw std::bad_alloc();
    }
}

}  // namespace quorvel

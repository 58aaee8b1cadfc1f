#include "engine/CellsPhase_p.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "engine/Allocator_p.h"
#include "engine/Draw_p.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicError.h"
#include "engine/OutOfMemory_p.h"
#include "engine/WorkerThreads_p.h"

namespace quorvel::detail {

namespace {

// Work for the pool. `done` is set under the pool's lock once the job has run; the build's
// thread may also read it without the lock to see whether it must wait.
struct Job {
    std::atomic<bool> done{false};
    std::exception_ptr error;
};

// A tile picture rendered again from its photo for a cell ahead, whose cache miss the forecast
// foresaw. The result is taken only if the cell misses when its turn comes.
struct DecodeJob : Job {
    const Tile* tile = nullptr;
    bool cancelled = false;  // under the pool's lock: no longer wanted
    Image picture;
};

// One cell to recolour, draw and announce.
struct Cell {
    int row = 0;
    int column = 0;
    const Tile* tile = nullptr;
    CellChoice choice;
    Image picture;        // in: the tile's picture at tile size
    bool failed = false;  // the cell's picture could not be made
    std::optional<Placement> event;
    std::exception_ptr error;
};

// Consecutive cells drawn by one worker, one after another: one hand-over between the threads
// for several cells, since waking a thread costs about as much as drawing a small cell.
struct CellBatch : Job {
    std::vector<Cell> cells;
};

// The threads of the phase and their two queues. Cells go first: the events wait for them in
// order, while decodes are started ahead of need. Without threads, cells are drawn at once on
// the calling thread and nothing is decoded ahead.
class CellWorkers {
  public:
    CellWorkers(unsigned threads, std::function<void(DecodeJob&)> decode,
                std::function<void(Cell&)> draw)
        : decode_(std::move(decode)), draw_(std::move(draw)) {
        if (threads > 1) workers_.start(threads, [this] { work(); });
    }
    CellWorkers(const CellWorkers&) = delete;
    CellWorkers& operator=(const CellWorkers&) = delete;

    bool threaded() const { return !workers_.empty(); }

    // Stops the threads (between jobs) and waits for them.
    void join() { workers_.stopAndJoin(); }

    // Only with threads.
    void decode(std::shared_ptr<DecodeJob> job) {
        {
            std::lock_guard lock(mutex_);
            decodes_.push_back(std::move(job));
        }
        work_.notify_one();
    }

    void draw(std::shared_ptr<CellBatch> job) {
        if (!threaded()) {
            for (Cell& cell : job->cells) draw_(cell);
            job->done = true;
            return;
        }
        {
            std::lock_guard lock(mutex_);
            cells_.push_back(std::move(job));
        }
        work_.notify_one();
    }

    // A decode that is no longer wanted: skipped if it has not started, else its result is
    // dropped with its job.
    void cancel(DecodeJob& job) {
        std::lock_guard lock(mutex_);
        job.cancelled = true;
    }

    void wait(const Job& job) {
        if (job.done) return;
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return job.done.load(); });
    }

  private:
    void work() {
        for (;;) {
            std::shared_ptr<CellBatch> cells;
            std::shared_ptr<DecodeJob> decode;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return stop_ || !cells_.empty() || !decodes_.empty(); });
                if (stop_) return;
                if (!cells_.empty()) {
                    cells = std::move(cells_.front());
                    cells_.pop_front();
                } else {
                    decode = std::move(decodes_.front());
                    decodes_.pop_front();
                    if (decode->cancelled) {
                        decode->done = true;
                        continue;
                    }
                }
            }
            Job& job = cells ? static_cast<Job&>(*cells) : static_cast<Job&>(*decode);
            if (cells) {
                for (Cell& cell : cells->cells) draw_(cell);
            } else {
                decode_(*decode);
            }
            {
                std::lock_guard lock(mutex_);
                job.done = true;
            }
            done_.notify_all();
        }
    }

    std::function<void(DecodeJob&)> decode_;
    std::function<void(Cell&)> draw_;
    std::mutex mutex_;
    std::condition_variable work_;  // the workers wait here for jobs
    std::condition_variable done_;  // the build's thread waits here for a job to finish
    std::deque<std::shared_ptr<CellBatch>> cells_;
    std::deque<std::shared_ptr<DecodeJob>> decodes_;
    bool stop_ = false;
    // Last, so that the workers are joined before the state they use is destroyed.
    WorkerThreads workers_{mutex_, work_, stop_};
};

// A cell matched but not yet taken through the render cache.
struct MatchedCell {
    CellChoice choice;
    bool miss = false;  // the forecast: its tile will not be in the cache
    std::shared_ptr<DecodeJob> decode;
};

struct NoPicture {};

// Cells matched ahead of the one taken through the cache: at most this many, and at most
// 2 × threads of them with a decode started.
constexpr std::size_t cellsAhead = 4096;
// Cells matched for each cell taken: the look-ahead grows from nothing to its bound while the
// first cells are drawn, rather than delaying them.
constexpr int matchesPerCell = 8;
// Cells handed to a worker at once.
constexpr std::size_t cellsPerBatch = 8;
// Photos decoded again between two hand-backs of the malloc arenas' free pages: the workers'
// decodes leave free memory in their arenas, spread between pages that other blocks keep, and
// a hand-back costs a few milliseconds of the build's thread, so it is not made after each.
constexpr int decodesPerHandBack = 32;

}  // namespace

Image drawCells(const CellsInput& input, const CellSteps& steps,
                const std::function<void(const Placement&)>& placement,
                const std::function<void(double)>& progress, unsigned threads,
                const std::stop_token& stop) {
    const BuildGeometry& g = input.geometry;
    const std::vector<Tile>& tiles = input.tiles;
    RenderCache& cache = input.cache;
    const auto checkStop = [&stop] {
        if (stop.stop_requested()) throw MosaicFailure::stopped();
    };

    // The cells tile the canvas exactly and each replaces every byte of its rectangle, so the
    // canvas needs no fill of its own (a build that fails shows it to nobody). Zeroed memory
    // from calloc is not written here: the pages of a large canvas are first touched by the
    // workers that draw into them, in parallel.
    const std::size_t bytesPerRow = std::size_t(g.width) * 4;
    const std::shared_ptr<std::uint8_t> canvas(
        static_cast<std::uint8_t*>(std::calloc(bytesPerRow * std::size_t(g.height), 1)),
        [](std::uint8_t* bytes) { std::free(bytes); });
    if (!canvas) throw std::bad_alloc();
    const Size canvasSize{double(g.width), double(g.height)};

    // Recolours a cell's picture, draws it into its rectangle and makes its event. Cells do not
    // overlap, so several may be drawn at once.
    const auto drawCell = [&](Cell& job) {
        try {
            // A helper that ran out of memory gives nothing; the cell fails for that, not as
            // a picture that cannot be made.
            takeOutOfMemory();
            Image picture = steps.render(job.choice, job.row, job.column, std::move(job.picture));
            if (picture.isNull()) {
                job.failed = true;
                throwIfOutOfMemory();
                return;
            }
            const Rect rect = g.cellRect(job.row, job.column);
            const Rect pixels = toTopLeft(rect, g.height);
            drawInto(canvas.get(), g.width, g.height, bytesPerRow, picture, int(pixels.x),
                     int(pixels.y), int(pixels.width), int(pixels.height));
            if (placement) {
                Image preview = MosaicEngine::reduced(picture, 64);
                picture = Image();
                if (!preview.isNull()) {
                    const Tile& tile = *job.tile;
                    const std::int64_t number = std::int64_t(job.row) * g.columns + job.column + 1;
                    Placement event;
                    event.image = std::move(preview);
                    event.rect = rect;
                    event.canvasSize = canvasSize;
                    event.number = number;
                    event.total = g.cellCount();
                    event.record = MosaicTileRecord{number, tile.url, rect, tile.crop,
                                                    effectiveDPI(tile.pixels, tile.crop, rect)};
                    job.event = std::move(event);
                }
            }
            throwIfOutOfMemory();
        } catch (...) {
            job.error = std::current_exception();
        }
    };
    const auto decodeAhead = [&](DecodeJob& job) {
        try {
            job.picture = renderAgain(*job.tile, input.analysis);
        } catch (...) {
            job.error = std::current_exception();
        }
    };
    CellWorkers workers(threads, decodeAhead, drawCell);
    // Without workers nothing is gained by matching ahead: each cell is matched when its turn
    // comes, as in a plain loop.
    const std::size_t matchedAtMost = workers.threaded() ? cellsAhead : 1;
    const std::size_t decodesAhead = workers.threaded() ? 2 * std::size_t(threads) : 0;
    const std::size_t batchesAtOnce = workers.threaded() ? 2 * std::size_t(threads) : 1;
    const std::size_t batchSize = workers.threaded() ? cellsPerBatch : 1;

    // What the cache will hold when the cells matched so far have been taken through it,
    // supposing that every photo it misses is rendered again at tile size. When a miss takes
    // the fallback instead, or the forecast is wrong for another reason, it starts again from
    // the cache itself. It only decides which photos are decoded ahead; the cache decides
    // what is drawn.
    const std::size_t tileBytes = std::size_t(g.tileWidth) * std::size_t(g.tileHeight) * 4;
    CostOrder<NoPicture> forecast(cache.order().limit());
    std::deque<MatchedCell> matched;
    std::size_t decoding = 0;  // cells in `matched` with a decode
    const auto foresee = [&](MatchedCell& cell) {
        const std::size_t t = std::size_t(cell.choice.tile);
        cell.miss = !forecast.find(t);
        if (!cell.miss) return;
        forecast.insert(t, NoPicture{}, tileBytes);
        if (cell.decode || !workers.threaded() || decoding >= decodesAhead) return;
        cell.decode = std::make_shared<DecodeJob>();
        cell.decode->tile = &tiles[t];
        workers.decode(cell.decode);
        ++decoding;
    };
    const auto forecastAgain = [&] {
        forecast.clear();
        cache.order().visitLeastRecentFirst([&](std::size_t index, const Image&, std::size_t cost) {
            forecast.insert(index, NoPicture{}, cost);
        });
        for (MatchedCell& cell : matched) foresee(cell);
    };
    forecastAgain();

    const std::int64_t total = g.cellCount();
    std::int64_t next = 0;  // the next cell to match
    std::exception_ptr matchFailure;
    const auto matchAhead = [&] {
        for (int k = 0;
             k < matchesPerCell && !matchFailure && next < total &&
             matched.size() < matchedAtMost && (!workers.threaded() || decoding < decodesAhead);
             ++k) {
            checkStop();
            MatchedCell cell;
            try {
                const std::optional<CellChoice> choice = steps.match(next);
                if (!choice) throw MosaicError::repetitionTooStrict;
                cell.choice = *choice;
            } catch (...) {
                matchFailure = std::current_exception();
                return;
            }
            foresee(cell);
            matched.push_back(std::move(cell));
            ++next;
        }
    };

    int decodedSinceHandBack = 0;
    // The picture of a matched cell, taken through the cache in cell order (the cell is no
    // longer among those matched ahead).
    const auto takePicture = [&](MatchedCell& cell) {
        const std::size_t t = std::size_t(cell.choice.tile);
        const Tile& tile = tiles[t];
        Image picture = cache.find(t);
        const bool hit = !picture.isNull();
        if (cell.decode) --decoding;
        if (!hit) {
            if (cell.decode) {
                workers.wait(*cell.decode);
                if (cell.decode->error) std::rethrow_exception(cell.decode->error);
                // Kept in the cache, so copied out of the worker's memory (see copied).
                picture = copied(cell.decode->picture);
            } else {
                picture = renderAgain(tile, input.analysis);
            }
            if (picture.isNull()) picture = tile.fallback;
            cache.insert(t, picture);
            if (workers.threaded() && ++decodedSinceHandBack == decodesPerHandBack) {
                returnFreedMemory();
                decodedSinceHandBack = 0;
            }
        } else if (cell.decode) {
            workers.cancel(*cell.decode);
        }
        cell.decode.reset();
        if (hit == cell.miss || (!hit && picture.byteCount() != tileBytes)) forecastAgain();
        if (picture.isNull()) throw MosaicError::cannotCreateImage;
        return picture;
    };

    // Events and progress leave here in cell order. A failure at a cell is raised only after
    // every earlier cell's event has been sent, as in a cell-by-cell loop.
    std::deque<std::shared_ptr<CellBatch>> drawing;
    auto batch = std::make_shared<CellBatch>();
    const auto handOver = [&] {
        if (batch->cells.empty()) return;
        drawing.push_back(batch);
        workers.draw(std::move(batch));
        batch = std::make_shared<CellBatch>();
        batch->cells.reserve(batchSize);
    };
    const auto finish = [&] {
        const std::shared_ptr<CellBatch> done = std::move(drawing.front());
        drawing.pop_front();
        workers.wait(*done);
        for (const Cell& cell : done->cells) {
            checkStop();
            if (cell.error) std::rethrow_exception(cell.error);
            if (cell.failed) throw MosaicError::cannotCreateImage;
            if (cell.event) placement(*cell.event);
            if (cell.column == g.columns - 1 && cell.row % 4 == 0) {
                if (progress) {
                    progress(MosaicEngine::analysisShare +
                             MosaicEngine::cellsShare * double(cell.row + 1) / g.rows);
                }
            }
        }
    };

    std::exception_ptr failure;
    for (std::int64_t index = 0; index < total; ++index) {
        matchAhead();
        while (!drawing.empty() && drawing.front()->done) finish();
        if (matched.empty()) {  // the matching failed at this cell
            failure = matchFailure;
            break;
        }
        checkStop();
        MatchedCell current = std::move(matched.front());
        matched.pop_front();
        Cell cell;
        cell.row = int(index / g.columns);
        cell.column = int(index % g.columns);
        cell.choice = current.choice;
        cell.tile = &tiles[std::size_t(current.choice.tile)];
        try {
            // The workers are given what is ready before this thread may wait for a photo.
            const bool ready = cache.order().contains(std::size_t(current.choice.tile)) ||
                               (current.decode && current.decode->done);
            if (!ready) handOver();
            cell.picture = takePicture(current);
        } catch (...) {
            failure = std::current_exception();
            break;
        }
        batch->cells.push_back(std::move(cell));
        if (batch->cells.size() >= batchSize) handOver();
        // A failure of an earlier cell (or of its callback) leaves from here at once: the
        // cells behind it are dropped unsent.
        while (drawing.size() >= batchesAtOnce) finish();
    }
    handOver();
    while (!drawing.empty()) finish();
    if (failure) std::rethrow_exception(failure);
    if (workers.threaded()) {
        workers.join();
        // As after the analysis: the photos decoded again were decoded in the workers' malloc
        // arenas, which keep the memory unless asked.
        returnFreedMemory();
    }

    return Image(g.width, g.height, PixelFormat::RGBX, canvas, bytesPerRow);
}

}  // namespace quorvel::detail

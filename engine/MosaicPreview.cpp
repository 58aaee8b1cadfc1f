#include "engine/MosaicPreview.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include <cairo.h>

namespace quorvel {

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

// cairo's ARGB32 keeps each pixel as one native-endian 32-bit word (A in the top byte,
// premultiplied), so the byte order in memory differs from the engine's R, G, B, A bytes.
// Reading and writing whole words keeps the conversion independent of the machine's byte order.
SurfacePtr toCairo(const Image& image) {
    if (image.isNull()) return nullptr;
    SurfacePtr surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width(), image.height()));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(surface.get());
    unsigned char* base = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const bool opaque = image.format() == PixelFormat::RGBX;
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* src = image.row(y);
        auto* dst =
            reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < image.width(); ++x, src += 4) {
            const std::uint32_t a = opaque ? 255u : src[3];
            dst[x] = (a << 24) | (std::uint32_t(src[0]) << 16) | (std::uint32_t(src[1]) << 8) |
                     std::uint32_t(src[2]);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

/// Where a cell of `rect` (print pixels, origin bottom-left) lies in the preview, in whole
/// pixels from the top-left; empty when it covers no pixel.
struct Cell {
    double x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return !(width > 0) || !(height > 0); }
};

Cell cellOf(const Rect& rect, double scaleX, double scaleY, int previewHeight) {
    // Each edge is rounded on its own so that neighbouring cells keep sharing their edges.
    const double left = roundHalfAway(rect.minX() * scaleX);
    const double right = roundHalfAway(rect.maxX() * scaleX);
    const double bottom = roundHalfAway(rect.minY() * scaleY);
    const double top = roundHalfAway(rect.maxY() * scaleY);
    const double width = right - left, height = top - bottom;
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height) ||
        !(width <= 32767) || !(height <= 32767))
        return {};
    // cairo measures from the top-left.
    const Rect target = toTopLeft(Rect{left, bottom, width, height}, previewHeight);
    return {target.x, target.y, width, height};
}

}  // namespace

struct MosaicPreview::State {
    struct Fade {
        Placement placement;
        double started = 0;
        /// The placement's image converted and stretched to its cell once, drawn on every
        /// frame.
        SurfacePtr surface;
        /// Where it goes.
        Cell cell;
    };

    SurfacePtr surface;
    ContextPtr context;
    std::vector<Fade> fades;
    /// The buffers of recent snapshots, written again once no snapshot uses them.
    std::vector<std::shared_ptr<std::uint8_t>> snapshots;
};

std::unique_ptr<MosaicPreview> MosaicPreview::create(Size canvasSize, int maxSize) {
    const double w = canvasSize.width, h = canvasSize.height;
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return nullptr;
    const double scale = std::min(static_cast<double>(maxSize) / std::max(w, h), 1.0);
    const double pwd = std::max(1.0, roundHalfAway(w * scale));
    const double phd = std::max(1.0, roundHalfAway(h * scale));
    // cairo refuses surfaces beyond 32767 pixels a side; larger values cannot be created.
    if (!(pwd <= 32767) || !(phd <= 32767)) return nullptr;
    const int pw = static_cast<int>(pwd), ph = static_cast<int>(phd);

    auto state = std::make_unique<State>();
    state->surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph));
    if (cairo_surface_status(state->surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    state->context.reset(cairo_create(state->surface.get()));
    if (cairo_status(state->context.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    // A new image surface is cleared to transparent black already.
    return std::unique_ptr<MosaicPreview>(
        new MosaicPreview(std::move(state), pw, ph, pw / w, ph / h));
}

MosaicPreview::MosaicPreview(std::unique_ptr<State> state, int width, int height, double scaleX,
                             double scaleY)
    : state_(std::move(state)), width_(width), height_(height), scaleX_(scaleX), scaleY_(scaleY) {}

MosaicPreview::~MosaicPreview() = default;

double MosaicPreview::fadeOpacity(double elapsed) {
    double t = elapsed / fadeDuration;
    if (!(t > 0)) t = 0;  // negative, or not a number
    if (t > 1) t = 1;
    return t * t * (3 - 2 * t);
}

namespace {

// Replaces the pixels of `cell` with `tile` at opacity `alpha`; the tile is stretched over the
// cell, or laid at the cell's corner as it is when it already has the cell's size.
void drawCell(cairo_t* cr, cairo_surface_t* tile, const Cell& cell, double alpha) {
    if (!tile || cell.empty()) return;
    const int tw = cairo_image_surface_get_width(tile);
    const int th = cairo_image_surface_get_height(tile);
    if (tw <= 0 || th <= 0) return;

    cairo_save(cr);
    cairo_rectangle(cr, cell.x, cell.y, cell.width, cell.height);
    cairo_clip(cr);
    // Copy with a global alpha: the cell ends up holding the tile at opacity `alpha` over
    // transparency, whatever was there before. cairo's SOURCE operator would instead blend
    // source and destination by the alpha, so the cell is cleared first and the tile is laid
    // over the cleared pixels.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_translate(cr, cell.x, cell.y);
    const bool stretched = tw != int(cell.width) || th != int(cell.height);
    if (stretched) cairo_scale(cr, cell.width / tw, cell.height / th);
    cairo_set_source_surface(cr, tile, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    if (stretched) {
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
        // Repeating the border pixels keeps the cell's edges from fading into transparency.
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    }
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

// `tile` stretched once to the size of `cell`, as drawCell() stretches it at full opacity, so
// that each frame of a fade copies it instead of filtering it again; null when it cannot be
// made (drawCell() then stretches `tile` itself).
SurfacePtr stretchedTo(cairo_surface_t* tile, const Cell& cell) {
    if (!tile || cell.empty()) return nullptr;
    SurfacePtr surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(cell.width), int(cell.height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    ContextPtr cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    drawCell(cr.get(), tile, Cell{0, 0, cell.width, cell.height}, 1.0);
    cairo_surface_flush(surface.get());
    return surface;
}

}  // namespace

void MosaicPreview::draw(const Placement& placement, double alpha) {
    SurfacePtr tile = toCairo(placement.image);
    drawCell(state_->context.get(), tile.get(), cellOf(placement.rect, scaleX_, scaleY_, height_),
             alpha);
}

void MosaicPreview::add(const Placement& placement) { draw(placement, 1.0); }

void MosaicPreview::beginFade(const Placement& placement, double started) {
    const Cell cell = cellOf(placement.rect, scaleX_, scaleY_, height_);
    SurfacePtr tile = toCairo(placement.image);
    SurfacePtr stretched = stretchedTo(tile.get(), cell);
    state_->fades.push_back(
        {placement, started, stretched ? std::move(stretched) : std::move(tile), cell});
}

bool MosaicPreview::updateFades(double now) {
    auto& fades = state_->fades;
    if (fades.empty()) return false;
    cairo_t* cr = state_->context.get();
    for (const auto& fade : fades) {
        drawCell(cr, fade.surface.get(), fade.cell, fadeOpacity(now - fade.started));
    }
    std::erase_if(fades,
                  [now](const State::Fade& fade) { return now - fade.started >= fadeDuration; });
    return true;
}

void MosaicPreview::delayFades(double interval) {
    for (auto& fade : state_->fades) fade.started += interval;
}

bool MosaicPreview::hasActiveFades() const { return !state_->fades.empty(); }

Image MosaicPreview::snapshot() const {
    cairo_surface_t* surface = state_->surface.get();
    cairo_surface_flush(surface);
    const unsigned char* base = cairo_image_surface_get_data(surface);
    if (!base) return Image();
    const int stride = cairo_image_surface_get_stride(surface);
    const std::size_t size = static_cast<std::size_t>(width_) * height_ * 4;
    // A buffer that no earlier snapshot uses any more is written again: the animation takes a
    // snapshot for every frame, and a new buffer each time would be allocated, cleared and
    // faulted in page by page, then given back, thirty times a second.
    std::shared_ptr<std::uint8_t> buffer;
    for (const std::shared_ptr<std::uint8_t>& spare : state_->snapshots) {
        if (spare.use_count() == 1) {
            // The last other owner may have let go on another thread: what it read of the
            // buffer is over before it is written here.
            std::atomic_thread_fence(std::memory_order_acquire);
            buffer = spare;
            break;
        }
    }
    if (!buffer) {
        try {
            buffer = std::shared_ptr<std::uint8_t>(new std::uint8_t[size],
                                                   std::default_delete<std::uint8_t[]>());
        } catch (const std::bad_alloc&) {
            return Image();
        }
        // Two are in use while the next is made: the frame shown and the one before, until
        // the view lets go of it.
        if (state_->snapshots.size() < 3) state_->snapshots.push_back(buffer);
    }
    std::uint8_t* dst = buffer.get();
    for (int y = 0; y < height_; ++y) {
        const auto* src =
            reinterpret_cast<const std::uint32_t*>(base + static_cast<std::ptrdiff_t>(y) * stride);
        std::uint8_t* row = dst + static_cast<std::size_t>(y) * width_ * 4;
        if constexpr (std::endian::native == std::endian::little) {
            // R, G, B, A bytes are the word with the red and blue bytes swapped.
            for (int x = 0; x < width_; ++x) {
                const std::uint32_t p = src[x];
                const std::uint32_t q =
                    (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
                std::memcpy(row + 4 * x, &q, 4);
            }
        } else {
            for (int x = 0; x < width_; ++x) {
                const std::uint32_t p = src[x];
                row[4 * x + 0] = static_cast<std::uint8_t>(p >> 16);
                row[4 * x + 1] = static_cast<std::uint8_t>(p >> 8);
                row[4 * x + 2] = static_cast<std::uint8_t>(p);
                row[4 * x + 3] = static_cast<std::uint8_t>(p >> 24);
            }
        }
    }
    return Image(width_, height_, PixelFormat::RGBA,
                 std::shared_ptr<const std::uint8_t>(std::move(buffer)),
                 static_cast<std::size_t>(width_) * 4);
}

}  // namespace quorvel

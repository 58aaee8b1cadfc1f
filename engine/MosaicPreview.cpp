#include "engine/MosaicPreview.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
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

}  // namespace

struct MosaicPreview::State {
    struct Fade {
        Placement placement;
        double started = 0;
        SurfacePtr surface;  // the placement's image converted once, drawn on every frame
    };

    SurfacePtr surface;
    ContextPtr context;
    std::vector<Fade> fades;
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

// Draws `tile` stretched into the cell of `rect` (print pixels, origin bottom-left), replacing
// the cell's pixels with the tile at opacity `alpha`.
void drawCell(cairo_t* cr, cairo_surface_t* tile, const Rect& rect, double scaleX, double scaleY,
              int previewHeight, double alpha) {
    if (!tile) return;
    // Each edge is rounded on its own so that neighbouring cells keep sharing their edges.
    const double left = roundHalfAway(rect.minX() * scaleX);
    const double right = roundHalfAway(rect.maxX() * scaleX);
    const double bottom = roundHalfAway(rect.minY() * scaleY);
    const double top = roundHalfAway(rect.maxY() * scaleY);
    const double width = right - left, height = top - bottom;
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) return;
    // cairo measures from the top-left.
    const Rect target = toTopLeft(Rect{left, bottom, width, height}, previewHeight);
    const double x = target.x, y = target.y;

    const int tw = cairo_image_surface_get_width(tile);
    const int th = cairo_image_surface_get_height(tile);
    if (tw <= 0 || th <= 0) return;

    cairo_save(cr);
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
    // Copy with a global alpha: the cell ends up holding the tile at opacity `alpha` over
    // transparency, whatever was there before. cairo's SOURCE operator would instead blend
    // source and destination by the alpha, so the cell is cleared first and the tile is laid
    // over the cleared pixels.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_translate(cr, x, y);
    cairo_scale(cr, width / tw, height / th);
    cairo_set_source_surface(cr, tile, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    // Repeating the border pixels keeps the cell's edges from fading into transparency.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

}  // namespace

void MosaicPreview::draw(const Placement& placement, double alpha) {
    SurfacePtr tile = toCairo(placement.image);
    drawCell(state_->context.get(), tile.get(), placement.rect, scaleX_, scaleY_, height_, alpha);
}

void MosaicPreview::add(const Placement& placement) { draw(placement, 1.0); }

void MosaicPreview::beginFade(const Placement& placement, double started) {
    state_->fades.push_back({placement, started, toCairo(placement.image)});
}

bool MosaicPreview::updateFades(double now) {
    auto& fades = state_->fades;
    if (fades.empty()) return false;
    cairo_t* cr = state_->context.get();
    for (const auto& fade : fades) {
        drawCell(cr, fade.surface.get(), fade.placement.rect, scaleX_, scaleY_, height_,
                 fadeOpacity(now - fade.started));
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
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(width_) * height_ * 4);
    } catch (const std::bad_alloc&) {
        return Image();
    }
    std::uint8_t* dst = bytes.data();
    for (int y = 0; y < height_; ++y) {
        const auto* src =
            reinterpret_cast<const std::uint32_t*>(base + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width_; ++x, dst += 4) {
            const std::uint32_t p = src[x];
            dst[0] = static_cast<std::uint8_t>(p >> 16);
            dst[1] = static_cast<std::uint8_t>(p >> 8);
            dst[2] = static_cast<std::uint8_t>(p);
            dst[3] = static_cast<std::uint8_t>(p >> 24);
        }
    }
    return Image(width_, height_, PixelFormat::RGBA, std::move(bytes));
}

}  // namespace quorvel

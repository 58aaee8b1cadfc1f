#pragma once

// Private drawing and libvips helpers shared by the engine's source files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <vips/vips8>

#include "engine/Geometry.h"
#include "engine/Image.h"

namespace quorvel::detail {

/// The engine's start-up: once per process (thread-safe), tunes the allocator (tuneMalloc) and
/// initialises libvips with its operation cache disabled.
void ensureVips();

/// True for a libvips error that says an allocation of pixel memory failed or a thread could
/// not be started.
bool isOutOfMemory(const vips::VError& error);

/// Wraps the pixels of an engine image as a 4-band uchar VImage without copying; the VImage
/// keeps the image's buffer alive.
vips::VImage toVips(const Image& image);

/// Copies a 3- or 4-band 8-bit sRGB VImage into a new engine image (RGBA, premultiplied;
/// 3-band becomes opaque). Other interpretations or formats (grey, 16-bit) are converted to
/// 8-bit sRGB first. A 4-band input is taken as straight alpha, libvips' own convention, and
/// premultiplied here; pass `alreadyPremultiplied` for pixels that are premultiplied already
/// (for example those of toVips run through a resampling operation). Null on failure.
/// Never throws.
Image fromVips(const vips::VImage& image, bool alreadyPremultiplied = false);

/// Resampling filters: lanczos3 when shrinking (Catmull-Rom when enlarging), or exact area
/// averaging (each output pixel the mean of the input area it covers).
enum class Filter { lanczos3, area };

/// What the resampler writes: premultiplied RGBA with alpha kept, or the picture laid over
/// opaque white (alpha 255; also right for an RGBX destination).
enum class Output { keepAlpha, overWhite };

/// Stretches `image` (RGBA premultiplied, or RGBX taken as opaque) into exactly width × height
/// pixels at `dst` (rows `dstBytesPerRow` apart, 4 bytes per pixel, every pixel written).
/// Equal sizes are a straight copy. Scratch memory is per thread and reused, so per-cell use
/// allocates nothing per pixel. False when the arguments are invalid or memory runs out.
bool resample(const Image& image, std::uint8_t* dst, std::size_t dstBytesPerRow, int width,
              int height, Filter filter, Output mode);

/// The resampling of `resample` for a picture whose rows come one at a time, from the top: each
/// row is taken as it comes and each output row written as soon as its input rows are in, so
/// that the picture itself need not be kept. With Buffers::perThread it uses the thread's
/// scratch and cached weights (nothing else may resample on the thread meanwhile); with
/// Buffers::own, its own.
class RowResampler {
  public:
    enum class Buffers { perThread, own };

    /// Resamples an inW × inH picture (RGBA premultiplied, or opaque: its fourth bytes read as
    /// 255) to width × height, writing output pixel (x, y) at dst + y × rowStep + x × pixelStep
    /// (so that the output may be turned or mirrored as it is written). All its memory is taken
    /// here: throws std::bad_alloc. The sizes must be positive.
    RowResampler(int inW, int inH, bool opaqueSource, std::uint8_t* dst, std::ptrdiff_t rowStep,
                 std::ptrdiff_t pixelStep, int width, int height, Filter filter, Output mode,
                 Buffers buffers);
    ~RowResampler();
    RowResampler(const RowResampler&) = delete;
    RowResampler& operator=(const RowResampler&) = delete;

    /// The number of input rows that have to come before every output row is written; later
    /// ones are not read.
    int rowsNeeded() const;

    /// Takes the next input row (inW pixels) and writes the output rows it completes. Allocates
    /// nothing and never throws.
    void push(const std::uint8_t* row);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

/// The image stretched to exactly width × height with high-quality resampling, laid over
/// opaque white: an opaque RGBA image. Null on failure.
Image drawOverWhite(const Image& image, int width, int height);

/// The image stretched to exactly width × height with high-quality resampling, transparency
/// kept. Null on failure.
Image scaled(const Image& image, int width, int height);

/// Draws `image` stretched over the pixel rectangle (x, y, width, height), measured from the
/// top-left, of an RGBX canvas (every pixel of the rectangle replaced; the picture is opaque).
void drawInto(std::uint8_t* canvas, int canvasWidth, int canvasHeight, std::size_t bytesPerRow,
              const Image& image, int x, int y, int width, int height);

/// True for the libvips loaders of the photo formats the program reads (JPEG, PNG, GIF, WebP,
/// TIFF, HEIF/AVIF; BMP and camera raw have their own readers). Documents, drawings and other
/// formats are refused.
bool isPhotoLoader(std::string_view loader);

}  // namespace quorvel::detail

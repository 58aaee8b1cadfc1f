#pragma once

// Private drawing and libvips helpers shared by the engine's source files.

#include <cstddef>
#include <cstdint>

#include <vips/vips8>

#include "engine/Image.h"

namespace quorvel::detail {

/// Initialises libvips once (thread-safe) with its operation cache disabled.
void ensureVips();

/// Wraps the pixels of an engine image as a 4-band uchar VImage without copying; the VImage
/// keeps the image's buffer alive.
vips::VImage toVips(const Image& image);

/// Copies a 3- or 4-band 8-bit sRGB VImage into a new engine image (RGBA, premultiplied;
/// 3-band becomes opaque). Null on failure. Never throws.
Image fromVips(const vips::VImage& image);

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

}  // namespace quorvel::detail

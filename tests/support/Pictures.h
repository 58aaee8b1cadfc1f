#pragma once

// Pictures made in code and small photo files written from them.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/Image.h"

namespace quorvel::testing {

/// The four bytes of one pixel as an image stores them: R, G, B and A (premultiplied) or X.
using Bytes = std::array<std::uint8_t, 4>;

/// An image of `format` whose pixel (x, y), counted from the top-left, holds bytes(x, y).
Image painted(int width, int height, PixelFormat format,
              const std::function<Bytes(int x, int y)>& bytes);

/// An opaque RGBA image whose pixel (x, y) is colour(x, y) as {r, g, b}.
Image makeImage(int width, int height,
                const std::function<std::array<std::uint8_t, 3>(int, int)>& colour);

/// One straight colour at alpha `a`, premultiplied: each component becomes c × a ÷ 255,
/// truncated. An RGBX image stores 0 in the fourth byte, which it ignores.
Image solidImage(int width, int height, int r, int g, int b, int a = 255,
                 PixelFormat format = PixelFormat::RGBA);

/// An opaque picture whose pixels tell their place: (x × 7, y × 5, x + y), each mod 256.
Image patternImage(int width, int height, PixelFormat format = PixelFormat::RGBX);

/// The colours of `image` (its alpha left out) as a 24-bit BMP, bottom row first.
std::vector<std::uint8_t> bmpBytes(const Image& image);

/// A GIF of width × height pixels of one colour (200, 60, 40), coded as LZW strings of ever
/// more pixels: a few dozen kilobytes even for a hundred million pixels, where the decoder holds
/// the whole picture.
std::vector<std::uint8_t> uniformGif(int width, int height);

/// Writes the colours of `image` (its alpha left out) with libvips, or as bmpBytes for ".bmp";
/// the suffix of `path` picks the format (".png", ".jpg", …). `dpi` > 0 stores that resolution
/// (not in a BMP). Makes the folders on the way.
void writePhoto(const std::filesystem::path& path, const Image& image, int dpi = 0);

/// A small photo of one colour with a lighter square in its top-left quarter, so that it has a
/// pattern of its own.
void writeTestPhoto(const std::filesystem::path& path, std::uint8_t r, std::uint8_t g,
                    std::uint8_t b, int width = 16, int height = 12);

/// Writes `text` as the whole file, making the folders on the way.
void writeText(const std::filesystem::path& path, const std::string& text);
/// Writes `bytes` as the whole file.
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
/// The whole file as text (empty when it cannot be read).
std::string readFile(const std::filesystem::path& path);
/// The whole file as bytes (empty when it cannot be read).
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);

}  // namespace quorvel::testing

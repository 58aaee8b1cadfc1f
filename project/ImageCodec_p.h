#pragma once

// Private image header reading of the project format.

#include <cstdint>
#include <optional>
#include <span>

namespace quorvel::detail {

/// Pixel width and height of a picture.
struct PixelSize {
    int width = 0;
    int height = 0;
};

/// The pixel size read from the header of the picture in `bytes` when a permitted decoder
/// recognises it and the size lies within the project limits (1 … 40000 a side, at most
/// 100 million pixels); none otherwise. Decodes no pixels. Never throws.
std::optional<PixelSize> imageHeader(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace quorvel::detail

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvel {

/// Pixel layouts of engine images. Both have 8 bits per component, sRGB, bytes in memory
/// R, G, B, A (or X), first row the top row of the picture.
enum class PixelFormat {
    RGBA,  ///< premultiplied alpha, stored last
    RGBX,  ///< no alpha; the fourth byte is ignored (print canvas)
};

/// An immutable picture: a cheap copyable handle over a shared, reference-counted pixel
/// buffer. A default-constructed Image is null and stands for "no image".
/// Any thread may read an Image; the pixels never change once constructed.
class Image {
  public:
    Image() = default;

    /// Takes ownership of `bytes`, which must hold at least bytesPerRow × height bytes.
    /// bytesPerRow 0 means width × 4. Gives a null image for a non-positive size.
    Image(int width, int height, PixelFormat format, std::vector<std::uint8_t> bytes,
          std::size_t bytesPerRow = 0);

    /// Shares `data` (kept alive by the handle) without copying.
    Image(int width, int height, PixelFormat format, std::shared_ptr<const std::uint8_t> data,
          std::size_t bytesPerRow);

    bool isNull() const { return !data_; }
    explicit operator bool() const { return !isNull(); }

    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat format() const { return format_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    /// bytesPerRow × height: the cost of the image in the render cache.
    std::size_t byteCount() const { return bytesPerRow_ * static_cast<std::size_t>(height_); }

    const std::uint8_t* data() const { return data_.get(); }
    const std::uint8_t* row(int y) const { return data_.get() + bytesPerRow_ * y; }
    /// The shared buffer, for wrapping the same pixels in another image type without a copy.
    const std::shared_ptr<const std::uint8_t>& buffer() const { return data_; }

    /// The pixel rectangle (x, y, width, height), measured from the top-left, intersected with
    /// the image, sharing this image's buffer (no copy). Null when the intersection is empty.
    Image cropped(int x, int y, int width, int height) const;

    /// True when both have the same size, format and visible pixel bytes (row padding and,
    /// for RGBX, the ignored byte are not compared).
    bool samePixels(const Image& other) const;

  private:
    int width_ = 0;
    int height_ = 0;
    PixelFormat format_ = PixelFormat::RGBA;
    std::size_t bytesPerRow_ = 0;
    std::shared_ptr<const std::uint8_t> data_;
};

}  // namespace quorvel

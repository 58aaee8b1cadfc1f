/*
 * Builds handles over pixel buffers, and crops or compares them. Both constructors turn arguments
 * they reject into the null state, so callers test isNull() rather than catch an error. A crop
 * goes through the sharing constructor and keeps the parent's stride, so the bytes between its
 * rows can be the parent's pixels; comparison therefore goes row by row.
 */
#include "engine/Image.h"

#include <algorithm>
#include <cstring>

namespace quorvel {

Image::Image(int width, int height, PixelFormat format, std::vector<std::uint8_t> bytes,
             std::size_t bytesPerRow)
    : width_(width), height_(height), format_(format) {
    if (width <= 0 || height <= 0) {
        width_ = height_ = 0;
        return;
    }
    bytesPerRow_ = bytesPerRow ? bytesPerRow : static_cast<std::size_t>(width) * 4;
    // A 10 × 2 picture at the default stride needs 80 bytes; with 79 the image becomes null.
    if (bytes.size() < bytesPerRow_ * static_cast<std::size_t>(height)) {
        width_ = height_ = 0;
        bytesPerRow_ = 0;
        return;
    }
    auto owner = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    // The pointer aims at the bytes while the count owns the vector, which is freed with the last
    // handle or crop.
    data_ = std::shared_ptr<const std::uint8_t>(owner, owner->data());
}

Image::Image(int width, int height, PixelFormat format, std::shared_ptr<const std::uint8_t> data,
             std::size_t bytesPerRow)
    : width_(width),
      height_(height),
      format_(format),
      bytesPerRow_(bytesPerRow),
      data_(std::move(data)) {
    // The buffer's length is unknown here: the caller must guarantee width × 4 readable bytes in
    // each row.
    if (width <= 0 || height <= 0 || !data_ || bytesPerRow_ < static_cast<std::size_t>(width) * 4) {
        *this = Image();
    }
}

Image Image::cropped(int x, int y, int width, int height) const {
    if (isNull()) return Image();
    const long long x0 = std::max<long long>(x, 0), y0 = std::max<long long>(y, 0);
    // Summed as long long because x + width may overflow int. With x = -5 and width = 12 in a
    // 10-pixel-wide image, columns 0 to 7 (exclusive) remain.
    const long long x1 = std::min<long long>(static_cast<long long>(x) + width, width_);
    const long long y1 = std::min<long long>(static_cast<long long>(y) + height, height_);
    if (x1 <= x0 || y1 <= y0) return Image();
    std::shared_ptr<const std::uint8_t> start(data_, data_.get() + y0 * bytesPerRow_ + x0 * 4);
    return Image(static_cast<int>(x1 - x0), static_cast<int>(y1 - y0), format_, std::move(start),
                 bytesPerRow_);
}

bool Image::samePixels(const Image& other) const {
    if (width_ != other.width_ || height_ != other.height_ || format_ != other.format_ ||
        isNull() != other.isNull()) {
        return false;
    }
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* a = row(y);
        const std::uint8_t* b = other.row(y);
        if (format_ == PixelFormat::RGBA) {
            if (std::memcmp(a, b, static_cast<std::size_t>(width_) * 4) != 0) return false;
        } else {
            for (int x = 0; x < width_; ++x) {
                if (std::memcmp(a + 4 * x, b + 4 * x, 3) != 0) return false;
            }
        }
    }
    return true;
}

}  // namespace quorvel

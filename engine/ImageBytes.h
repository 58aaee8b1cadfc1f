#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/Geometry.h"
#include "engine/Image.h"

namespace quorvel {

/// Pictures held as bytes in memory: PNG encoding without metadata, and the decoding of bytes
/// that come from outside (a project file), with their size checked on the header before any
/// pixel is decoded. Only the raster decoders libvips considers safe for untrusted input are
/// used; documents and drawings are refused. Stateless; any thread.
struct ImageBytes {
    ImageBytes() = delete;

    /// The largest pictures decode() and size() accept.
    struct Limits {
        int maxSide = 0;       ///< pixels on either side
        double maxPixels = 0;  ///< width × height
    };

    /// PNG bytes of `image` without metadata: RGBX, and RGBA whose alpha is 255 everywhere,
    /// become RGB; other RGBA images RGBA with straight alpha. Empty for a null image or when
    /// encoding fails; throws std::bad_alloc when memory runs out.
    static std::vector<std::uint8_t> png(const Image& image);

    /// The picture in `bytes` (PNG, JPEG, WebP, TIFF, GIF or HEIF), decoded completely: damaged
    /// data is refused, not shown in part. A picture that the process's memory limits leave no
    /// room for is refused as out of memory before it is decoded. Opaque pictures come out RGBX
    /// with the fourth byte 255, others RGBA premultiplied. A null image when the bytes cannot be
    /// decoded or their header claims a picture beyond `limits`; throws std::bad_alloc when the
    /// decode failed for want of memory, which is no damaged picture.
    static Image decode(std::span<const std::uint8_t> bytes, const Limits& limits);

    /// What check() finds.
    enum class Check {
        sound,        ///< decode() gives the picture
        damaged,      ///< decode() refuses it: no picture it reads, beyond `limits`, damaged
        outOfMemory,  ///< reading it ran out of memory
    };

    /// Judges the picture in `bytes` as decode() would, by reading every pixel with the same
    /// decoders and their checks, but without keeping the picture: a few rows at a time where
    /// the decoder allows it (PNG, the formats libvips reads row by row). So the verdict is
    /// decode()'s at a fraction of its memory. Never throws.
    static Check check(std::span<const std::uint8_t> bytes, const Limits& limits) noexcept;

    /// The pixel size from the header of the picture in `bytes`, when a permitted decoder
    /// recognises it and the size lies within `limits`; none otherwise. Decodes no pixels.
    /// Never throws.
    static std::optional<Size> size(std::span<const std::uint8_t> bytes,
                                    const Limits& limits) noexcept;
};

}  // namespace quorvel

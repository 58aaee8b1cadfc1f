#pragma once

// Private: the fast JPEG path of photo analysis, decoding through libjpeg-turbo's DCT scaling.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "engine/Geometry.h"
#include "engine/Image.h"

namespace quorvel::detail {

/// The EXIF orientation (1 to 8) stored in a JPEG APP1 segment's payload (starting with
/// "Exif\0\0"); 1 when absent, malformed or out of range. Never reads outside [data, data+size).
int exifOrientation(const std::uint8_t* data, std::size_t size);

/// True for an ICC profile of an RGB space whose description starts with "sRGB" (the usual
/// sRGB IEC61966-2.1 profiles and their variants), whose conversion to sRGB changes nothing.
/// Never reads outside [data, data+size).
bool isSrgbProfile(const std::uint8_t* data, std::size_t size);

/// Decodes the JPEG in memory at reduced size: DCT-scaled by 1/2, 1/4 or 1/8 while at least
/// the final size remains, then resampled with high quality so that the longer side is
/// at most `maxSize` (never enlarged), the EXIF orientation applied. Opaque premultiplied RGBA.
/// Null when this path does not handle the file exactly like the general decoder would: not a
/// JPEG, an embedded ICC profile other than sRGB, CMYK, any decoder warning or error, or a declared
/// size over the decoder's limit. Any thread; never throws.
/// `uprightSize`, when given, receives the full-size pixel size with the orientation applied
/// (from the headers, as MosaicCrop::sourcePixels reads it) when an image is returned.
Image decodeJpegThumbnail(const std::uint8_t* data, std::size_t size, int maxSize,
                          Size* uprightSize = nullptr);

/// The thumbnail a tile photo is analysed and re-rendered from: decodeJpegThumbnail for plain
/// JPEG files, MosaicEngine::thumbnail for everything else and whenever the fast path declines.
/// The file is only read. Any thread; never throws.
/// `uprightSize`, when given, is set to the full-size upright pixel size when the fast path
/// read it, and left alone otherwise.
Image tileThumbnail(const std::filesystem::path& path, int maxSize,
                    std::optional<Size>* uprightSize = nullptr);

}  // namespace quorvel::detail

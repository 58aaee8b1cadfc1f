#pragma once

// Camera raw decoding through LibRaw (private to the engine).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "engine/Geometry.h"
#include "engine/Image.h"

namespace quorvel::detail {

class InputFile;

/// True when the file's first bytes (`head`, at least 16 where the file has them), for TIFF
/// containers the DNG tag of the first directory, or else the raw extension say that it is a
/// camera raw file that must be decoded from its sensor data rather than read as a TIFF
/// (which would give the embedded preview).
/// `file` is the open file at `path` (whose name gives the extension).
bool isCameraRaw(std::span<const std::uint8_t> head, const InputFile& file,
                 const std::filesystem::path& path);

/// The sensor data demosaiced (half size when that still covers `maxSize`), 8-bit sRGB, the
/// camera's orientation applied, reduced to at most `maxSize` on the longer side. Null when
/// LibRaw cannot open or decode the file, finds its data damaged or cut short, or its decoder
/// memory is over maxDecoderBytes (then `tooLarge`, when given, is set); the estimate is
/// reserved in DecoderMemory while decoding. Any thread; throws std::bad_alloc when memory runs
/// out and vips::VError when libvips fails.
Image rawThumbnail(const InputFile& file, int maxSize, bool* tooLarge = nullptr);

/// The upright full-size pixel size from the raw file's metadata; (0, 0) when unknown.
Size rawPixels(const InputFile& file);

/// Images larger than this many pixels (as declared) are refused before decoding.
inline constexpr double maxPixels = 400.0e6;

}  // namespace quorvel::detail

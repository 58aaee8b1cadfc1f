#pragma once

// Private: the one decoder of photos and main images behind MosaicEngine::thumbnail.

#include <filesystem>
#include <optional>
#include <string_view>

#include <vips/vips8>

#include "engine/Geometry.h"
#include "engine/Image.h"
#include "engine/InputFile_p.h"
#include "engine/MosaicFailure.h"

namespace quorvel::detail {

/// Why decodeThumbnail gave a null image, where it was not the data itself.
struct Unreadable {
    InputFile::Refusal refusal;  ///< why the file could not be opened (nothing when it was)
    bool tooLarge = false;       ///< over the pixel limit, or its decoder over maxDecoderBytes
};

/// The thumbnail MosaicEngine::thumbnail describes. Plain JPEGs are decoded with libjpeg-turbo's
/// DCT scaling and the engine's resampler, JPEGs whose colours need converting (after the same
/// check of their data) and the other formats with libvips. Every file is opened without blocking
/// and only when it is a regular file; damaged data, a declared size over the pixel limit or an
/// estimated decoder memory over maxDecoderBytes give a null image, on every path and for
/// every format. The estimate is reserved in DecoderMemory while the photo is decoded.
/// `uprightSize`, when given, receives the full-size upright pixel size when the JPEG decoder
/// read it, and is left alone otherwise.
/// `why`, when given, receives why the image is null when the reason is not the data.
/// Any thread. Throws std::bad_alloc when memory runs out; never throws anything else.
Image decodeThumbnail(const std::filesystem::path& path, int maxSize,
                      std::optional<Size>* uprightSize = nullptr, Unreadable* why = nullptr);

/// The failure of a build whose main image at `path` gave no thumbnail for the reason `why`:
/// MosaicError::unreadableMainImage, with the cause when it was not the data.
MosaicFailure mainImageFailure(const std::filesystem::path& path, const Unreadable& why);

/// The memory the libvips decoder `loader` and its pipeline hold for the picture whose header
/// is `header`, estimated generously, so that a small file declaring a huge picture is refused
/// before the allocation: a few hundred rows of the picture in flight, and the whole picture
/// for GIF and HEIF always, for PNG when interlaced and for animated WebP (its canvas).
double vipsDecoderBytes(std::string_view loader, const vips::VImage& header);

}  // namespace quorvel::detail

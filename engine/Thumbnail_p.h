#pragma once

// Private: the one decoder of photos and main images behind MosaicEngine::thumbnail.

#include <filesystem>
#include <optional>

#include "engine/Geometry.h"
#include "engine/Image.h"

namespace quorvel::detail {

/// Which decoder a plain JPEG goes to.
enum class JpegPath {
    scaled,  ///< libjpeg-turbo's DCT scaling and the engine's resampler (tile photos)
    vips,    ///< libvips' thumbnailer (the main image), after the same check of its data
};

/// The thumbnail MosaicEngine::thumbnail describes. Every file is opened without blocking and
/// only when it is a regular file; damaged data, a declared size over the pixel limit or an
/// estimated decoder memory over kMaxDecoderBytes give a null image, on every path and for
/// every format. The estimate is reserved in DecoderMemory while the photo is decoded.
/// `uprightSize`, when given, receives the full-size upright pixel size when the JPEG decoder
/// read it, and is left alone otherwise. Any thread. Throws std::bad_alloc when memory runs
/// out; never throws anything else.
Image decodeThumbnail(const std::filesystem::path& path, int maxSize, JpegPath jpeg,
                      std::optional<Size>* uprightSize = nullptr);

}  // namespace quorvel::detail

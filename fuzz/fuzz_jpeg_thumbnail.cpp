// Fuzz target for the fast JPEG path of photo analysis: the EXIF orientation reader, the sRGB
// profile test and the DCT-scaled decode with orientation and resampling.

#include <cstddef>
#include <cstdint>

#include "engine/JpegDecode_p.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)quorvel::detail::exifOrientation(data, size);
    (void)quorvel::detail::isSrgbProfile(data, size);
    (void)quorvel::detail::readJpeg({data, size}, 64);
    (void)quorvel::detail::readJpeg({data, size}, 64, quorvel::detail::JpegWork::check);
    return 0;
}

#pragma once

// Private: the BMP reader. BMP's few variants are read here rather than by a general image
// library: uncompressed rows of 1, 2, 4, 8 (with a palette), 16, 24 and 32 bits, the 16- and
// 32-bit colour masks, and the run-length coding of 4- and 8-bit pictures, under the core,
// OS/2 and Windows headers (versions 1 to 5). Embedded JPEG and PNG data are not read.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/Geometry.h"

namespace quorvel::detail {

class InputFile;

/// A decoded BMP: rows from the top, RGBA premultiplied, 8 bits per component; opaque unless
/// the file has an alpha mask.
struct BmpPicture {
    int width = 0;
    int height = 0;
    bool alpha = false;  ///< the file has an alpha mask
    std::vector<std::uint8_t> pixels;
};

/// The pixel size the file's header declares, when it is a BMP of a variant this reader takes
/// (width, height); nothing otherwise. Reads the headers only.
std::optional<Size> bmpSize(const InputFile& file);

/// The horizontal resolution the file's header states, in pixels per inch (the core header has
/// none); nothing otherwise. Reads the headers only.
std::optional<double> bmpResolution(const InputFile& file);

/// The picture of the BMP `file`. Nothing when it is no BMP of a variant this reader takes, or
/// damaged: its pixel data cut short, a palette index beyond its palette, run-length data that
/// runs past a row or the picture or ends before it. The caller checks the declared size
/// (bmpSize) against its limits first. Throws std::bad_alloc when memory runs out. Any thread.
std::optional<BmpPicture> readBmp(const InputFile& file);

}  // namespace quorvel::detail

#pragma once

// Private PNG encoder shared by the print export and the project files.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/Image.h"

namespace quorvel::detail {

struct PngOptions {
    int dpi = 0;           ///< > 0: a pHYs chunk with round(dpi / 0.0254) pixels per metre
    std::string software;  ///< non-empty: an uncompressed tEXt "Software" entry
};

/// Receives consecutive pieces of the encoded file; returns false to abort the encoding.
using PngSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

/// Encodes `image` as an 8-bit PNG: RGBX, and RGBA whose alpha is 255 everywhere, become RGB;
/// other RGBA images become RGBA with straight (un-premultiplied) alpha. Returns false when the
/// image is null, encoding fails or the sink refuses data. Any thread.
bool encodePNG(const Image& image, const PngOptions& options, const PngSink& sink);

/// The image data of a PNG of `image` as 8-bit RGB (the first three bytes of every pixel): one
/// zlib stream of the rows, each filtered adaptively behind its filter-type byte, deflated in
/// parallel like encodePNG's. For an RGBX image these are the bytes of encodePNG's IDAT chunks;
/// they are also what a PDF image stream with /FlateDecode and /DecodeParms << /Predictor 15
/// /Colors 3 /BitsPerComponent 8 /Columns width >> holds. Hands consecutive pieces to `sink`;
/// false when the image is null, encoding fails or the sink refuses data. Any thread.
bool deflateRGB(const Image& image, const PngSink& sink);

}  // namespace quorvel::detail

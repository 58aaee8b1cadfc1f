#pragma once

// Private: JPEG decoding through libjpeg-turbo with its DCT scaling, and the judgement of
// damaged JPEG data that every path of the program shares.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/Geometry.h"
#include "engine/Image.h"

namespace quorvel::detail {

class InputFile;

/// The EXIF orientation (1 to 8) stored in a JPEG APP1 segment's payload (starting with
/// "Exif\0\0"); 1 when absent, malformed or out of range. Never reads outside [data, data+size).
int exifOrientation(const std::uint8_t* data, std::size_t size);

/// True for an ICC profile of an RGB space whose description starts with "sRGB" (the usual
/// sRGB IEC61966-2.1 profiles and their variants), whose conversion to sRGB changes nothing.
/// Never reads outside [data, data+size).
bool isSrgbProfile(const std::uint8_t* data, std::size_t size);

/// What reading a JPEG gave.
struct JpegResult {
    enum class Status {
        decoded,      ///< `image` holds the thumbnail
        sound,        ///< every scan was read without damage, but no thumbnail was made: its
                      ///< colours need a conversion (a profile other than sRGB, CMYK) or only
                      ///< a check was asked for
        unreadable,   ///< not a JPEG, damaged (cut short, corrupt data), or of a kind the
                      ///< decoder does not read
        tooLarge,     ///< over the decoder's pixel limit, or its memory over maxDecoderBytes
        outOfMemory,  ///< an allocation failed, or the process's memory limits leave no room
    };
    Status status = Status::unreadable;
    Image image;              ///< opaque premultiplied RGBA, upright, when decoded
    Size uprightSize;         ///< the full-size pixel size, orientation applied (decoded or sound)
    double decoderBytes = 0;  ///< the decoder memory a full decode needs (decoded or sound)
};

/// What JpegResult asks of the decoder.
enum class JpegWork {
    thumbnail,  ///< decode when the colours need no conversion, else check
    check,      ///< only check every scan
};

/// Reads the JPEG in memory (or in `file`, in pieces, never whole) and judges its data: damaged
/// data makes it unreadable: the file cut short, a Huffman code that no table holds, a scan
/// whose data runs into the next marker, or that has data left over when its blocks are
/// complete (the decoder lost its place in it), a broken progression. Harmless oddities do
/// not: stray bytes between the header's segments, an unknown JFIF revision, a bad ICC marker,
/// and anything after the end-of-image marker, which is never read. Declared sizes over the
/// decoder's pixel limit, or an estimated decoder memory over maxDecoderBytes, are refused
/// before any pixel is decoded; the estimate is reserved in DecoderMemory while decoding.
/// With JpegWork::thumbnail a plain JPEG (YCbCr, RGB or grey, untagged or sRGB) is decoded
/// DCT-scaled by 1/2, 1/4 or 1/8 while at least the final size remains, then resampled with
/// high quality so that the longer side is at most `maxSize` (never enlarged), the EXIF
/// orientation applied. Any thread; never throws.
JpegResult readJpeg(std::span<const std::uint8_t> data, int maxSize,
                    JpegWork work = JpegWork::thumbnail);
JpegResult readJpeg(const InputFile& file, int maxSize, JpegWork work = JpegWork::thumbnail);

}  // namespace quorvel::detail

#include "engine/JpegDecode_p.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>
// Needs the declarations of jpeglib.h above.
#include <jerror.h>

#include "engine/DecoderMemory_p.h"
#include "engine/Draw_p.h"
#include "engine/InputFile_p.h"
#include "engine/Raw_p.h"

// libvips' thumbnailer spends most of a small tile's time outside the JPEG decoder (pipeline
// set-up, metadata, colour handling). This path calls libjpeg-turbo directly with its DCT
// scaling, which decodes a 12-megapixel photo at an eighth of its size, and leaves the files
// whose colours need converting (profiles other than sRGB, CMYK) to libvips. Whether a JPEG is
// damaged is judged here for every path: libvips' JPEG loader only warns about corrupt data and
// fills in grey where it ends.

namespace quorvel::detail {
namespace {

std::uint16_t get16(const std::uint8_t* p, bool big) {
    return big ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[1] << 8 | p[0]);
}
std::uint32_t get32(const std::uint8_t* p, bool big) {
    return big ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                     p[3]
               : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 |
                     p[0];
}

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool scanning = false;  // the header has been read: the entropy-coded data has begun
};

[[noreturn]] void onError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void onOutput(j_common_ptr) {}

// Copies the stored-orientation picture `in` (w × h, 4 bytes per pixel) into `out` upright.
// Where pixel (x, y) of a w × h picture stored with EXIF orientation `orientation` lies in the
// upright picture (RGBA, rows without padding): at first + y × rowStep + x × pixelStep bytes.
struct Placing {
    std::ptrdiff_t first = 0, rowStep = 0, pixelStep = 4;
};

Placing uprightPlacing(int w, int h, int orientation) {
    const std::ptrdiff_t W = w, H = h;
    switch (orientation) {
        case 2:
            return {(W - 1) * 4, W * 4, -4};
        case 3:
            return {((H - 1) * W + W - 1) * 4, -W * 4, -4};
        case 4:
            return {(H - 1) * W * 4, -W * 4, 4};
        case 5:
            return {0, 4, H * 4};
        case 6:
            return {(H - 1) * 4, -4, H * 4};
        case 7:
            return {((W - 1) * H + H - 1) * 4, -4, -H * 4};
        case 8:
            return {(W - 1) * H * 4, 4, -H * 4};
        default:
            return {0, W * 4, 4};
    }
}

void orient(const std::uint8_t* in, int w, int h, int orientation, std::uint8_t* out) {
    const bool swap = orientation >= 5;
    const int uw = swap ? h : w, uh = swap ? w : h;
    for (int y = 0; y < uh; ++y) {
        std::uint8_t* o = out + std::size_t(y) * uw * 4;
        for (int x = 0; x < uw; ++x, o += 4) {
            int sx = x, sy = y;
            switch (orientation) {
                case 2:
                    sx = w - 1 - x;
                    break;
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;
                case 4:
                    sy = h - 1 - y;
                    break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                case 6:
                    sx = y;
                    sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;
                case 8:
                    sx = w - 1 - y;
                    sy = x;
                    break;
                default:
                    break;
            }
            std::memcpy(o, in + (std::size_t(sy) * w + sx) * 4, 4);
        }
    }
}

// Oddities that leave every pixel intact; any other warning means damaged image data.
bool harmless(int code) {
    switch (code) {
        case JWRN_JFIF_MAJOR:      // an unknown JFIF revision
        case JWRN_ADOBE_XFORM:     // an unknown Adobe colour transform code
        case JWRN_NOT_SEQUENTIAL:  // unusual scan parameters of a sequential file
        case JWRN_BOGUS_ICC:       // a broken colour profile marker (the profile is ignored)
            return true;
        default:
            return false;
    }
}

// Stray bytes before a marker are harmless among the header's segments, where some writers
// leave padding. Once the entropy-coded data has begun they are the data of a scan that the
// decoder did not need: it finished the scan's blocks early, so it had lost its place in the
// data (a flipped bit, a code that decodes differently) and what it decoded is not the picture.
void onMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    const int code = info->err->msg_code;
    if (harmless(code) || (code == JWRN_EXTRANEOUS_DATA && !err->scanning)) return;
    std::longjmp(err->jump, 1);
}

// Where the compressed data comes from: memory, or a file read in pieces into a buffer, so
// that no file is ever held whole in memory. The decoder is handed at most `window` bytes at a
// time: with less than a few hundred bytes in its buffer, libjpeg-turbo decodes every Huffman
// code with its careful decoder, which reports a code that no table holds; its fast decoder,
// used when more is at hand, silently takes such a code for a zero. Both decode the same
// pixels from sound data, and the careful one is not measurably slower.
struct Input {
    static constexpr std::size_t window = 511;

    jpeg_source_mgr pub{};
    std::span<const std::uint8_t> memory;
    const InputFile* file = nullptr;
    std::uint64_t next = 0;      // the next byte of the file (or memory) not yet taken
    std::vector<JOCTET> buffer;  // the file's bytes from next − filled on
    std::size_t filled = 0, used = 0;
};

boolean fillInput(j_decompress_ptr info) {
    auto* in = reinterpret_cast<Input*>(info->src);
    const JOCTET* bytes = nullptr;
    std::size_t n = 0;
    if (!in->file) {
        const std::uint64_t left = in->memory.size() > in->next ? in->memory.size() - in->next : 0;
        n = std::size_t(std::min<std::uint64_t>(Input::window, left));
        if (n > 0) bytes = in->memory.data() + in->next;
        in->next += n;
    } else {
        if (in->used == in->filled) {
            in->filled = in->file->read(in->next, in->buffer.data(), in->buffer.size());
            in->next += in->filled;
            in->used = 0;
        }
        n = std::min(Input::window, in->filled - in->used);
        bytes = in->buffer.data() + in->used;
        in->used += n;
    }
    if (n == 0) {
        // As libjpeg's own sources do: the warning that the data was cut short, then an
        // end-of-image marker so that the decoder stops.
        static const JOCTET end[2] = {0xff, JPEG_EOI};
        WARNMS(info, JWRN_JPEG_EOF);
        bytes = end;
        n = 2;
    }
    in->pub.next_input_byte = bytes;
    in->pub.bytes_in_buffer = n;
    return TRUE;
}

void skipInput(j_decompress_ptr info, long count) {
    auto* in = reinterpret_cast<Input*>(info->src);
    if (count <= 0) return;
    if (std::size_t(count) <= in->pub.bytes_in_buffer) {
        in->pub.next_input_byte += count;
        in->pub.bytes_in_buffer -= std::size_t(count);
        return;
    }
    // What lies beyond the bytes handed out is skipped without being read (large metadata).
    std::uint64_t rest = std::uint64_t(count) - in->pub.bytes_in_buffer;
    in->pub.bytes_in_buffer = 0;
    if (in->file) {
        const std::size_t buffered =
            std::size_t(std::min<std::uint64_t>(rest, in->filled - in->used));
        in->used += buffered;
        rest -= buffered;
    }
    in->next += rest;
}

void noInput(j_decompress_ptr) {}

void attach(Input& in, j_decompress_ptr info) {
    in.pub.init_source = noInput;
    in.pub.fill_input_buffer = fillInput;
    in.pub.skip_input_data = skipInput;
    in.pub.resync_to_restart = jpeg_resync_to_restart;
    in.pub.term_source = noInput;
    in.pub.bytes_in_buffer = 0;
    in.pub.next_input_byte = nullptr;
    in.next = 0;
    in.filled = in.used = 0;
    info->src = &in.pub;
}

// The memory a full decode of the file needs: every coefficient when the file has several scans
// (progressive), the decoder's row buffers, and the scaled picture with its resampled and
// upright copies.
double decoderBytes(j_decompress_ptr info, int denom) {
    double bytes = 0;
    if (jpeg_has_multiple_scans(info)) {
        for (int c = 0; c < info->num_components; ++c) {
            const jpeg_component_info& comp = info->comp_info[c];
            const auto roundUp = [](double n, int step) { return std::ceil(n / step) * step; };
            bytes += roundUp(comp.width_in_blocks, comp.h_samp_factor) *
                     roundUp(comp.height_in_blocks, comp.v_samp_factor) * sizeof(JBLOCK);
        }
    }
    bytes += double(info->image_width) * info->num_components * 4 * DCTSIZE *
             std::max(1, info->max_v_samp_factor);
    const double w = std::ceil(double(info->image_width) / denom);
    const double h = std::ceil(double(info->image_height) / denom);
    return bytes + w * h * 4 * 3;
}

// What readScans gives back. Only plain data lives across setjmp in readScans; everything
// with a destructor is owned here, by the caller.
struct Scans {
    JpegResult::Status status = JpegResult::Status::unreadable;
    int width = 0, height = 0;  // of `pixels`
    int fullWidth = 0, fullHeight = 0, orientation = 1;
    double decoderBytes = 0;
    std::vector<std::uint8_t> pixels;  // decoded: RGBA, alpha 255
    std::vector<JSAMPLE> row;          // checked, or resampled as it comes: one row, overwritten
    // Resamples the decoded rows into `pixels` as they come, turned upright, when the decoder's
    // scaling does not give the final size itself.
    std::unique_ptr<RowResampler> resampler;
    bool upright = false;  // `pixels` is turned upright already
    std::optional<DecoderMemory::Reservation> reservation;
};

// The thumbnail's size: the full size reduced so that its longer side is at most maxSize,
// never enlarged.
std::pair<int, int> thumbnailSize(int fullWidth, int fullHeight, int maxSize) {
    const int longer = std::max(fullWidth, fullHeight);
    if (longer <= maxSize) return {fullWidth, fullHeight};
    const double f = double(maxSize) / longer;
    return {fullWidth >= fullHeight ? maxSize : std::max(1, int(std::lround(fullWidth * f))),
            fullHeight > fullWidth ? maxSize : std::max(1, int(std::lround(fullHeight * f)))};
}

void readScans(Input& in, int maxSize, JpegWork work, Scans& out) {
    jpeg_decompress_struct info;
    ErrorManager err;
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    err.pub.output_message = onOutput;
    if (setjmp(err.jump)) {
        out.status = err.pub.msg_code == JERR_OUT_OF_MEMORY ? JpegResult::Status::outOfMemory
                                                            : JpegResult::Status::unreadable;
        jpeg_destroy_decompress(&info);
        return;
    }
    jpeg_create_decompress(&info);
    attach(in, &info);
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xffff);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return;
    }
    err.scanning = true;
    bool plain = info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_GRAYSCALE ||
                 info.jpeg_color_space == JCS_RGB;
    bool exifSeen = false;
    bool profile = false;
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 2 && m->data_length >= 12 &&
            std::memcmp(m->data, "ICC_PROFILE\0", 12) == 0) {
            profile = true;
        }
        if (m->marker == JPEG_APP0 + 1 && !exifSeen && m->data_length >= 6 &&
            std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            exifSeen = true;
            out.orientation = exifOrientation(m->data, m->data_length);
        }
    }
    if (plain && profile) {
        // An sRGB profile changes nothing; any other is converted by libvips.
        JOCTET* icc = nullptr;
        unsigned int iccSize = 0;
        plain = jpeg_read_icc_profile(&info, &icc, &iccSize) && isSrgbProfile(icc, iccSize) &&
                info.jpeg_color_space != JCS_GRAYSCALE;
        std::free(icc);
    }
    out.fullWidth = int(info.image_width);
    out.fullHeight = int(info.image_height);
    if (out.fullWidth <= 0 || out.fullHeight <= 0) {
        jpeg_destroy_decompress(&info);
        return;
    }
    if (double(out.fullWidth) * out.fullHeight > maxPixels) {
        out.status = JpegResult::Status::tooLarge;
        jpeg_destroy_decompress(&info);
        return;
    }
    // Scale by the largest power of two that still leaves at least the final size. The scaled
    // inverse DCT averages whole blocks (an area filter, free of aliasing), and the
    // high-quality resampler does the rest; decoding at 1/8 costs little more than reading the
    // entropy-coded data. A check reads every scan at 1/8 and keeps nothing.
    const double shrink = double(std::max(out.fullWidth, out.fullHeight)) / maxSize;
    const int denom = shrink >= 8 ? 8 : shrink >= 4 ? 4 : shrink >= 2 ? 2 : 1;
    const bool decode = work == JpegWork::thumbnail && plain;
    out.decoderBytes = decoderBytes(&info, denom);
    try {
        out.reservation = DecoderMemory::reserve(out.decoderBytes);
    } catch (const std::bad_alloc&) {
        out.status = JpegResult::Status::outOfMemory;
        jpeg_destroy_decompress(&info);
        return;
    }
    if (!out.reservation) {
        out.status = JpegResult::Status::tooLarge;
        jpeg_destroy_decompress(&info);
        return;
    }
    // The estimate bounds what the decoder may allocate beyond it, too.
    info.mem->max_memory_to_use = long(maxDecoderBytes);
    info.scale_num = 1;
    info.scale_denom = unsigned(decode ? denom : 8);
    info.dct_method = JDCT_ISLOW;
    if (decode) info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    out.width = int(info.output_width);
    out.height = int(info.output_height);
    const std::size_t stride = std::size_t(out.width) * std::size_t(info.output_components);
    // The decoded rows are resampled to the thumbnail's size as they come, so that the decoded
    // picture is never held whole, unless the scaling gave that size already.
    const auto [targetW, targetH] = thumbnailSize(out.fullWidth, out.fullHeight, maxSize);
    const bool streamed = decode && (targetW != out.width || targetH != out.height);
    try {
        if (streamed) {
            out.row.resize(stride);
            out.pixels.resize(std::size_t(targetW) * std::size_t(targetH) * 4);
            const Placing placing = uprightPlacing(targetW, targetH, out.orientation);
            out.resampler = std::make_unique<RowResampler>(
                out.width, out.height, false, out.pixels.data() + placing.first, placing.rowStep,
                placing.pixelStep, targetW, targetH, Filter::lanczos3, Output::overWhite,
                RowResampler::Buffers::own);
        } else {
            (decode ? out.pixels : out.row)
                .resize(decode ? stride * std::size_t(out.height) : stride);
        }
    } catch (const std::bad_alloc&) {
        out.status = JpegResult::Status::outOfMemory;
        jpeg_destroy_decompress(&info);
        return;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = decode && !streamed ? out.pixels.data() + stride * info.output_scanline
                                           : out.row.data();
        jpeg_read_scanlines(&info, &row, 1);
        if (streamed) out.resampler->push(row);
    }
    if (streamed) {
        const bool swap = out.orientation >= 5;
        out.width = swap ? targetH : targetW;
        out.height = swap ? targetW : targetH;
        out.upright = true;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    out.status = decode ? JpegResult::Status::decoded : JpegResult::Status::sound;
}

// The thumbnail of what readScans decoded: resampled to the final size, turned upright.
Image thumbnailOf(Scans& scans, int maxSize) {
    // The final size comes from the full-size picture, as for the general decoder.
    const auto [targetW, targetH] = thumbnailSize(scans.fullWidth, scans.fullHeight, maxSize);
    if (scans.upright) {
        return Image(scans.width, scans.height, PixelFormat::RGBA, std::move(scans.pixels));
    }
    Image decoded(scans.width, scans.height, PixelFormat::RGBA, std::move(scans.pixels));
    if (decoded.isNull()) return Image();
    std::vector<std::uint8_t> sized;
    const std::uint8_t* stored = decoded.data();
    if (targetW != scans.width || targetH != scans.height) {
        sized.resize(std::size_t(targetW) * targetH * 4);
        if (!resample(decoded, sized.data(), std::size_t(targetW) * 4, targetW, targetH,
                      Filter::lanczos3, Output::overWhite)) {
            throw std::bad_alloc();  // the arguments are valid: only memory can fail
        }
        stored = sized.data();
    }
    const int orientation = scans.orientation;
    if (orientation == 1) {
        if (sized.empty()) return decoded;
        return Image(targetW, targetH, PixelFormat::RGBA, std::move(sized));
    }
    std::vector<std::uint8_t> upright(std::size_t(targetW) * targetH * 4);
    orient(stored, targetW, targetH, orientation, upright.data());
    const bool swap = orientation >= 5;
    return Image(swap ? targetH : targetW, swap ? targetW : targetH, PixelFormat::RGBA,
                 std::move(upright));
}

JpegResult read(Input& in, int maxSize, JpegWork work) {
    JpegResult result;
    if (maxSize <= 0) return result;
    try {
        Scans scans;
        readScans(in, maxSize, work, scans);
        result.status = scans.status;
        if (scans.status == JpegResult::Status::decoded ||
            scans.status == JpegResult::Status::sound) {
            const bool swap = scans.orientation >= 5;
            result.uprightSize = Size{double(swap ? scans.fullHeight : scans.fullWidth),
                                      double(swap ? scans.fullWidth : scans.fullHeight)};
            result.decoderBytes = scans.decoderBytes;
        }
        if (scans.status == JpegResult::Status::decoded) {
            result.image = thumbnailOf(scans, maxSize);
            if (result.image.isNull()) result.status = JpegResult::Status::unreadable;
        }
    } catch (const std::bad_alloc&) {
        result = JpegResult{};
        result.status = JpegResult::Status::outOfMemory;
    }
    return result;
}

bool startsLikeJpeg(const std::uint8_t* p, std::size_t size) {
    return size >= 4 && p[0] == 0xff && p[1] == 0xd8 && p[2] == 0xff;
}

}  // namespace

bool isSrgbProfile(const std::uint8_t* data, std::size_t size) {
    if (!data || size < 132 || std::memcmp(data + 16, "RGB ", 4) != 0) return false;
    const std::uint32_t declared = get32(data, true);
    if (declared > size || declared < 132) return false;
    size = declared;
    const std::uint32_t tags = get32(data + 128, true);
    if (tags > (size - 132) / 12) return false;
    for (std::uint32_t i = 0; i < tags; ++i) {
        const std::uint8_t* t = data + 132 + std::size_t(i) * 12;
        if (std::memcmp(t, "desc", 4) != 0) continue;
        const std::uint32_t offset = get32(t + 4, true), length = get32(t + 8, true);
        if (offset > size || length > size - offset || length < 12) return false;
        const std::uint8_t* d = data + offset;
        std::string text;
        if (std::memcmp(d, "desc", 4) == 0) {  // ICC v2: a counted ASCII string
            const std::uint32_t n = get32(d + 8, true);
            if (n > length - 12) return false;
            text.assign(reinterpret_cast<const char*>(d + 12), n);
        } else if (std::memcmp(d, "mluc", 4) == 0 && length >= 28) {  // v4: first UTF-16 record
            const std::uint32_t records = get32(d + 8, true);
            const std::uint32_t n = get32(d + 20, true), at = get32(d + 24, true);
            if (records < 1 || at > length || n > length - at) return false;
            for (std::uint32_t k = 0; k + 1 < n; k += 2) {
                text.push_back(d[at + k] == 0 ? char(d[at + k + 1]) : '?');
            }
        } else {
            return false;
        }
        return text.rfind("sRGB", 0) == 0;
    }
    return false;
}

int exifOrientation(const std::uint8_t* data, std::size_t size) {
    if (!data || size < 6 + 8 || std::memcmp(data, "Exif\0\0", 6) != 0) return 1;
    const std::uint8_t* tiff = data + 6;
    const std::size_t n = size - 6;
    bool big;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        big = false;
    } else if (tiff[0] == 'M' && tiff[1] == 'M') {
        big = true;
    } else {
        return 1;
    }
    if (get16(tiff + 2, big) != 42) return 1;
    const std::uint32_t ifd = get32(tiff + 4, big);
    if (ifd > n || n - ifd < 2) return 1;
    const unsigned count = get16(tiff + ifd, big);
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t at = std::size_t(ifd) + 2 + std::size_t(i) * 12;
        if (at + 12 > n) return 1;
        const std::uint8_t* e = tiff + at;
        if (get16(e, big) != 0x0112) continue;
        if (get16(e + 2, big) != 3 || get32(e + 4, big) < 1) return 1;  // SHORT
        const int value = get16(e + 8, big);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

JpegResult readJpeg(std::span<const std::uint8_t> data, int maxSize, JpegWork work) {
    if (!data.data() || !startsLikeJpeg(data.data(), data.size())) return JpegResult{};
    Input in;
    in.memory = data;
    return read(in, maxSize, work);
}

JpegResult readJpeg(const InputFile& file, int maxSize, JpegWork work) {
    std::uint8_t head[4];
    if (file.read(0, head, 4) != 4 || !startsLikeJpeg(head, 4)) return JpegResult{};
    try {
        Input in;
        in.file = &file;
        in.buffer.resize(std::size_t(64) << 10);
        return read(in, maxSize, work);
    } catch (const std::bad_alloc&) {
        JpegResult result;
        result.status = JpegResult::Status::outOfMemory;
        return result;
    }
}

}  // namespace quorvel::detail

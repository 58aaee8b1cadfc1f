#include "engine/JpegDecode_p.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <jpeglib.h>

#include "engine/Draw_p.h"
#include "engine/MosaicEngine.h"
#include "engine/Raw_p.h"

// libvips' thumbnailer spends most of a small tile's time outside the JPEG decoder (pipeline
// set-up, metadata, colour handling). This path calls libjpeg-turbo directly with its DCT
// scaling, which decodes a 12-megapixel photo at an eighth of its size, and leaves every file it
// cannot treat exactly like libvips (colour profiles other than sRGB, CMYK, damaged data) to
// libvips.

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
};

[[noreturn]] void onError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// A warning means damaged data that libvips would decide about itself: leave the file to it.
void onMessage(j_common_ptr info, int level) {
    if (level < 0) std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void onOutput(j_common_ptr) {}

// Copies the stored-orientation picture `in` (w × h, 4 bytes per pixel) into `out` upright.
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

// Decodes at the chosen scale into `pixels` (RGBA, alpha 255). False on any error or warning.
// Only plain data lives across setjmp; the vectors are owned by the caller.
bool decodeScaled(const std::uint8_t* data, std::size_t size, int maxSize, int& width, int& height,
                  int& fullWidth, int& fullHeight, int& orientation,
                  std::vector<std::uint8_t>& pixels) {
    jpeg_decompress_struct info;
    ErrorManager err;
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    err.pub.output_message = onOutput;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xffff);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    bool plain = info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_GRAYSCALE ||
                 info.jpeg_color_space == JCS_RGB;
    orientation = 1;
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
            orientation = exifOrientation(m->data, m->data_length);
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
    fullWidth = int(info.image_width);
    fullHeight = int(info.image_height);
    if (!plain || double(fullWidth) * fullHeight > kMaxPixels || fullWidth <= 0 ||
        fullHeight <= 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Scale by the largest power of two that still leaves at least the final size. The scaled
    // inverse DCT averages whole blocks (an area filter, free of aliasing), and the
    // high-quality resampler does the rest; decoding at 1/8 costs little more than reading the
    // entropy-coded data.
    const double shrink = double(std::max(fullWidth, fullHeight)) / maxSize;
    const int denom = shrink >= 8 ? 8 : shrink >= 4 ? 4 : shrink >= 2 ? 2 : 1;
    info.scale_num = 1;
    info.scale_denom = unsigned(denom);
    info.out_color_space = JCS_EXT_RGBA;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    width = int(info.output_width);
    height = int(info.output_height);
    const std::size_t stride = std::size_t(width) * 4;
    try {
        pixels.resize(stride * std::size_t(height));
    } catch (const std::bad_alloc&) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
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

Image decodeJpegThumbnail(const std::uint8_t* data, std::size_t size, int maxSize,
                          Size* uprightSize) {
    if (!data || size < 4 || maxSize <= 0 || data[0] != 0xff || data[1] != 0xd8 ||
        data[2] != 0xff) {
        return Image();
    }
    try {
        int width = 0, height = 0, fullWidth = 0, fullHeight = 0, orientation = 1;
        std::vector<std::uint8_t> pixels;
        if (!decodeScaled(data, size, maxSize, width, height, fullWidth, fullHeight, orientation,
                          pixels)) {
            return Image();
        }
        // The final size comes from the full-size picture, as for the general decoder.
        const int longer = std::max(fullWidth, fullHeight);
        int targetW = fullWidth, targetH = fullHeight;
        if (longer > maxSize) {
            const double f = double(maxSize) / longer;
            targetW =
                fullWidth >= fullHeight ? maxSize : std::max(1, int(std::lround(fullWidth * f)));
            targetH =
                fullHeight > fullWidth ? maxSize : std::max(1, int(std::lround(fullHeight * f)));
        }
        Image decoded(width, height, PixelFormat::RGBA, std::move(pixels));
        if (decoded.isNull()) return Image();
        std::vector<std::uint8_t> sized;
        const std::uint8_t* stored = decoded.data();
        if (targetW != width || targetH != height) {
            sized.resize(std::size_t(targetW) * targetH * 4);
            if (!resample(decoded, sized.data(), std::size_t(targetW) * 4, targetW, targetH,
                          Filter::lanczos3, Output::overWhite)) {
                return Image();
            }
            stored = sized.data();
        }
        if (uprightSize) {
            *uprightSize = orientation >= 5 ? Size{double(fullHeight), double(fullWidth)}
                                            : Size{double(fullWidth), double(fullHeight)};
        }
        if (orientation == 1) {
            if (sized.empty()) return decoded;
            return Image(targetW, targetH, PixelFormat::RGBA, std::move(sized));
        }
        std::vector<std::uint8_t> upright(std::size_t(targetW) * targetH * 4);
        orient(stored, targetW, targetH, orientation, upright.data());
        const bool swap = orientation >= 5;
        return Image(swap ? targetH : targetW, swap ? targetW : targetH, PixelFormat::RGBA,
                     std::move(upright));
    } catch (const std::bad_alloc&) {
        return Image();
    }
}

Image tileThumbnail(const std::filesystem::path& path, int maxSize,
                    std::optional<Size>* uprightSize) {
    try {
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec) && !ec) {
            const auto size = std::filesystem::file_size(path, ec);
            std::FILE* f = !ec && size >= 4 && size < (std::uintmax_t{1} << 31)
                               ? std::fopen(path.c_str(), "rb")
                               : nullptr;
            if (f) {
                // One reusable buffer per thread: files are read whole, then decoded from memory.
                thread_local std::vector<std::uint8_t> bytes;
                bytes.resize(16);
                const std::size_t head = std::fread(bytes.data(), 1, 16, f);
                Image image;
                if (head >= 4 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff &&
                    !isCameraRaw(std::span<const std::uint8_t>(bytes.data(), head), path)) {
                    bytes.resize(std::size_t(size));
                    const std::size_t rest =
                        std::fread(bytes.data() + head, 1, bytes.size() - head, f);
                    if (head + rest == bytes.size()) {
                        Size full;
                        image = decodeJpegThumbnail(bytes.data(), bytes.size(), maxSize, &full);
                        if (!image.isNull() && uprightSize) *uprightSize = full;
                    }
                }
                std::fclose(f);
                if (bytes.capacity() > (std::size_t(8) << 20)) {
                    std::vector<std::uint8_t>().swap(bytes);  // keep no huge file around
                }
                if (!image.isNull()) return image;
            }
        }
    } catch (const std::exception&) {
    }
    return MosaicEngine::thumbnail(path, maxSize);
}

}  // namespace quorvel::detail

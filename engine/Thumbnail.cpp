#include "engine/Thumbnail_p.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include <libdeflate.h>
#include <vips/vips8>

#include "engine/BmpDecode_p.h"
#include "engine/DecoderMemory_p.h"
#include "engine/Draw_p.h"
#include "engine/GifCheck_p.h"
#include "engine/InputFile_p.h"
#include "engine/JpegDecode_p.h"
#include "engine/MosaicEngine.h"
#include "engine/OutOfMemory_p.h"
#include "engine/Raw_p.h"

namespace quorvel {

namespace {

using detail::DecoderMemory;
using detail::InputFile;
using vips::VImage;

std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// True when every critical chunk of a PNG (IHDR, PLTE, IDAT, IEND) carries its correct CRC.
// The PNG decoder only warns about a wrong checksum and goes on with damaged data.
bool pngChecksumsIntact(const InputFile& file) {
    std::uint64_t at = 8;
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        std::uint8_t header[8];
        if (file.read(at, header, 8) != 8) return false;
        at += 8;
        std::uint32_t length = be32(header);
        if (length > 0x7fffffffu) return false;
        const bool critical = (header[4] & 0x20) == 0;
        const bool end = std::memcmp(header + 4, "IEND", 4) == 0;
        if (!critical) {
            at += std::uint64_t(length) + 4;
            continue;
        }
        std::uint32_t crc = static_cast<std::uint32_t>(libdeflate_crc32(0, header + 4, 4));
        while (length > 0) {
            const std::size_t n = std::min<std::size_t>(length, buffer.size());
            if (file.read(at, buffer.data(), n) != n) return false;
            at += n;
            crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, buffer.data(), n));
            length -= static_cast<std::uint32_t>(n);
        }
        std::uint8_t stored[4];
        if (file.read(at, stored, 4) != 4 || be32(stored) != crc) return false;
        at += 4;
        if (end) return true;
    }
}

vips::VOption* thumbnailOptions(int maxSize, bool colourManage) {
    vips::VOption* o = VImage::option()
                           ->set("height", maxSize)
                           ->set("size", VIPS_SIZE_DOWN)
                           // The thumbnailers of sources and buffers pass only this string on
                           // to the loader: without it, data cut short is filled in with grey.
                           ->set("option_string", "fail_on=error");
    // Embedded profiles (and CMYK, which needs one) are converted to sRGB; untagged pictures
    // are sRGB already and skip the transform.
    if (colourManage) o->set("export_profile", "srgb");
    return o;
}

// The thumbnail itself, the pipeline's output and the copy made from it.
double thumbnailBytes(int maxSize) { return double(maxSize) * maxSize * 4 * 3; }

bool needsColourManagement(const VImage& header) {
    return vips_image_get_typeof(header.get_image(), VIPS_META_ICC_NAME) != 0 ||
           header.interpretation() == VIPS_INTERPRETATION_CMYK;
}

// `image` averaged over blocks of kx × ky pixels (the last ones of a row or a column smaller):
// an exact area reduction by whole factors.
Image blockAverage(const Image& image, int kx, int ky) {
    kx = std::max(kx, 1), ky = std::max(ky, 1);
    if (kx == 1 && ky == 1) return image;
    const int inW = image.width(), inH = image.height();
    const int w = (inW + kx - 1) / kx, h = (inH + ky - 1) / ky;
    std::vector<std::uint8_t> out(std::size_t(w) * std::size_t(h) * 4);
    std::vector<std::uint64_t> sums(std::size_t(w) * 4);
    for (int by = 0; by < h; ++by) {
        std::fill(sums.begin(), sums.end(), 0);
        const int y0 = by * ky, y1 = std::min(inH, y0 + ky);
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* p = image.row(y);
            for (int x = 0; x < inW; ++x, p += 4) {
                std::uint64_t* sum = &sums[std::size_t(x / kx) * 4];
                for (int k = 0; k < 4; ++k) sum[k] += p[k];
            }
        }
        std::uint8_t* o = out.data() + std::size_t(by) * std::size_t(w) * 4;
        for (int bx = 0; bx < w; ++bx) {
            const std::uint64_t n =
                std::uint64_t(std::min(inW, (bx + 1) * kx) - bx * kx) * std::uint64_t(y1 - y0);
            for (int k = 0; k < 4; ++k) {
                o[std::size_t(bx) * 4 + std::size_t(k)] =
                    std::uint8_t((sums[std::size_t(bx) * 4 + std::size_t(k)] + n / 2) / n);
            }
        }
    }
    return Image(w, h, PixelFormat::RGBA, std::move(out));
}

Image thumbnailBmp(const InputFile& file, int maxSize, bool& tooLarge) {
    const std::optional<Size> declared = detail::bmpSize(file);
    if (!declared) return Image();
    const double pixels = declared->width * declared->height;
    if (pixels > detail::maxPixels) {
        tooLarge = true;
        return Image();
    }
    // The picture at 4 bytes a pixel, the resampler's rows, and the thumbnail.
    const auto reservation =
        DecoderMemory::reserve(pixels * 4 + declared->width * 4 * 16 + thumbnailBytes(maxSize));
    if (!reservation) {
        tooLarge = true;
        return Image();
    }
    std::optional<detail::BmpPicture> picture = detail::readBmp(file);
    if (!picture) return Image();
    // The size MosaicEngine::reduced gives. Averaged over whole blocks first and then resampled
    // with high quality, as JPEGs are: that takes any aspect alike, where libvips' reduction of
    // a picture a few pixels wide and millions high takes minutes.
    const double w = picture->width, h = picture->height;
    const double scale = std::min(maxSize / std::max(w, h), 1.0);
    const int targetW = std::max(1, int(std::round(w * scale)));
    const int targetH = std::max(1, int(std::round(h * scale)));
    const Image decoded(picture->width, picture->height, PixelFormat::RGBA,
                        std::move(picture->pixels));
    Image reduced =
        detail::scaled(blockAverage(decoded, picture->width / targetW, picture->height / targetH),
                       targetW, targetH);
    if (reduced.isNull()) throw std::bad_alloc();  // the arguments are valid: only memory can fail
    return reduced;
}

Image thumbnailVips(const InputFile& file, int maxSize, std::optional<double> jpegBytes,
                    bool& tooLarge) {
    // A source reads the open file: no part of its name is read as load options.
    vips::VSource source = file.source();
    const char* loader = vips_foreign_find_load_source(source.get_source());
    if (!loader || !detail::isPhotoLoader(loader)) {
        vips_error_clear();
        return Image();
    }
    const std::string_view name(loader);
    if (name.substr(0, 20) == "VipsForeignLoadNsgif" && !detail::gifFrameComplete(file)) {
        return Image();
    }
    // The header alone: refuse absurd declared sizes before any pixel is decoded.
    VImage header = VImage::new_from_source(source, "",
                                            VImage::option()
                                                ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                ->set("fail_on", VIPS_FAIL_ON_ERROR));
    if (static_cast<double>(header.width()) * header.height() > detail::maxPixels) {
        tooLarge = true;
        return Image();
    }
    // JPEGs are estimated as the JPEG decoder does, so that one limit decides on every path.
    const double decoderBytes = jpegBytes ? *jpegBytes : detail::vipsDecoderBytes(name, header);
    const auto reservation = DecoderMemory::reserve(decoderBytes + thumbnailBytes(maxSize));
    if (!reservation) {
        tooLarge = true;
        return Image();
    }
    if (name.substr(0, 18) == "VipsForeignLoadPng" && !pngChecksumsIntact(file)) return Image();
    const bool manage = needsColourManagement(header);
    header = VImage();
    VImage out;
    if (name.substr(0, 19) == "VipsForeignLoadHeif") {
        // Decode the primary picture itself (the loader's default when no page is named); the
        // general thumbnailer would take an embedded preview when one is large enough.
        VImage full = VImage::heifload_source(source, VImage::option()
                                                          ->set("thumbnail", false)
                                                          ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                          ->set("fail_on", VIPS_FAIL_ON_ERROR));
        out = full.thumbnail_image(maxSize, thumbnailOptions(maxSize, manage));
    } else {
        out = VImage::thumbnail_source(source, maxSize, thumbnailOptions(maxSize, manage));
    }
    // Pixels are decoded here, within the reservation.
    return detail::fromVips(out);
}

Image decode(const std::filesystem::path& path, int maxSize, std::optional<Size>* uprightSize,
             detail::Unreadable& why) {
    const InputFile file = InputFile::open(path, &why.refusal);
    if (!file) return Image();
    const std::vector<std::uint8_t> head = file.head(64);
    if (head.size() < 4) return Image();
    if (detail::isCameraRaw(head, file, path)) {
        return detail::rawThumbnail(file, maxSize, &why.tooLarge);
    }
    if (head[0] == 'B' && head[1] == 'M') return thumbnailBmp(file, maxSize, why.tooLarge);
    std::optional<double> jpegBytes;
    if (head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) {
        const detail::JpegResult jpeg = detail::readJpeg(file, maxSize);
        switch (jpeg.status) {
            case detail::JpegResult::Status::decoded:
                if (uprightSize) *uprightSize = jpeg.uprightSize;
                return jpeg.image;
            case detail::JpegResult::Status::outOfMemory:
                throw std::bad_alloc();
            case detail::JpegResult::Status::tooLarge:
                why.tooLarge = true;
                return Image();
            case detail::JpegResult::Status::unreadable:
                return Image();
            case detail::JpegResult::Status::sound:
                jpegBytes = jpeg.decoderBytes;
                break;
        }
    }
    return thumbnailVips(file, maxSize, jpegBytes, why.tooLarge);
}

}  // namespace

namespace detail {

double vipsDecoderBytes(std::string_view loader, const vips::VImage& header) {
    const double pixels = static_cast<double>(header.width()) * header.height();
    auto flag = [&](const char* name) {
        int v = 0;
        return vips_image_get_typeof(header.get_image(), name) &&
               vips_image_get_int(header.get_image(), name, &v) == 0 && v != 0;
    };
    auto pages = [&] {
        int v = 1;
        if (vips_image_get_typeof(header.get_image(), VIPS_META_N_PAGES)) {
            vips_image_get_int(header.get_image(), VIPS_META_N_PAGES, &v);
        }
        return v;
    };
    const double sample = vips_format_sizeof(header.format());
    const double rows = double(header.width()) * header.bands() * sample * 256;
    if (loader.substr(0, 20) == "VipsForeignLoadNsgif") return rows + pixels * 8;
    if (loader.substr(0, 19) == "VipsForeignLoadHeif") return rows + pixels * 8;
    if (loader.substr(0, 18) == "VipsForeignLoadPng" && flag("interlaced")) {
        return rows + pixels * header.bands() * sample;
    }
    if (loader.substr(0, 19) == "VipsForeignLoadWebp" && pages() > 1) return rows + pixels * 8;
    return rows;
}

Image decodeThumbnail(const std::filesystem::path& path, int maxSize,
                      std::optional<Size>* uprightSize, Unreadable* why) {
    Unreadable unused;
    Unreadable& reason = why ? *why : unused;
    reason = Unreadable{};
    if (maxSize <= 0) return Image();
    ensureVips();
    try {
        return decode(path, maxSize, uprightSize, reason);
    } catch (const vips::VError& e) {
        vips_error_clear();
        if (isOutOfMemory(e)) throw std::bad_alloc();
        return Image();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        vips_error_clear();
        return Image();
    }
}

MosaicFailure mainImageFailure(const std::filesystem::path& path, const Unreadable& why) {
    MosaicFailure failure{MosaicError::unreadableMainImage, MosaicFailure::Cause::none, 0, path};
    if (why.refusal.systemError != 0) {
        failure.cause = MosaicFailure::Cause::systemError;
        failure.systemError = why.refusal.systemError;
    } else if (why.refusal.notRegular) {
        failure.cause = MosaicFailure::Cause::notAFile;
    } else if (why.tooLarge) {
        failure.cause = MosaicFailure::Cause::tooLarge;
    }
    return failure;
}

bool isPhotoLoader(std::string_view loader) {
    for (std::string_view prefix :
         {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadNsgif",
          "VipsForeignLoadWebp", "VipsForeignLoadTiff", "VipsForeignLoadHeif"}) {
        if (loader.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

}  // namespace detail

MosaicFailure MosaicEngine::mainImageFailure(const std::filesystem::path& url) {
    detail::Unreadable why;
    try {
        if (!detail::decodeThumbnail(url, 64, nullptr, &why).isNull()) why = detail::Unreadable{};
    } catch (const std::bad_alloc&) {
        why = detail::Unreadable{};
    }
    return detail::mainImageFailure(url, why);
}

Image MosaicEngine::thumbnail(const std::filesystem::path& url, int maxSize) {
    try {
        return detail::decodeThumbnail(url, maxSize);
    } catch (const std::bad_alloc&) {
        detail::noteOutOfMemory();
        return Image();
    }
}

}  // namespace quorvel

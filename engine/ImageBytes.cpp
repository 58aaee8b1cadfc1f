#include "engine/ImageBytes.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include <glib.h>
#include <spng.h>
#include <vips/vips8>

#include "engine/Draw_p.h"
#include "engine/GifCheck_p.h"
#include "engine/JpegDecode_p.h"
#include "engine/OutOfMemory_p.h"
#include "engine/PngEncoder_p.h"
#include "engine/ProcessMemory.h"
#include "engine/Thumbnail_p.h"

namespace quorvel {

namespace {

bool isPNG(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return bytes.size() >= sizeof signature &&
           std::memcmp(bytes.data(), signature, sizeof signature) == 0;
}

// PNG goes through libspng directly: it reports damaged image data (a bad checksum, a broken
// deflate stream, a bad row filter) as an error, where libvips would only warn and hand back
// rows it never filled.
class PNGDecoder {
  public:
    PNGDecoder(std::span<const std::uint8_t> bytes, int maxSide) : ctx_(spng_ctx_new(0)) {
        if (!ctx_ || spng_set_crc_action(ctx_, SPNG_CRC_ERROR, SPNG_CRC_DISCARD) != 0 ||
            spng_set_png_buffer(ctx_, bytes.data(), bytes.size()) != 0 ||
            spng_set_image_limits(ctx_, std::uint32_t(maxSide), std::uint32_t(maxSide)) != 0 ||
            spng_get_ihdr(ctx_, &ihdr_) != 0) {
            ok_ = false;
        }
    }
    ~PNGDecoder() { spng_ctx_free(ctx_); }
    PNGDecoder(const PNGDecoder&) = delete;
    PNGDecoder& operator=(const PNGDecoder&) = delete;

    bool ok() const { return ok_; }
    int width() const { return static_cast<int>(ihdr_.width); }
    int height() const { return static_cast<int>(ihdr_.height); }

    // Decodes every row into a one-row buffer and keeps none: the same reading as decode(),
    // with the same checks. False when the data is damaged.
    bool check() {
        std::size_t size = 0;
        if (!ok_ || spng_decoded_image_size(ctx_, SPNG_FMT_RGBA8, &size) != 0) return false;
        if (size != static_cast<std::size_t>(width()) * height() * 4) return false;
        if (spng_decode_image(ctx_, nullptr, 0, SPNG_FMT_RGBA8,
                              SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0) {
            return false;
        }
        std::vector<std::uint8_t> row(static_cast<std::size_t>(width()) * 4);
        int status = 0;
        do {
            status = spng_decode_row(ctx_, row.data(), row.size());
        } while (status == 0);
        return status == SPNG_EOI;
    }

    // 8-bit RGBA rows with transparency applied, or an empty vector.
    std::vector<std::uint8_t> decode() {
        std::size_t size = 0;
        if (!ok_ || spng_decoded_image_size(ctx_, SPNG_FMT_RGBA8, &size) != 0) return {};
        if (size != static_cast<std::size_t>(width()) * height() * 4) return {};
        std::vector<std::uint8_t> pixels(size);
        if (spng_decode_image(ctx_, pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) {
            return {};
        }
        return pixels;
    }

  private:
    spng_ctx* ctx_;
    spng_ihdr ihdr_{};
    bool ok_ = true;
};

// Raster decoders libvips considers safe for untrusted input. Vector and document formats
// (SVG, PDF), the catch-all ImageMagick loader and the other loaders libvips itself flags as
// untrusted are not used for bytes that come from outside.
bool isPermittedLoader(std::string_view loader) {
    static constexpr std::string_view permitted[] = {
        "VipsForeignLoadJpegBuffer",
        "VipsForeignLoadWebpBuffer",
        "VipsForeignLoadTiffBuffer",
        "VipsForeignLoadNsgifBuffer",
        "VipsForeignLoadHeifBuffer",
        "jpegload_buffer",
        "webpload_buffer",
        "tiffload_buffer",
        "gifload_buffer",
        "heifload_buffer",
    };
    for (const auto& name : permitted) {
        if (loader == name) return true;
    }
    return false;
}

bool withinLimits(int width, int height, const ImageBytes::Limits& limits) {
    return width >= 1 && width <= limits.maxSide && height >= 1 && height <= limits.maxSide &&
           static_cast<double>(width) * static_cast<double>(height) <= limits.maxPixels;
}

// The header of the picture (no pixels decoded yet), or a null VImage.
vips::VImage openHeader(std::span<const std::uint8_t> bytes, const ImageBytes::Limits& limits) {
    detail::ensureVips();
    if (bytes.empty()) return vips::VImage();
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (!loader) {
        vips_error_clear();
        return vips::VImage();
    }
    if (!isPermittedLoader(loader)) return vips::VImage();
    // The bytes are not copied: the returned image must not outlive them.
    vips::VImage image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                                       vips::VImage::option()
                                                           ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                           ->set("fail_on", VIPS_FAIL_ON_ERROR));
    if (!withinLimits(image.width(), image.height(), limits)) return vips::VImage();
    return image;
}

// Premultiplies RGBA pixels in place; an alpha of 255 everywhere makes the picture opaque
// (RGBX with the fourth byte 255).
PixelFormat premultiply(std::uint8_t* p, std::size_t count) {
    bool opaque = true;
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        const unsigned a = p[3];
        if (a == 255) continue;
        opaque = false;
        p[0] = static_cast<std::uint8_t>((p[0] * a + 127) / 255);
        p[1] = static_cast<std::uint8_t>((p[1] * a + 127) / 255);
        p[2] = static_cast<std::uint8_t>((p[2] * a + 127) / 255);
    }
    return opaque ? PixelFormat::RGBX : PixelFormat::RGBA;
}

// Whether the pictures are kept, or only read to judge their data.
enum class Work { keep, check };

// A decoded picture that was not kept (Work::check): any non-null image stands for "sound".
Image soundMark() { return Image(1, 1, PixelFormat::RGBX, std::vector<std::uint8_t>(4, 255)); }

Image decodePNG(std::span<const std::uint8_t> bytes, const ImageBytes::Limits& limits, Work work) {
    PNGDecoder png(bytes, limits.maxSide);
    if (!png.ok() || !withinLimits(png.width(), png.height(), limits)) return Image();
    const double pixels = double(png.width()) * png.height();
    if (work == Work::check) {
        ProcessMemory::requireRoom(double(png.width()) * 4);
        return png.check() ? soundMark() : Image();
    }
    ProcessMemory::requireRoom(pixels * 4);
    std::vector<std::uint8_t> pixels8 = png.decode();
    if (pixels8.empty()) return Image();
    const PixelFormat format =
        premultiply(pixels8.data(), static_cast<std::size_t>(png.width()) * png.height());
    return Image(png.width(), png.height(), format, std::move(pixels8));
}

bool isJPEG(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

Image decodePicture(std::span<const std::uint8_t> bytes, const ImageBytes::Limits& limits,
                    Work work) {
    if (isPNG(bytes)) return decodePNG(bytes, limits, work);
    // libvips' JPEG loader only warns about damaged data and hands back grey where it ends; the
    // engine's JPEG reader judges the data first (at the smallest scale: only a check). Every
    // other loader runs with fail_on=error and fails the decode itself, except the GIF loader,
    // which leaves what a frame cut short lacks blank: its data is judged first too. Each decode
    // is judged by its own result: libvips' error buffer is shared by every thread.
    double decoderBytes = 0;
    if (isJPEG(bytes)) {
        const detail::JpegResult check = detail::readJpeg(bytes, 1, detail::JpegWork::check);
        if (check.status == detail::JpegResult::Status::outOfMemory) throw std::bad_alloc();
        if (check.status != detail::JpegResult::Status::sound) return Image();
        decoderBytes = check.decoderBytes;
    }
    vips::VImage in = openHeader(bytes, limits);
    if (!in.get_image()) return Image();
    const int width = in.width(), height = in.height();
    const std::string_view loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (loader.substr(0, 20) == "VipsForeignLoadNsgif" && !detail::gifFrameComplete(bytes)) {
        return Image();
    }
    // What the decoder holds, and the picture itself when it is kept: checked against the
    // process's memory limits before any of it is allocated.
    if (!isJPEG(bytes)) decoderBytes = detail::vipsDecoderBytes(loader, in);
    ProcessMemory::requireRoom(decoderBytes +
                               (work == Work::keep ? double(width) * height * 4 : 0.0));

    vips::VImage x = in;
    if (x.interpretation() != VIPS_INTERPRETATION_sRGB || x.format() != VIPS_FORMAT_UCHAR) {
        x = x.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (x.format() != VIPS_FORMAT_UCHAR) x = x.cast(VIPS_FORMAT_UCHAR);
    switch (x.bands()) {
        case 1:
            x = x.bandjoin({x, x});
            break;
        case 2: {
            vips::VImage grey = x.extract_band(0);
            x = grey.bandjoin({grey, grey, x.extract_band(1)});
            break;
        }
        case 3:
            break;
        default:
            x = x.extract_band(0, vips::VImage::option()->set("n", 4));
            break;
    }
    const bool hasAlpha = x.bands() == 4;
    if (!hasAlpha) x = x.bandjoin_const({255});
    if (x.width() != width || x.height() != height || x.bands() != 4) return Image();
    if (work == Work::check) {
        // Every pixel passes through the decoder, a few rows at a time; throws when it fails.
        (void)x.avg();
        return soundMark();
    }

    std::size_t size = 0;
    void* memory = x.write_to_memory(&size);  // throws when the decoder fails
    std::shared_ptr<std::uint8_t> pixels(static_cast<std::uint8_t*>(memory), g_free);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    if (size < stride * static_cast<std::size_t>(height)) return Image();

    const PixelFormat format =
        hasAlpha ? premultiply(pixels.get(), static_cast<std::size_t>(width) * height)
                 : PixelFormat::RGBX;
    return Image(width, height, format, std::shared_ptr<const std::uint8_t>(std::move(pixels)),
                 stride);
}

// A decoded picture, or a null image and whether memory ran out.
struct Decoded {
    Image image;
    bool outOfMemory = false;
};

Decoded decodeGuarded(std::span<const std::uint8_t> bytes, const ImageBytes::Limits& limits,
                      Work work) noexcept {
    Decoded decoded;
    detail::takeOutOfMemory();
    try {
        detail::ensureVips();
        decoded.image = decodePicture(bytes, limits, work);
    } catch (const vips::VError& e) {
        vips_error_clear();
        decoded.outOfMemory = detail::isOutOfMemory(e);
    } catch (const std::bad_alloc&) {
        decoded.outOfMemory = true;
    } catch (...) {
    }
    if (detail::takeOutOfMemory() && decoded.image.isNull()) decoded.outOfMemory = true;
    return decoded;
}

}  // namespace

std::vector<std::uint8_t> ImageBytes::png(const Image& image) {
    std::vector<std::uint8_t> bytes;
    detail::takeOutOfMemory();
    const bool ok = detail::encodePNG(image, detail::PngOptions{},
                                      [&bytes](const std::uint8_t* data, std::size_t size) {
                                          bytes.insert(bytes.end(), data, data + size);
                                          return true;
                                      });
    if (!ok) {
        detail::throwIfOutOfMemory();
        return {};
    }
    return bytes;
}

Image ImageBytes::decode(std::span<const std::uint8_t> bytes, const Limits& limits) {
    Decoded read = decodeGuarded(bytes, limits, Work::keep);
    if (read.outOfMemory) throw std::bad_alloc();
    return std::move(read.image);
}

ImageBytes::Check ImageBytes::check(std::span<const std::uint8_t> bytes,
                                    const Limits& limits) noexcept {
    const Decoded read = decodeGuarded(bytes, limits, Work::check);
    return read.outOfMemory      ? Check::outOfMemory
           : read.image.isNull() ? Check::damaged
                                 : Check::sound;
}

std::optional<Size> ImageBytes::size(std::span<const std::uint8_t> bytes,
                                     const Limits& limits) noexcept {
    try {
        detail::ensureVips();
        if (isPNG(bytes)) {
            PNGDecoder png(bytes, limits.maxSide);
            if (!png.ok() || !withinLimits(png.width(), png.height(), limits)) return std::nullopt;
            return Size{double(png.width()), double(png.height())};
        }
        vips::VImage header = openHeader(bytes, limits);
        vips_error_clear();
        if (!header.get_image()) return std::nullopt;
        return Size{double(header.width()), double(header.height())};
    } catch (...) {
        vips_error_clear();
        return std::nullopt;
    }
}

}  // namespace quorvel

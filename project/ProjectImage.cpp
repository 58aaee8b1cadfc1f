// The two image operations of the project format: PNG bytes of an image and a picture from
// bytes, with size limits checked on the header before any pixel is decoded.

#include <glib.h>

#include <cstring>
#include <memory>
#include <string_view>

#include <vips/vips8>

#include "engine/Draw_p.h"
#include "engine/PngEncoder_p.h"
#include "project/ImageCodec_p.h"
#include "project/MosaicProject.h"

namespace quorvel {

namespace {

constexpr int maxSide = 40000;
constexpr double maxPixels = 100'000'000.0;

// Raster decoders libvips considers safe for untrusted input. Vector and document formats
// (SVG, PDF), the catch-all ImageMagick loader and the other loaders libvips itself flags as
// untrusted are not used for bytes that come from a project file.
bool isPermittedLoader(std::string_view loader) {
    static constexpr std::string_view permitted[] = {
        "VipsForeignLoadPngBuffer",  "VipsForeignLoadJpegBuffer",  "VipsForeignLoadWebpBuffer",
        "VipsForeignLoadTiffBuffer", "VipsForeignLoadNsgifBuffer", "VipsForeignLoadHeifBuffer",
        "pngload_buffer",            "jpegload_buffer",            "webpload_buffer",
        "tiffload_buffer",           "gifload_buffer",             "heifload_buffer",
    };
    for (const auto& name : permitted) {
        if (loader == name) return true;
    }
    return false;
}

bool withinLimits(int width, int height) {
    return width >= 1 && width <= maxSide && height >= 1 && height <= maxSide &&
           static_cast<double>(width) * static_cast<double>(height) <= maxPixels;
}

// The header of the picture (no pixels decoded yet), or a null VImage.
vips::VImage openHeader(std::span<const std::uint8_t> bytes) {
    detail::ensureVips();
    if (bytes.empty()) return vips::VImage();
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (!loader) {
        vips_error_clear();
        return vips::VImage();
    }
    if (!isPermittedLoader(loader)) return vips::VImage();
    // The bytes are not copied: the returned image must not outlive them.
    vips::VImage image = vips::VImage::new_from_buffer(
        bytes.data(), bytes.size(), "",
        vips::VImage::option()
            ->set("access", VIPS_ACCESS_SEQUENTIAL)
            ->set("fail_on", VIPS_FAIL_ON_ERROR));
    if (!withinLimits(image.width(), image.height())) return vips::VImage();
    return image;
}

Image decode(std::span<const std::uint8_t> bytes) {
    vips::VImage in = openHeader(bytes);
    if (!in.get_image()) return Image();
    const int width = in.width(), height = in.height();

    vips::VImage x = in;
    if (x.interpretation() != VIPS_INTERPRETATION_sRGB || x.format() != VIPS_FORMAT_UCHAR) {
        x = x.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (x.format() != VIPS_FORMAT_UCHAR) x = x.cast(VIPS_FORMAT_UCHAR);
    switch (x.bands()) {
        case 1: x = x.bandjoin({x, x}); break;
        case 2: {
            vips::VImage grey = x.extract_band(0);
            x = grey.bandjoin({grey, grey, x.extract_band(1)});
            break;
        }
        case 3: break;
        default: x = x.extract_band(0, vips::VImage::option()->set("n", 4)); break;
    }
    const bool hasAlpha = x.bands() == 4;
    if (!hasAlpha) x = x.bandjoin_const({255});
    if (x.width() != width || x.height() != height || x.bands() != 4) return Image();

    std::size_t size = 0;
    void* memory = x.write_to_memory(&size);
    if (!memory) return Image();
    std::shared_ptr<std::uint8_t> pixels(static_cast<std::uint8_t*>(memory), g_free);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    if (size < stride * static_cast<std::size_t>(height)) return Image();

    PixelFormat format = PixelFormat::RGBX;
    if (hasAlpha) {
        // Engine images keep premultiplied alpha; an alpha of 255 everywhere is opaque.
        bool opaque = true;
        std::uint8_t* p = pixels.get();
        const std::size_t count = static_cast<std::size_t>(width) * height;
        for (std::size_t i = 0; i < count; ++i, p += 4) {
            const unsigned a = p[3];
            if (a == 255) continue;
            opaque = false;
            p[0] = static_cast<std::uint8_t>((p[0] * a + 127) / 255);
            p[1] = static_cast<std::uint8_t>((p[1] * a + 127) / 255);
            p[2] = static_cast<std::uint8_t>((p[2] * a + 127) / 255);
        }
        if (!opaque) format = PixelFormat::RGBA;
    }
    return Image(width, height, format, std::shared_ptr<const std::uint8_t>(std::move(pixels)),
                 stride);
}

}  // namespace

std::vector<std::uint8_t> MosaicProject::png(const Image& image) {
    std::vector<std::uint8_t> bytes;
    bool ok = false;
    try {
        ok = detail::encodePNG(image, detail::PngOptions{},
                               [&bytes](const std::uint8_t* data, std::size_t size) {
                                   bytes.insert(bytes.end(), data, data + size);
                                   return true;
                               });
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok || bytes.empty()) throw ProjectError::invalid;
    return bytes;
}

Image MosaicProject::image(std::span<const std::uint8_t> bytes) noexcept {
    try {
        Image result = decode(bytes);
        vips_error_clear();
        return result;
    } catch (...) {
        vips_error_clear();
        return Image();
    }
}

namespace detail {

std::optional<PixelSize> imageHeader(std::span<const std::uint8_t> bytes) noexcept {
    try {
        vips::VImage header = openHeader(bytes);
        vips_error_clear();
        if (!header.get_image()) return std::nullopt;
        return PixelSize{header.width(), header.height()};
    } catch (...) {
        vips_error_clear();
        return std::nullopt;
    }
}

}  // namespace detail

}  // namespace quorvel

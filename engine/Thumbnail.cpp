#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <vips/vips8>

#include "engine/Draw_p.h"
#include "engine/MosaicEngine.h"
#include "engine/Raw_p.h"

namespace quorvel {

namespace {

using vips::VImage;

// The first bytes of a regular, non-empty file; empty when it cannot be read.
std::vector<std::uint8_t> readHead(const std::filesystem::path& path, std::size_t n) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) == 0 ||
        ec) {
        return {};
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::vector<std::uint8_t> head(n);
    head.resize(std::fread(head.data(), 1, n, f));
    std::fclose(f);
    return head;
}

std::int32_t le32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 |
                                     static_cast<std::uint32_t>(p[3]) << 24);
}

// The pixel count a BMP header declares, or a negative value when the header is malformed.
double bmpPixels(const std::vector<std::uint8_t>& head) {
    if (head.size() < 26) return -1;
    const std::int32_t infoSize = le32(&head[14]);
    if (infoSize == 12) {  // OS/2 core header: 16-bit sizes
        return static_cast<double>(head[18] | head[19] << 8) * (head[20] | head[21] << 8);
    }
    if (infoSize < 16) return -1;
    const double w = le32(&head[18]), h = le32(&head[22]);
    return w <= 0 || h == 0 ? -1 : w * std::abs(h);
}

// Loaders for photo formats. Everything else libvips could open (documents, vector drawings,
// scientific formats) is not a photo and is refused.
bool isPhotoLoader(std::string_view loader) {
    for (std::string_view prefix : {"VipsForeignLoadJpeg", "VipsForeignLoadPng",
                                    "VipsForeignLoadNsgif", "VipsForeignLoadWebp",
                                    "VipsForeignLoadTiff", "VipsForeignLoadHeif",
                                    "VipsForeignLoadJp2k", "VipsForeignLoadJxl"}) {
        if (loader.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

vips::VOption* thumbnailOptions(int maxSize, bool colourManage) {
    vips::VOption* o = VImage::option()
                             ->set("height", maxSize)
                             ->set("size", VIPS_SIZE_DOWN)
                             ->set("fail_on", VIPS_FAIL_ON_ERROR);
    // Embedded profiles (and CMYK, which needs one) are converted to sRGB; untagged pictures
    // are sRGB already and skip the transform.
    if (colourManage) o->set("export_profile", "srgb");
    return o;
}

bool needsColourManagement(const VImage& header) {
    return vips_image_get_typeof(header.get_image(), VIPS_META_ICC_NAME) != 0 ||
           header.interpretation() == VIPS_INTERPRETATION_CMYK;
}

Image thumbnailBmp(const std::filesystem::path& path, const std::vector<std::uint8_t>& head,
                   int maxSize) {
    const double pixels = bmpPixels(head);
    if (pixels <= 0 || pixels > detail::kMaxPixels) return Image();
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size < 26 || size > (std::uintmax_t{1} << 31)) return Image();
    // The BMP reader takes a memory buffer, so that the file name is never interpreted.
    std::vector<std::uint8_t> bytes(size);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return Image();
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (got != bytes.size()) return Image();
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (!loader || std::string_view(loader).substr(0, 21) != "VipsForeignLoadMagick") {
        vips_error_clear();
        return Image();
    }
    VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
    VImage out;
    try {
        out = VImage::thumbnail_buffer(blob, maxSize, thumbnailOptions(maxSize, false));
    } catch (...) {
        vips_area_unref(VIPS_AREA(blob));
        throw;
    }
    vips_area_unref(VIPS_AREA(blob));
    // Evaluated here, while `bytes` is alive.
    return detail::fromVips(out);
}

Image thumbnailVips(const std::filesystem::path& path, int maxSize) {
    // A source opens the path as it stands: no part of the name is read as load options.
    vips::VSource source = vips::VSource::new_from_file(path.c_str());
    const char* loader = vips_foreign_find_load_source(source.get_source());
    if (!loader || !isPhotoLoader(loader)) {
        vips_error_clear();
        return Image();
    }
    const std::string_view name(loader);
    // The header alone: refuse absurd declared sizes before any pixel is decoded.
    VImage header = VImage::new_from_source(source, "",
                                            VImage::option()
                                                ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                ->set("fail_on", VIPS_FAIL_ON_ERROR));
    if (static_cast<double>(header.width()) * header.height() > detail::kMaxPixels) {
        return Image();
    }
    const bool manage = needsColourManagement(header);
    header = VImage();
    VImage out;
    if (name.substr(0, 19) == "VipsForeignLoadHeif") {
        // Decode the primary picture itself; the general thumbnailer would take an embedded
        // preview when one is large enough.
        VImage full = VImage::heifload_source(source, VImage::option()
                                                          ->set("page", 0)
                                                          ->set("thumbnail", false)
                                                          ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                          ->set("fail_on", VIPS_FAIL_ON_ERROR));
        out = full.thumbnail_image(maxSize, thumbnailOptions(maxSize, manage));
    } else {
        out = VImage::thumbnail_source(source, maxSize, thumbnailOptions(maxSize, manage));
    }
    return detail::fromVips(out);
}

}  // namespace

Image MosaicEngine::thumbnail(const std::filesystem::path& url, int maxSize) {
    if (maxSize <= 0) return Image();
    detail::ensureVips();
    try {
        const std::vector<std::uint8_t> head = readHead(url, 64);
        if (head.size() < 4) return Image();
        if (detail::isCameraRaw(head, url)) return detail::rawThumbnail(url, maxSize);
        if (head[0] == 'B' && head[1] == 'M') return thumbnailBmp(url, head, maxSize);
        return thumbnailVips(url, maxSize);
    } catch (const vips::VError&) {
        vips_error_clear();
        return Image();
    } catch (const std::exception&) {
        vips_error_clear();
        return Image();
    }
}

}  // namespace quorvel

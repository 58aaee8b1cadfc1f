#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include <libdeflate.h>
#include <vips/vips8>

#include "engine/Draw_p.h"
#include "engine/MosaicEngine.h"
#include "engine/Raw_p.h"

namespace quorvel {

namespace {

using vips::VImage;

std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// True when every critical chunk of a PNG (IHDR, PLTE, IDAT, IEND) carries its correct CRC.
// The PNG decoder only warns about a wrong checksum and goes on with damaged data.
bool pngChecksumsIntact(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(f, &std::fclose);
    std::uint8_t sig[8];
    if (std::fread(sig, 1, 8, f) != 8) return false;
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        std::uint8_t header[8];
        if (std::fread(header, 1, 8, f) != 8) return false;
        std::uint32_t length = be32(header);
        if (length > 0x7fffffffu) return false;
        const bool critical = (header[4] & 0x20) == 0;
        const bool end = std::memcmp(header + 4, "IEND", 4) == 0;
        if (!critical) {
            if (std::fseek(f, static_cast<long>(length) + 4, SEEK_CUR) != 0) return false;
            continue;
        }
        std::uint32_t crc = static_cast<std::uint32_t>(libdeflate_crc32(0, header + 4, 4));
        while (length > 0) {
            const std::size_t n = std::min<std::size_t>(length, buffer.size());
            if (std::fread(buffer.data(), 1, n, f) != n) return false;
            crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, buffer.data(), n));
            length -= static_cast<std::uint32_t>(n);
        }
        std::uint8_t stored[4];
        if (std::fread(stored, 1, 4, f) != 4 || be32(stored) != crc) return false;
        if (end) return true;
    }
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

// Some decoders hold the whole picture in memory whatever the thumbnail size: GIF and HEIF
// always, PNG when interlaced, JPEG when progressive (its coefficients). This estimates that
// memory from the header (generously), so that a small file declaring a huge picture is
// refused before the allocation. 0 for decoders that stream.
double wholePictureBytes(std::string_view loader, const VImage& header) {
    const double pixels = static_cast<double>(header.width()) * header.height();
    auto flag = [&](const char* name) {
        int v = 0;
        return vips_image_get_typeof(header.get_image(), name) &&
               vips_image_get_int(header.get_image(), name, &v) == 0 && v != 0;
    };
    const double sample = header.format() == VIPS_FORMAT_UCHAR ? 1 : 2;
    if (loader.substr(0, 20) == "VipsForeignLoadNsgif") return pixels * 8;
    if (loader.substr(0, 19) == "VipsForeignLoadHeif") return pixels * 8;
    if (loader.substr(0, 18) == "VipsForeignLoadPng" && flag("interlaced")) {
        return pixels * header.bands() * sample;
    }
    if (loader.substr(0, 19) == "VipsForeignLoadJpeg" && flag("jpeg-multiscan")) {
        return pixels * header.bands() * 2;
    }
    return 0;
}

constexpr double kMaxWholePictureBytes = 1024.0 * 1024 * 1024;

bool needsColourManagement(const VImage& header) {
    return vips_image_get_typeof(header.get_image(), VIPS_META_ICC_NAME) != 0 ||
           header.interpretation() == VIPS_INTERPRETATION_CMYK;
}

Image thumbnailBmp(const std::filesystem::path& path, const std::vector<std::uint8_t>& head,
                   int maxSize) {
    const Size declared = detail::bmpDeclaredSize(head);
    const double pixels = declared.width * declared.height;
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
    if (!loader || !detail::isPhotoLoader(loader)) {
        vips_error_clear();
        return Image();
    }
    const std::string_view name(loader);
    // The header alone: refuse absurd declared sizes before any pixel is decoded.
    VImage header = VImage::new_from_source(source, "",
                                            VImage::option()
                                                ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                ->set("fail_on", VIPS_FAIL_ON_ERROR));
    if (static_cast<double>(header.width()) * header.height() > detail::kMaxPixels ||
        wholePictureBytes(name, header) > kMaxWholePictureBytes) {
        return Image();
    }
    if (name.substr(0, 18) == "VipsForeignLoadPng" && !pngChecksumsIntact(path)) return Image();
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
    return detail::fromVips(out);
}

}  // namespace

namespace detail {

std::vector<std::uint8_t> fileHead(const std::filesystem::path& path, std::size_t n) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || ec) return {};
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0) return {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::vector<std::uint8_t> head(n);
    head.resize(std::fread(head.data(), 1, n, f));
    std::fclose(f);
    return head;
}

bool isPhotoLoader(std::string_view loader) {
    for (std::string_view prefix :
         {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadNsgif",
          "VipsForeignLoadWebp", "VipsForeignLoadTiff", "VipsForeignLoadHeif"}) {
        if (loader.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

Size bmpDeclaredSize(std::span<const std::uint8_t> head) {
    if (head.size() < 26 || head[0] != 'B' || head[1] != 'M') return {};
    auto le32 = [&](std::size_t at) {
        return static_cast<std::int32_t>(head[at] | head[at + 1] << 8 | head[at + 2] << 16 |
                                         static_cast<std::uint32_t>(head[at + 3]) << 24);
    };
    const std::int32_t infoSize = le32(14);
    if (infoSize == 12) {  // OS/2 core header: 16-bit sizes
        const double w = head[18] | head[19] << 8, h = head[20] | head[21] << 8;
        return w > 0 && h > 0 ? Size{w, h} : Size{};
    }
    if (infoSize < 16) return {};
    const double w = le32(18), h = std::abs(static_cast<double>(le32(22)));
    return w > 0 && h > 0 ? Size{w, h} : Size{};
}

}  // namespace detail

Image MosaicEngine::thumbnail(const std::filesystem::path& url, int maxSize) {
    if (maxSize <= 0) return Image();
    detail::ensureVips();
    try {
        const std::vector<std::uint8_t> head = detail::fileHead(url, 64);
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

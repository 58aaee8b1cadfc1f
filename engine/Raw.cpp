#include "engine/Raw_p.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <libraw/libraw.h>
#include <vips/vips8>

#include "engine/DecoderMemory_p.h"
#include "engine/Draw_p.h"
#include "engine/InputFile_p.h"
#include "engine/PhotoFormats.h"

namespace quorvel::detail {

namespace {

bool startsWith(std::span<const std::uint8_t> head, std::size_t offset, const char* text) {
    const std::size_t n = std::strlen(text);
    return head.size() >= offset + n && std::memcmp(head.data() + offset, text, n) == 0;
}

// LibRaw reports damaged or missing sensor data here and goes on; the decode is refused then.
void onDataError(void* damaged, const char*, const int) { *static_cast<bool*>(damaged) = true; }

// Opens the file with limits already checked; null when LibRaw cannot read it or it is over
// the pixel limit (then `tooLarge` is set). LibRaw reads only from a file name: it is given the
// name of the descriptor already open, so it reads that same regular file.
std::unique_ptr<LibRaw> openRaw(const InputFile& file, bool& damaged, bool* tooLarge = nullptr) {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    raw->set_dataerror_handler(onDataError, &damaged);
    if (raw->open_file(file.name().c_str()) != LIBRAW_SUCCESS) return nullptr;
    const auto& s = raw->imgdata.sizes;
    if (s.width == 0 || s.height == 0) return nullptr;
    if (static_cast<double>(s.raw_width) * s.raw_height > maxPixels) {
        if (tooLarge) *tooLarge = true;
        return nullptr;
    }
    return raw;
}

// True when the first IFD of a TIFF carries a DNGVersion tag. Reads only that directory.
bool hasDngVersion(std::span<const std::uint8_t> head, const InputFile& file) {
    if (head.size() < 8) return false;
    const bool little = head[0] == 'I';
    auto u16 = [little](const std::uint8_t* p) -> std::uint32_t {
        return little ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
    };
    const std::uint32_t ifd =
        little ? u16(&head[4]) | u16(&head[6]) << 16 : u16(&head[4]) << 16 | u16(&head[6]);
    if (ifd < 8) return false;
    std::uint8_t countBytes[2];
    if (file.read(ifd, countBytes, 2) != 2) return false;
    const std::uint32_t count = std::min<std::uint32_t>(u16(countBytes), 1024);
    std::vector<std::uint8_t> entries(12 * static_cast<std::size_t>(count));
    entries.resize(file.read(ifd + 2, entries.data(), entries.size()));
    for (std::size_t at = 0; at + 2 <= entries.size(); at += 12) {
        if (u16(&entries[at]) == 50706) return true;
    }
    return false;
}

}  // namespace

bool isCameraRaw(std::span<const std::uint8_t> head, const InputFile& file,
                 const std::filesystem::path& path) {
    if (startsWith(head, 0, "FUJIFILMCCD-RAW")) return true;  // RAF
    if (startsWith(head, 4, "ftypcrx ")) return true;         // CR3
    if (startsWith(head, 0, "IIRO") || startsWith(head, 0, "IIRS") || startsWith(head, 0, "MMOR")) {
        return true;  // ORF
    }
    if (head.size() >= 4 && std::memcmp(head.data(), "IIU\0", 4) == 0) return true;  // RW2
    const bool tiff = head.size() >= 4 && (std::memcmp(head.data(), "II*\0", 4) == 0 ||
                                           std::memcmp(head.data(), "MM\0*", 4) == 0);
    if (tiff && startsWith(head, 8, "CR")) return true;  // CR2
    // DNG, NEF and ARW are TIFF containers: a DNG says so in its first IFD; otherwise the
    // extension decides.
    if (tiff) return PhotoFormats::isRaw(path) || hasDngVersion(head, file);
    // An unknown signature under a raw extension is left to LibRaw, which refuses what it
    // cannot read; known image signatures go to the ordinary decoders.
    const bool known = startsWith(head, 0, "\xFF\xD8\xFF") || startsWith(head, 0, "\x89PNG") ||
                       startsWith(head, 0, "GIF8") || startsWith(head, 0, "RIFF") ||
                       startsWith(head, 0, "BM") || startsWith(head, 4, "ftyp");
    return !known && PhotoFormats::isRaw(path);
}

Image rawThumbnail(const InputFile& file, int maxSize, bool* tooLarge) {
    if (maxSize <= 0) return Image();
    ensureVips();
    bool damaged = false;
    std::unique_ptr<LibRaw> raw = openRaw(file, damaged, tooLarge);
    if (!raw) return Image();
    auto& p = raw->imgdata.params;
    const auto& s = raw->imgdata.sizes;
    // Half size halves both axes by skipping demosaicing; use it when it still covers the
    // requested size.
    p.half_size = std::max(s.width, s.height) / 2 >= maxSize ? 1 : 0;
    // The sensor data at 16 bits, the demosaiced picture at 4 × 16 bits, the 8-bit result
    // and libvips' copy of it.
    const double pixels = double(s.width) * s.height / (p.half_size ? 4 : 1);
    const auto reservation =
        DecoderMemory::reserve(double(s.raw_width) * s.raw_height * 2 + pixels * (8 + 3 + 4) +
                               double(maxSize) * maxSize * 12);
    if (!reservation) {
        if (tooLarge) *tooLarge = true;
        return Image();
    }
    p.output_bps = 8;
    p.output_color = 1;  // sRGB
    p.use_camera_wb = 1;
    p.use_camera_matrix = 1;
    p.user_flip = -1;  // the camera's own orientation
    const auto check = [](int status) {
        if (status == LIBRAW_UNSUFFICIENT_MEMORY) throw std::bad_alloc();
        return status == LIBRAW_SUCCESS;
    };
    if (!check(raw->unpack()) || damaged) return Image();
    if (!check(raw->dcraw_process()) || damaged) return Image();
    int err = 0;
    libraw_processed_image_t* out = raw->dcraw_make_mem_image(&err);
    if (!out) {
        check(err);
        return Image();
    }
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> guard(
        out, [](libraw_processed_image_t* m) { LibRaw::dcraw_clear_mem(m); });
    raw->recycle();
    if (out->type != LIBRAW_IMAGE_BITMAP || out->bits != 8 ||
        (out->colors != 3 && out->colors != 1) || out->width == 0 || out->height == 0) {
        return Image();
    }
    const std::size_t bytes = static_cast<std::size_t>(out->width) * out->height * out->colors;
    if (out->data_size < bytes) return Image();
    vips::VImage picture = vips::VImage::new_from_memory(out->data, bytes, out->width, out->height,
                                                         out->colors, VIPS_FORMAT_UCHAR);
    picture = picture.copy(vips::VImage::option()->set(
        "interpretation", out->colors == 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
    picture = picture.thumbnail_image(maxSize, vips::VImage::option()
                                                   ->set("height", maxSize)
                                                   ->set("size", VIPS_SIZE_DOWN)
                                                   ->set("no_rotate", true));
    // fromVips evaluates the pipeline while `out` is still alive.
    return fromVips(picture);
}

Size rawPixels(const InputFile& file) {
    try {
        bool damaged = false;
        std::unique_ptr<LibRaw> raw = openRaw(file, damaged);
        if (!raw) return {};
        const auto& s = raw->imgdata.sizes;
        // LibRaw's flip bit 4 means the picture is turned by 90 degrees.
        if (s.flip & 4) return Size{static_cast<double>(s.height), static_cast<double>(s.width)};
        return Size{static_cast<double>(s.width), static_cast<double>(s.height)};
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace quorvel::detail

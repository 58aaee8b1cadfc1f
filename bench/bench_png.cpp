// PNG export speed and size: the engine's encoder against libvips' PNG save of the same pixels,
// at its default settings and with adaptive filtering (filter=all), and the export to a file;
// the PDF export of the same print to a file against that PNG export.
//
//   bench_png TILE_FOLDER WIDTH HEIGHT [COLUMNS]
//
// The print is a realistic synthetic mosaic: square-ish cells of COLUMNS (default 60) columns,
// each filled with a centre-cropped thumbnail of one of the folder's photos. The encoders write
// into memory; the export writes into a temporary folder that is removed.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <vips/vips8>

// Needs the declarations of vips8 above; kept in a block of its own.
#include <vips/vector.h>

#include "engine/Draw_p.h"
#include "engine/Image.h"
#include "engine/MosaicExport.h"
#include "engine/PngEncoder_p.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::vector<fs::path> photos(const fs::path& folder) {
    std::vector<fs::path> list;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".jpg" || ext == ".jpeg") list.push_back(entry.path());
    }
    std::sort(list.begin(), list.end());
    return list;
}

// Cell thumbnails (RGB, cellW × cellH) of every photo, decoded on all cores.
std::vector<std::vector<std::uint8_t>> cellPictures(const std::vector<fs::path>& list, int cellW,
                                                    int cellH) {
    std::vector<std::vector<std::uint8_t>> pictures(list.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < list.size();) {
            try {
                vips::VImage t =
                    vips::VImage::thumbnail(list[i].c_str(), cellW,
                                            vips::VImage::option()
                                                ->set("height", cellH)
                                                ->set("crop", VIPS_INTERESTING_CENTRE));
                t = t.colourspace(VIPS_INTERPRETATION_sRGB);
                if (t.bands() > 3) t = t.extract_band(0, vips::VImage::option()->set("n", 3));
                if (t.width() != cellW || t.height() != cellH) continue;
                std::size_t size = 0;
                void* mem = t.write_to_memory(&size);
                pictures[i].assign(static_cast<std::uint8_t*>(mem),
                                   static_cast<std::uint8_t*>(mem) + size);
                g_free(mem);
            } catch (const vips::VError&) {
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        pool.emplace_back(work);
    for (auto& t : pool) t.join();
    pictures.erase(
        std::remove_if(pictures.begin(), pictures.end(), [](const auto& p) { return p.empty(); }),
        pictures.end());
    return pictures;
}

Image syntheticMosaic(const fs::path& folder, int width, int height, int columns) {
    const int rows = std::max(1, static_cast<int>(double(height) / width * columns + 0.5));
    const int cellW = (width + columns - 1) / columns, cellH = (height + rows - 1) / rows;
    const auto pictures = cellPictures(photos(folder), cellW, cellH);
    if (pictures.empty()) return Image();
    const std::size_t stride = std::size_t(width) * 4;
    std::vector<std::uint8_t> canvas(stride * height, 255);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const auto& pic = pictures[(std::size_t(r) * columns + c) * 7 % pictures.size()];
            const int x0 = c * width / columns, x1 = (c + 1) * width / columns;
            const int y0 = r * height / rows, y1 = (r + 1) * height / rows;
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* in = &pic[std::size_t(y - y0) * cellW * 3];
                std::uint8_t* out = &canvas[stride * y + std::size_t(x0) * 4];
                for (int x = x0; x < x1; ++x, in += 3, out += 4) std::memcpy(out, in, 3);
            }
        }
    }
    return Image(width, height, PixelFormat::RGBX, std::move(canvas));
}

struct Result {
    double seconds = 1e30;
    std::size_t bytes = 0;
};

template <typename F>
Result best(int runs, F encode) {
    Result r;
    for (int i = 0; i < runs; ++i) {
        const double t0 = now();
        const std::size_t bytes = encode();
        r.seconds = std::min(r.seconds, now() - t0);
        r.bytes = bytes;
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s TILE_FOLDER WIDTH HEIGHT [COLUMNS]\n", argv[0]);
        return 2;
    }
    // The engine's start-up, as the command-line tool and the application run it.
    detail::ensureVips();
    // Thumbnails are made on many threads at once; libvips' run-time compiled vector code is
    // not safe to free concurrently here, so it is switched off (it does not affect PNG saving).
    vips_vector_set_enabled(FALSE);
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const int columns = argc > 4 ? std::atoi(argv[4]) : 60;
    const Image image = syntheticMosaic(argv[1], width, height, columns);
    if (!image) {
        std::fprintf(stderr, "no photos decoded in %s\n", argv[1]);
        return 1;
    }

    const Result ours = best(3, [&] {
        std::size_t total = 0;
        const bool ok =
            detail::encodePNG(image, {300, "Quorvel"}, [&](const std::uint8_t*, std::size_t n) {
                total += n;
                return true;
            });
        return ok ? total : 0;
    });

    // The whole export as the application runs it: encoding plus writing the file (into a
    // temporary folder of our own, removed afterwards).
    std::string folder = (fs::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 1;
    auto exportOnce = [&](const char* name, auto save) {
        const fs::path out = fs::path(folder) / name;
        Result r;
        const double t0 = now();
        try {
            save(image, out, 300);
        } catch (...) {
            return r;
        }
        r.seconds = now() - t0;
        std::error_code ec;
        const auto size = fs::file_size(out, ec);
        fs::remove(out, ec);
        if (!ec) r.bytes = size;
        return r;
    };
    // The two exports take turns, so that both meet the same load on a shared machine.
    Result exported, pdf;
    for (int i = 0; i < 7; ++i) {
        const Result a = exportOnce("print.png", [](const Image& i, const fs::path& p, int dpi) {
            MosaicExport::savePNG(i, p, dpi);
        });
        const Result b = exportOnce("print.pdf", [](const Image& i, const fs::path& p, int dpi) {
            MosaicExport::savePDF(i, p, dpi);
        });
        if (a.seconds < exported.seconds) exported = a;
        if (b.seconds < pdf.seconds) pdf = b;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);

    vips::VImage rgb =
        vips::VImage::new_from_memory(const_cast<std::uint8_t*>(image.data()), image.byteCount(),
                                      width, height, 4, VIPS_FORMAT_UCHAR)
            .extract_band(0, vips::VImage::option()->set("n", 3));
    auto vipsSave = [&](bool adaptive) {
        return best(1, [&] {
            void* buf = nullptr;
            std::size_t size = 0;
            auto* opts = vips::VImage::option();
            if (adaptive) opts->set("filter", VIPS_FOREIGN_PNG_FILTER_ALL);
            rgb.write_to_buffer(".png", &buf, &size, opts);
            g_free(buf);
            return size;
        });
    };
    const Result plain = vipsSave(false);
    const Result adaptive = vipsSave(true);

    const double mb = 1e6;
    std::printf(
        "png %dx%d quorvel: %.2f s %.1f MB | vips default: %.2f s %.1f MB | "
        "vips filter=all: %.2f s %.1f MB\n",
        width, height, ours.seconds, ours.bytes / mb, plain.seconds, plain.bytes / mb,
        adaptive.seconds, adaptive.bytes / mb);
    std::printf("png %dx%d MosaicExport::savePNG to a file: %.2f s %.1f MB\n", width, height,
                exported.seconds, exported.bytes / mb);
    std::printf("pdf %dx%d MosaicExport::savePDF to a file: %.2f s %.1f MB\n", width, height,
                pdf.seconds, pdf.bytes / mb);
    std::printf("RATIO png-%dx%d-time-vs-vips-default %.3f (goal < 1)\n", width, height,
                ours.seconds / plain.seconds);
    std::printf("RATIO png-%dx%d-export-to-file-vs-vips-default %.3f (goal < 1)\n", width, height,
                exported.seconds / plain.seconds);
    std::printf("RATIO png-%dx%d-time-vs-vips-filter-all %.3f\n", width, height,
                ours.seconds / adaptive.seconds);
    std::printf("RATIO png-%dx%d-size-vs-vips-filter-all %.3f (goal <= 1.10)\n", width, height,
                double(ours.bytes) / adaptive.bytes);
    std::printf("RATIO pdf-%dx%d-export-time-vs-png-export %.3f (goal <= 1.1)\n", width, height,
                pdf.seconds / exported.seconds);
    std::printf("RATIO pdf-%dx%d-size-vs-png %.3f (goal <= 1.05)\n", width, height,
                double(pdf.bytes) / exported.bytes);
    return ours.bytes && exported.bytes && pdf.bytes ? 0 : 1;
}

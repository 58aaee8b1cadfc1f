#pragma once

// Small photos and folders made in code for the build, scan and export tests.

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <vips/vips8>

#include "engine/Draw_p.h"
#include "engine/Image.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicError.h"
#include "engine/Placement.h"

namespace quorvel::testing {

/// A folder under the system's temporary directory, removed with everything in it.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

/// An opaque RGBA image whose pixel (x, y) is colour(x, y) as {r, g, b}.
inline Image makeImage(int width, int height,
                       const std::function<std::array<std::uint8_t, 3>(int, int)>& colour) {
    std::vector<std::uint8_t> bytes(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto c = colour(x, y);
            std::uint8_t* p = &bytes[(std::size_t(y) * width + x) * 4];
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = 255;
        }
    return Image(width, height, PixelFormat::RGBA, std::move(bytes));
}

inline Image solidImage(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return makeImage(width, height, [=](int, int) { return std::array<std::uint8_t, 3>{r, g, b}; });
}

/// Writes `image` with libvips; the suffix of `path` picks the format (".png", ".jpg", …).
/// `dpi` > 0 stores that resolution.
inline void writePhoto(const std::filesystem::path& path, const Image& image, int dpi = 0) {
    detail::ensureVips();
    std::filesystem::create_directories(path.parent_path());
    vips::VImage v =
        vips::VImage::new_from_memory(const_cast<std::uint8_t*>(image.data()), image.byteCount(),
                                      image.width(), image.height(), 4, VIPS_FORMAT_UCHAR)
            .extract_band(0, vips::VImage::option()->set("n", 3))
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    if (dpi > 0) {
        v = v.copy(vips::VImage::option()->set("xres", dpi / 25.4)->set("yres", dpi / 25.4));
    }
    v.write_to_file(path.c_str());
}

/// A small photo of one colour with a lighter square in its top-left quarter, so that it has a
/// pattern of its own.
inline void writeTestPhoto(const std::filesystem::path& path, std::uint8_t r, std::uint8_t g,
                           std::uint8_t b, int width = 16, int height = 12) {
    writePhoto(path, makeImage(width, height, [=](int x, int y) {
                   if (x < width / 2 && y < height / 2)
                       return std::array<std::uint8_t, 3>{std::uint8_t(r / 2 + 128),
                                                          std::uint8_t(g / 2 + 128),
                                                          std::uint8_t(b / 2 + 128)};
                   return std::array<std::uint8_t, 3>{r, g, b};
               }));
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Everything a build gives its caller, in the order it was given.
struct BuildRun {
    Image image;
    std::vector<Placement> events;
    std::vector<double> progress;
    std::optional<MosaicError> error;
};

struct BuildOptions {
    int columns = 4;
    int inches = 1;
    double strength = 0.8;
    int maxUses = 0;
    int repeatGap = 0;
    bool faces = false;
    bool withPlacement = true;
    unsigned threads = 0;
};

/// The engine's request for these options.
inline MosaicEngine::Request request(const std::filesystem::path& main,
                                     const std::filesystem::path& folder,
                                     const BuildOptions& o = {}) {
    MosaicEngine::Request r;
    r.mainURL = main;
    r.folderURL = folder;
    r.columns = o.columns;
    r.longEdgeInches = o.inches;
    r.colorStrength = o.strength;
    r.maxUses = o.maxUses;
    r.repeatGap = o.repeatGap;
    r.faceCropping = o.faces;
    return r;
}

/// Runs MosaicEngine::make and records its events, progress values and result or failure.
inline BuildRun build(const std::filesystem::path& main, const std::filesystem::path& folder,
                      const BuildOptions& o = {}) {
    BuildRun run;
    MosaicEngine::PlacementCallback placement;
    if (o.withPlacement) placement = [&](const Placement& p) { run.events.push_back(p); };
    try {
        run.image = MosaicEngine::make(
            request(main, folder, o), placement, [&](double v) { run.progress.push_back(v); },
            o.threads);
    } catch (MosaicError e) {
        run.error = e;
    }
    return run;
}

}  // namespace quorvel::testing

// How small a face the face-aware crop keeps, at the tile thumbnail sizes a build decodes photos
// at.
//
//   bench_face_sizes [--sizes SHARE,...] MAIN FACE PHOTO...
//
// FACE is a picture with one frontal face. Each PHOTO (one without faces) gets that face pasted
// at 10, 15, 25 and 40 % of its shorter side (or at the shares --sizes lists, such as
// 0.08,0.09,0.1) near one end of its longer side (in turn the one and
// the other), where a centred crop would cut it off; the composite is made at the photo's tile
// thumbnail size for every print size and column count the window offers (the grid of a build of
// MAIN), and the crop of a build with face cropping is chosen for it. A face is kept when the crop
// holds the whole face. Prints one line per face size and grid ("kept SIZE% INCHES in COLUMNS
// columns thumbnail T: K of N"), the worst rate of each size, how many of the photos without the
// face already show a face
// ("false ... of N"), and the detection time per photo at each thumbnail size.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/BuildGeometry_p.h"
#include "engine/Draw_p.h"
#include "engine/MosaicCrop.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicSettings.h"

using namespace quorvel;

namespace {

// The face picture pasted over `photo` with its face box (a square of `side` pixels) at the
// top-left corner (x, y); the face picture is scaled so that its own face box has that side.
Image composite(const Image& photo, const Image& face, const Rect& faceBox, int side, int x,
                int y) {
    const double scale = side / (faceBox.width * face.width());
    const int fw = std::max(1, int(face.width() * scale + 0.5));
    const int fh = std::max(1, int(face.height() * scale + 0.5));
    const Image small = detail::drawOverWhite(face, fw, fh);
    const int ox = x - int(faceBox.x * fw + 0.5), oy = y - int(faceBox.y * fh + 0.5);
    std::vector<std::uint8_t> bytes(std::size_t(photo.width()) * photo.height() * 4);
    for (int row = 0; row < photo.height(); ++row) {
        const std::uint8_t* in = photo.row(row);
        std::copy(in, in + photo.width() * 4, bytes.data() + std::size_t(row) * photo.width() * 4);
    }
    // Only the face and a margin of a quarter of its side around it are pasted, so that the
    // picture around it stays the photo's.
    const int margin = side / 4;
    for (int row = std::max(0, y - margin); row < std::min(photo.height(), y + side + margin);
         ++row) {
        for (int col = std::max(0, x - margin); col < std::min(photo.width(), x + side + margin);
             ++col) {
            const int fx = col - ox, fy = row - oy;
            if (fx < 0 || fy < 0 || fx >= fw || fy >= fh) continue;
            const std::uint8_t* p = small.row(fy) + fx * 4;
            std::copy(p, p + 3, bytes.data() + (std::size_t(row) * photo.width() + col) * 4);
        }
    }
    return Image(photo.width(), photo.height(), PixelFormat::RGBA, std::move(bytes));
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    // --sizes a,b,...: other face sizes than 10, 15, 25 and 40 % (shares of the shorter side).
    std::vector<double> sizes{0.10, 0.15, 0.25, 0.40};
    const char* program = argv[0];
    if (argc > 2 && std::string(argv[1]) == "--sizes") {
        sizes.clear();
        for (const char* p = argv[2]; *p;) {
            char* end = nullptr;
            const double share = std::strtod(p, &end);
            if (end == p || !(share > 0 && share < 1) || (*end && *end != ',')) {
                sizes.clear();
                break;
            }
            sizes.push_back(share);
            p = *end ? end + 1 : end;
        }
        argv += 2;
        argc -= 2;
    }
    if (argc < 4 || sizes.empty()) {
        std::fprintf(stderr, "usage: %s [--sizes SHARE,...] MAIN FACE PHOTO...\n", program);
        return 2;
    }
    const int sizeCount = int(sizes.size());
    const Image mainThumb = MosaicEngine::thumbnail(argv[1], 1000);
    const Image face = MosaicEngine::thumbnail(argv[2], 1000);
    if (mainThumb.isNull() || face.isNull()) return 1;
    const std::vector<Rect> found = MosaicCrop::faces(face);
    if (found.size() != 1) {
        std::fprintf(stderr, "FACE shows %zu faces, not one\n", found.size());
        return 1;
    }
    const Rect faceBox = toTopLeft(found[0], 1);

    // The grids the window offers: every print size and column count.
    struct Grid {
        int inches, columns, thumbnail;
        double aspect;
    };
    std::vector<Grid> grids;
    for (const std::int64_t inches : MosaicSettings::inchesValues) {
        for (std::int64_t c = MosaicSettings::columnsRange.minimum;
             c <= MosaicSettings::columnsRange.maximum; c += MosaicSettings::columnsRange.step) {
            const auto g =
                detail::buildGeometry(mainThumb.width(), mainThumb.height(), int(c), int(inches));
            if (g) grids.push_back({int(inches), int(c), g->tileThumbnailSize, g->cellAspect});
        }
    }

    const int photos = argc - 3;
    // The faces found in every composite, once per thumbnail size, on one thread per processor.
    struct Trial {
        Rect box;  // the pasted face, unit rectangle, origin top-left
        Size size;
        std::vector<Rect> faces;
        double seconds = 0;
        bool valid = false;
    };
    std::map<int, std::vector<Trial>> trials;  // thumbnail size: photo × size
    std::map<int, int> falseFaces;
    for (const Grid& grid : grids) {
        if (trials.count(grid.thumbnail)) continue;
        std::vector<Trial>& out = trials[grid.thumbnail];
        out.resize(std::size_t(photos) * std::size_t(sizeCount));
        std::vector<int> falses(std::size_t(photos), 0);
        std::atomic<int> next{0};
        const auto work = [&] {
            for (int i; (i = next++) < photos;) {
                const Image photo = MosaicEngine::thumbnail(argv[3 + i], grid.thumbnail);
                if (photo.isNull()) continue;
                const int w = photo.width(), h = photo.height();
                falses[std::size_t(i)] = !MosaicCrop::faces(photo).empty();
                for (int k = 0; k < sizeCount; ++k) {
                    const int side = std::max(1, int(sizes[k] * std::min(w, h) + 0.5));
                    // Near one end of the longer side (the first or the last, in turn), a
                    // third of the way along the shorter one, where a centred crop cuts it off.
                    const bool first = i % 2 == 0;
                    const int gap = std::max(1, std::min(w, h) / 50);
                    const int along = first ? gap : std::max(w, h) - side - gap;
                    const int across = (std::min(w, h) - side) / 3;
                    const int x = w >= h ? along : across, y = w >= h ? across : along;
                    const Image picture = composite(photo, face, faceBox, side, x, y);
                    Trial& t = out[std::size_t(i) * std::size_t(sizeCount) + std::size_t(k)];
                    const auto started = std::chrono::steady_clock::now();
                    t.faces = MosaicCrop::faces(picture);
                    t.seconds = seconds(started);
                    t.box = Rect{double(x) / w, double(y) / h, double(side) / w, double(side) / h};
                    t.size = Size{double(w), double(h)};
                    t.valid = true;
                }
            }
        };
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
            pool.emplace_back(work);
        for (std::thread& t : pool) t.join();
        for (int f : falses) falseFaces[grid.thumbnail] += f;
    }
    std::map<double, double> worst;
    for (const Grid& grid : grids) {
        for (int k = 0; k < sizeCount; ++k) {
            int kept = 0, total = 0;
            for (int i = 0; i < photos; ++i) {
                const Trial& t = trials[grid.thumbnail]
                                       [std::size_t(i) * std::size_t(sizeCount) + std::size_t(k)];
                if (!t.valid) continue;
                const Rect crop = MosaicCrop::region(t.size, grid.aspect, t.faces);
                constexpr double slack = 1e-9;
                kept += t.box.x >= crop.x - slack && t.box.y >= crop.y - slack &&
                        t.box.x + t.box.width <= crop.x + crop.width + slack &&
                        t.box.y + t.box.height <= crop.y + crop.height + slack;
                ++total;
            }
            const double rate = total ? double(kept) / total : 0;
            if (!worst.count(sizes[k]) || rate < worst[sizes[k]]) worst[sizes[k]] = rate;
            std::printf("kept %.0f%% %d in %d columns thumbnail %d: %d of %d\n", sizes[k] * 100,
                        grid.inches, grid.columns, grid.thumbnail, kept, total);
        }
    }
    std::map<int, std::pair<double, int>> timing;
    for (const auto& [thumb, list] : trials) {
        for (const Trial& t : list) {
            if (!t.valid) continue;
            timing[thumb].first += t.seconds;
            timing[thumb].second += 1;
        }
    }
    for (const auto& [size, rate] : worst) std::printf("worst %.0f%%: %.3f\n", size * 100, rate);
    for (const auto& [thumb, count] : falseFaces)
        std::printf("false thumbnail %d: %d of %d photos without a face\n", thumb, count, photos);
    for (const auto& [thumb, t] : timing)
        std::printf("time thumbnail %d: %.1f ms per detection\n", thumb, 1000 * t.first / t.second);
    return 0;
}

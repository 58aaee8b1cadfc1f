// The face detector on every photo of a folder, once with each instruction set it is built for.
//
//   bench_faces FOLDER [SIZE] [--runs N] [--threads N]
//
// Decodes every photo's thumbnail at SIZE (default 256, the tile thumbnail size of an 18-inch
// build of 60 columns) once, then runs the detector over all of them on --threads threads
// (default: one per processor) with the baseline code and with each other code this processor
// runs, in turn, best of --runs. Prints one line per code "faces code=… s=… faces=…", whether
// every code found exactly the same boxes in every photo, and with the same scores every box
// scored above -1 (far below the faces taken: "same … differing=…"), and the ratio of each
// code's time to the baseline's. Exit status 1 when anything differs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/FaceDetector_p.h"
#include "engine/MosaicEngine.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs `work(i)` for i in [0, count) on `threads` threads.
template <class Work>
void onThreads(std::size_t count, unsigned threads, const Work& work) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (std::size_t i; (i = next++) < count;) work(i);
        });
    }
    for (std::thread& t : pool) t.join();
}

const char* nameOf(detail::FaceCode code) {
    return code == detail::FaceCode::avx2 ? "avx2" : "baseline";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [SIZE] [--runs N] [--threads N]\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    int size = 256, runs = 3;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--threads" && i + 1 < argc)
            threads = unsigned(std::max(1, std::atoi(argv[++i])));
        else
            size = std::atoi(a.c_str());
    }
    const auto photos = MosaicEngine::candidatePhotos(folder, {});
    if (!photos || photos->empty()) {
        std::fprintf(stderr, "no photos in %s\n", folder.c_str());
        return 1;
    }
    std::vector<Image> thumbnails(photos->size());
    onThreads(photos->size(), threads,
              [&](std::size_t i) { thumbnails[i] = MosaicEngine::thumbnail((*photos)[i], size); });

    std::vector<detail::FaceCode> codes{detail::FaceCode::baseline};
    if (detail::faceCodeRuns(detail::FaceCode::avx2)) codes.push_back(detail::FaceCode::avx2);
    for (detail::FaceCode code : codes) detail::prepareFaceDetector(code);

    std::vector<std::vector<std::vector<Rect>>> found(
        codes.size(), std::vector<std::vector<Rect>>(photos->size()));
    std::vector<double> best(codes.size(), 1e30);
    for (int run = 0; run < runs; ++run) {
        for (std::size_t c = 0; c < codes.size();
             ++c) {  // in turn, so that both meet the same load
            const double t0 = now();
            onThreads(photos->size(), threads, [&](std::size_t i) {
                found[c][i] = detail::detectFaces(thumbnails[i], codes[c]);
            });
            best[c] = std::min(best[c], now() - t0);
        }
    }
    std::vector<std::vector<std::vector<detail::ScoredFace>>> scored(
        codes.size(), std::vector<std::vector<detail::ScoredFace>>(photos->size()));
    for (std::size_t c = 0; c < codes.size(); ++c) {
        onThreads(photos->size(), threads, [&](std::size_t i) {
            scored[c][i] = detail::scoredFaces(thumbnails[i], codes[c], -1.0);
        });
    }
    std::size_t differing = 0, boxes = 0;
    for (std::size_t c = 0; c < codes.size(); ++c) {
        std::size_t faces = 0;
        for (std::size_t i = 0; i < photos->size(); ++i) {
            faces += found[c][i].size();
            if (c == 0) boxes += scored[c][i].size();
            if (c > 0 && (found[c][i] != found[0][i] || scored[c][i] != scored[0][i])) ++differing;
        }
        std::printf("faces code=%s s=%.3f faces=%zu photos=%zu size=%d threads=%u\n",
                    nameOf(codes[c]), best[c], faces, photos->size(), size, threads);
    }
    std::printf("same faces and scores on every code: %s differing=%zu codes=%zu scored=%zu\n",
                differing ? "no" : "yes", differing, codes.size(), boxes);
    for (std::size_t c = 1; c < codes.size(); ++c) {
        std::printf("RATIO faces-%s-vs-baseline %.3f (the same boxes; lower is faster)\n",
                    nameOf(codes[c]), best[c] / best[0]);
    }
    return differing ? 1 : 0;
}

// One mosaic build, timed.
//
//   bench_build MAIN FOLDER [--columns N] [--inches N] [--faces] [--threads N] [--runs N]
//               [--max-uses N] [--fine] [--stop-after S | --stop-in-cells S]
//               [--cache DIR [--regenerate]]
//   bench_build MAIN --geometry | --tile-bytes [--columns N] [--inches N]
//   bench_build --decoder-budget
//
// Prints one line "build photos=… cells=… analysis_s=… total_s=…", the best of --runs builds.
// With --stop-after, another thread asks the build to stop S seconds after it started, and the
// line is "stop after_s=… latency_s=… cells=…": how long the build took from the request until
// it returned (the worst of the --runs builds that it stopped; one that ends first does not
// count), and the cells the last stopped one had placed. --stop-in-cells counts the S seconds
// from the build's first placement event instead, so that the stop always comes during the
// cells.
// analysis_s is the time until the first placement event: folder scan, photo analysis, the
// main colour grid and the canvas. cells_s is the rest of the build, from the first placement
// event to its end, and cells_cores the processor time the process spent in it divided by
// cells_s: how many cores the cells phase kept busy (the figures of the run with the best
// total), and the resident and peak memory of the first run at its first placement event
// (first_rss_kb, first_peak_kb: what the analysis left and its peak). With --geometry it prints the
// build's tile thumbnail size (the longer-side size every photo is decoded at) and exits, with
// --tile-bytes the bytes of one tile rendering (what one render-cache entry costs); with
// --decoder-budget it prints the bytes of decoder memory that the photos decoded at the same time
// may share. Writes nothing to disk; peak memory is measured from outside (bench/run.sh runs this
// under /usr/bin/time). With --cache, the builds use an analysis cache that keeps faces in DIR
// (which the caller makes and removes); its libraries in memory are dropped before each run, so
// that every run starts as a new process would. With --regenerate, each run is a build followed by
// one with another clarity in the same process, and the line is "regenerate cold_s=… regenerate_s=…
// reused=…": the first build, the second, and whether the second took the first's library.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "engine/BuildGeometry_p.h"
#include "engine/DecoderMemory_p.h"
#include "engine/MosaicAnalysisCache.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicFailure.h"

using namespace quorvel;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Processor time of the whole process so far, user and system, in seconds.
double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A line of /proc/self/status in KiB (VmRSS: resident now, VmHWM: the peak so far); 0 when it
// cannot be read.
long long statusKiB(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long long value = 0;
    const std::size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
            value = std::atoll(line + n + 1);
            break;
        }
    }
    std::fclose(f);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--decoder-budget") {
        std::printf("%.0f\n", detail::DecoderMemory::budget());
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s MAIN FOLDER [--columns N] [--inches N] [--faces] [--threads N] "
                     "[--runs N]\n       %s MAIN --geometry [--columns N] [--inches N]\n",
                     argv[0], argv[0]);
        return 2;
    }
    const std::string main = argv[1], folder = argv[2];
    int columns = 60, inches = 18, runs = 1;
    double stopAfter = -1;
    bool fromFirstPlacement = false;
    unsigned threads = 0;
    bool faces = false, regenerate = false, fine = false;
    int maxUses = 0;
    std::string cacheFolder;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (a == "--columns")
            columns = value();
        else if (a == "--inches")
            inches = value();
        else if (a == "--threads")
            threads = static_cast<unsigned>(value());
        else if (a == "--runs")
            runs = std::max(1, value());
        else if (a == "--stop-after" || a == "--stop-in-cells") {
            stopAfter = i + 1 < argc ? std::atof(argv[++i]) : 0;
            fromFirstPlacement = a == "--stop-in-cells";
        } else if (a == "--faces")
            faces = true;
        else if (a == "--cache" && i + 1 < argc)
            cacheFolder = argv[++i];
        else if (a == "--regenerate")
            regenerate = true;
        else if (a == "--no-faces")
            faces = false;
        else if (a == "--fine")
            fine = true;
        else if (a == "--max-uses")
            maxUses = value();
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (folder == "--geometry" || folder == "--tile-bytes") {
        const Image thumb = MosaicEngine::thumbnail(main, 1000);
        if (!thumb) return 1;
        const auto g = detail::buildGeometry(thumb.width(), thumb.height(), columns, inches);
        if (!g) return 1;
        if (folder == "--geometry") {
            std::printf("%d\n", g->tileThumbnailSize);
        } else {
            std::printf("%lld\n", 4LL * g->tileWidth * g->tileHeight);
        }
        return 0;
    }

    MosaicEngine::Request request;
    request.mainURL = main;
    request.folderURL = folder;
    request.columns = columns;
    request.longEdgeInches = inches;
    request.faceCropping = faces;
    request.maxUses = maxUses;
    if (fine) request.matching = MosaicSettings::Matching::fine;
    std::unique_ptr<MosaicAnalysisCache> cache;
    if (!cacheFolder.empty()) cache = std::make_unique<MosaicAnalysisCache>(cacheFolder);

    if (regenerate) {
        if (!cache) {
            std::fprintf(stderr, "--regenerate needs --cache\n");
            return 2;
        }
        double bestCold = 1e30, bestAgain = 1e30;
        bool reused = true;
        for (int run = 0; run < runs; ++run) {
            cache->clear();
            const auto before = cache->counts().libraryReuses;
            MosaicEngine::Request again = request;
            again.colorStrength = 0.5;
            try {
                const double t0 = now();
                MosaicEngine::make(
                    request, [](const Placement&) {}, [](double) {}, threads, {}, cache.get());
                const double t1 = now();
                MosaicEngine::make(
                    again, [](const Placement&) {}, [](double) {}, threads, {}, cache.get());
                const double t2 = now();
                bestCold = std::min(bestCold, t1 - t0);
                bestAgain = std::min(bestAgain, t2 - t1);
            } catch (const MosaicFailure& e) {
                std::fprintf(stderr, "build failed: %s\n", description(e).c_str());
                return 1;
            }
            reused = reused && cache->counts().libraryReuses == before + 1;
        }
        std::printf("regenerate cold_s=%.3f regenerate_s=%.3f reused=%d\n", bestCold, bestAgain,
                    reused ? 1 : 0);
        return 0;
    }

    if (stopAfter >= 0) {
        double worst = 0;
        long long placed = 0, cellsAtStop = 0;
        int stopped = 0;
        for (int run = 0; run < runs; ++run) {
            std::stop_source stop;
            double requested = 0;
            placed = 0;
            // When the waiting starts: at once, or at the first placement event.
            std::atomic<double> from = fromFirstPlacement ? 0.0 : now();
            std::jthread timer([&](std::stop_token done) {
                while (!done.stop_requested() && (from == 0 || now() - from < stopAfter))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (done.stop_requested()) return;
                requested = now();
                stop.request_stop();
            });
            try {
                MosaicEngine::make(
                    request,
                    [&](const Placement&) {
                        if (placed++ == 0 && from == 0) from = now();
                    },
                    [](double) {}, threads, stop.get_token());
                // On a busy machine a run can be quicker than the one the stop time was
                // taken from; it does not count.
                continue;
            } catch (const MosaicFailure& e) {
                if (!e.wasStopped()) {
                    std::fprintf(stderr, "build failed: %s\n", description(e).c_str());
                    return 1;
                }
                worst = std::max(worst, now() - requested);
                cellsAtStop = placed;
                ++stopped;
            }
        }
        if (stopped == 0) {
            std::printf("finished before the stop\n");
            return 1;
        }
        std::printf("stop after_s=%.3f latency_s=%.3f cells=%lld\n", stopAfter, worst, cellsAtStop);
        return 0;
    }

    double bestTotal = 1e30, bestAnalysis = 1e30, bestCells = 0, bestCores = 0;
    long long cells = 0, firstResident = 0, firstPeak = 0;
    for (int run = 0; run < runs; ++run) {
        double first = 0, firstProcessor = 0;
        long long placed = 0;
        if (cache) cache->clear();
        const double t0 = now();
        try {
            const Image print = MosaicEngine::make(
                request,
                [&](const Placement&) {
                    if (placed++ == 0) {
                        first = now();
                        firstProcessor = processorSeconds();
                        if (run == 0) {
                            firstResident = statusKiB("VmRSS");
                            firstPeak = statusKiB("VmHWM");
                        }
                    }
                },
                [](double) {}, threads, {}, cache.get());
            if (!print) return 1;
        } catch (const MosaicFailure& e) {
            std::fprintf(stderr, "build failed: %s\n", description(e).c_str());
            return 1;
        }
        const double end = now(), total = end - t0;
        if (total < bestTotal) {
            bestTotal = total;
            bestCells = end - first;
            bestCores = (processorSeconds() - firstProcessor) / std::max(bestCells, 1e-9);
        }
        bestAnalysis = std::min(bestAnalysis, first - t0);
        cells = placed;
    }
    if (cache) {
        const MosaicAnalysisCache::Counts c = cache->counts();
        std::printf(
            "build cells=%lld analysis_s=%.3f total_s=%.3f faces_read=%lld faces_detected=%lld\n",
            cells, bestAnalysis, bestTotal, (long long)c.facesRead, (long long)c.facesDetected);
        return 0;
    }
    std::printf(
        "build cells=%lld analysis_s=%.3f total_s=%.3f cells_s=%.3f cells_cores=%.1f "
        "first_rss_kb=%lld first_peak_kb=%lld\n",
        cells, bestAnalysis, bestTotal, bestCells, bestCores, firstResident, firstPeak);
    return 0;
}

// Thumbnail decoding speed: MosaicEngine::thumbnail(…, 360) over every photo of a folder against
// `vipsthumbnail -s 360` of the same files in the same order, both single-threaded
// (VIPS_CONCURRENCY=1), in the same run. The two sides alternate for a number of rounds and the
// fastest round of each counts, so that load from other processes spreads over both. Prints both
// times and their ratio.
//
// Usage: bench_thumbnail [folder] [maxSize] [rounds]   (default /tmp/qv-corpus/tiles, 360, 2)

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <vips/vips8>

#include "engine/Draw_p.h"
#include "engine/MosaicEngine.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Runs vipsthumbnail on all files (one process, arguments passed directly, no shell), writing
// its output into `outDir`. Returns the wall time, or a negative value when it failed.
double runVipsthumbnail(const std::vector<fs::path>& files, int maxSize, const fs::path& outDir) {
    std::vector<std::string> args{"vipsthumbnail", "-s", std::to_string(maxSize), "-o",
                                  (outDir / "%s.v").string()};
    for (const fs::path& f : files) args.push_back(f.string());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "vipsthumbnail", nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return seconds(std::chrono::steady_clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/qv-corpus/tiles");
    const int maxSize = argc > 2 ? std::atoi(argv[2]) : 360;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        std::printf("bench_thumbnail: %s not found, skipped\n", folder.c_str());
        return 0;
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::printf("bench_thumbnail: no files in %s\n", folder.c_str());
        return 0;
    }
    // Both sides single-threaded: libvips' own worker pool limited to one thread.
    setenv("VIPS_CONCURRENCY", "1", 1);
    quorvel::detail::ensureVips();
    vips_concurrency_set(1);

    std::string tmpl = (fs::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path outDir(tmpl);

    // Warm the page cache so that neither side pays for the first read.
    for (const fs::path& f : files) (void)quorvel::MosaicEngine::thumbnail(f, 32);

    int failures = 0;
    double ours = 1e300, theirs = 1e300;
    for (int round = 0; round < rounds; ++round) {
        failures = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const fs::path& f : files) {
            if (quorvel::MosaicEngine::thumbnail(f, maxSize).isNull()) ++failures;
        }
        ours = std::min(ours, seconds(std::chrono::steady_clock::now() - start));
        const double t = runVipsthumbnail(files, maxSize, outDir);
        theirs = t < 0 ? -1 : std::min(theirs, t);
        if (theirs < 0) break;
    }
    fs::remove_all(outDir, ec);

    std::printf("files %zu (undecodable %d), maxSize %d, single-threaded, best of %d rounds\n",
                files.size(), failures, maxSize, rounds);
    std::printf("MosaicEngine::thumbnail  %8.3f s  %7.2f ms/photo\n", ours,
                1000 * ours / files.size());
    if (theirs < 0) {
        std::printf("vipsthumbnail            failed or not installed\n");
        return 0;
    }
    std::printf("vipsthumbnail -s %d     %8.3f s  %7.2f ms/photo\n", maxSize, theirs,
                1000 * theirs / files.size());
    std::printf("ratio (ours / vipsthumbnail) %.3f\n", ours / theirs);
    return 0;
}

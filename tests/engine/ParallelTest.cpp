#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include <gtest/gtest.h>

#include "BuildFixtures.h"
#include "engine/MosaicEngine.h"
#include "engine/TileLibrary_p.h"

using namespace quorvel;
using namespace quorvel::testing;
namespace fs = std::filesystem;

namespace {

BuildRun build(const fs::path& main, const fs::path& folder, unsigned threads, bool faces,
               int maxUses = 0, int repeatGap = 2,
               std::size_t renderCache = detail::RenderCache::defaultLimit) {
    BuildOptions o;
    o.renderCache = renderCache;
    o.columns = 9;
    o.strength = 0.6;
    o.maxUses = maxUses;
    o.repeatGap = repeatGap;
    o.faces = faces;
    o.threads = threads;
    return quorvel::testing::build(main, folder, o);
}

// A folder of more photos than the pool has threads × 2, so the window wraps several times:
// JPEGs large enough to be decoded at reduced scale, some stored rotated, PNGs, and files
// that must be skipped (a damaged JPEG, a text file named like a photo).
class ParallelBuild : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder();
        const TempFolder& f = *folder_;
        writePhoto(f / "main.png", makeImage(90, 60, [](int x, int y) {
                       return std::array<std::uint8_t, 3>{std::uint8_t(x * 2), std::uint8_t(y * 4),
                                                          std::uint8_t(200 - x)};
                   }));
        for (int i = 0; i < 70; ++i) {
            const auto r = std::uint8_t(i * 37 % 256), g = std::uint8_t(i * 91 % 256),
                       b = std::uint8_t(i * 13 % 256);
            const std::string name =
                "tiles/" + std::string(i % 3 ? "a" : "b") + "/p" + std::to_string(i);
            if (i % 4 == 0) {
                writeTestPhoto(f / (name + ".png"), r, g, b, 20 + i, 15 + i % 7);
            } else {
                // Every third one large enough for a reduced-scale decode.
                const int w = i % 3 == 0 ? 700 + i : 160 + i, h = i % 3 == 0 ? 520 : 120 + i % 5;
                writePhoto(f / (name + ".jpg"), makeImage(w, h, [=](int x, int y) {
                               return std::array<std::uint8_t, 3>{
                                   std::uint8_t(r + x / 9), std::uint8_t(g + y / 7),
                                   std::uint8_t(b ^ ((x / 40 + y / 40) & 1 ? 0x55 : 0))};
                           }));
            }
        }
        const std::string damaged = readFile(f / "tiles/a/p1.jpg");
        writeText(f / "tiles/a/p1-damaged.jpg", damaged.substr(0, 200));
        writeText(f / "tiles/b/notes.jpg", "not a photo");
        writeTestPhoto(f / "one/only.png", 200, 30, 60);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static TempFolder* folder_;
};
TempFolder* ParallelBuild::folder_ = nullptr;

}  // namespace

TEST_F(ParallelBuild, OneAndEightThreadsGiveTheSameBuild) {
    const fs::path main = *folder_ / "main.png", tiles = *folder_ / "tiles";
    for (bool faces : {false, true}) {
        SCOPED_TRACE(faces ? "faces on" : "faces off");
        const BuildRun one = build(main, tiles, 1, faces);
        ASSERT_FALSE(one.error);
        ASSERT_EQ(54u, one.events.size());
        ASSERT_GE(one.progress.size(), 5u);  // candidates 0, 20, 40, 60, then rows
        for (unsigned threads : faces ? std::vector<unsigned>{8} : std::vector<unsigned>{8, 3, 0}) {
            SCOPED_TRACE(threads);
            expectSame(one, build(main, tiles, threads, faces));
        }
    }
}

TEST_F(ParallelBuild, FailuresAreTheSameWithAPool) {
    const fs::path main = *folder_ / "main.png";
    struct Case {
        fs::path folder;
        int maxUses, repeatGap;
        std::size_t events;
    };
    const Case cases[] = {
        {*folder_ / "tiles/b", 1, 0, 0},  // too few photos for one use each: before any event
        {*folder_ / "none", 0, 0, 0},     // no photos
        {*folder_ / "one", 0, 1, 1},      // one photo, spacing 1: fails at the second cell
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.filename().string());
        const BuildRun one = build(main, c.folder, 1, false, c.maxUses, c.repeatGap);
        ASSERT_TRUE(one.error);
        EXPECT_EQ(c.events, one.events.size());
        expectSame(one, build(main, c.folder, 8, false, c.maxUses, c.repeatGap));
    }
}

// Render caches too small for the library: tile pictures miss the cache and are decoded again,
// ahead of the cell order on a pool. The print, the events and the progress are those of the
// build whose cache holds every tile, on one thread or many, and so is a failure part-way.
TEST_F(ParallelBuild, CacheMissesGiveTheSameBuild) {
    const fs::path main = *folder_ / "main.png";
    struct Case {
        const char* name;
        fs::path folder;
        int maxUses, repeatGap;
    };
    const Case cases[] = {
        {"library", *folder_ / "tiles", 0, 2},
        {"one photo, spacing 1: fails at the second cell", *folder_ / "one", 0, 1},
    };
    // Nothing kept (every cell misses), a few tile pictures, most of them.
    const std::size_t budgets[] = {0, 5 * 34 * 34 * 4, 40 * 34 * 34 * 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BuildRun reference = build(main, c.folder, 1, false, c.maxUses, c.repeatGap);
        ASSERT_FALSE(reference.events.empty());
        for (std::size_t budget : budgets) {
            for (unsigned threads : {1u, 8u}) {
                SCOPED_TRACE("budget " + std::to_string(budget) + ", threads " +
                             std::to_string(threads));
                expectSame(reference,
                           build(main, c.folder, threads, false, c.maxUses, c.repeatGap, budget));
            }
        }
    }
}

// Photos that are gone when their cells need them again: every cell that misses them draws the
// 48-pixel fallback, whichever thread tried to decode them; the build goes on.
TEST_F(ParallelBuild, PhotosGoneBeforeTheirCellsDrawTheFallback) {
    const TempFolder copy;
    const fs::path main = *folder_ / "main.png", tiles = copy / "tiles";
    fs::copy(*folder_ / "tiles", tiles, fs::copy_options::recursive);
    BuildOptions o;
    o.columns = 9;
    o.inches = 3;  // tiles of 100 pixels, whose fallback is smaller
    o.strength = 0.6;
    o.repeatGap = 2;
    const BuildRun whole = quorvel::testing::build(main, tiles, o);
    ASSERT_FALSE(whole.error);
    std::vector<BuildRun> runs;
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        fs::remove_all(tiles);
        fs::copy(*folder_ / "tiles", tiles, fs::copy_options::recursive);
        BuildRun run;
        // Subfolder a sorts first: its photos have all been analysed when the analysis
        // reports its fourth progress value (after photo 60 of 72), and are taken away then.
        run.image = detail::makeMosaic(
            request(main, tiles, o), [&](const Placement& p) { run.events.push_back(p); },
            [&](double v) {
                run.progress.push_back(v);
                if (run.progress.size() == 4) fs::remove_all(tiles / "a");
            },
            threads, {}, nullptr, detail::BuildLimits{0});
        ASSERT_FALSE(run.image.isNull());
        EXPECT_EQ(whole.progress, run.progress);
        ASSERT_EQ(whole.events.size(), run.events.size());
        std::size_t changed = 0;
        for (std::size_t i = 0; i < run.events.size(); ++i) {
            EXPECT_EQ(whole.events[i].record, run.events[i].record);
            const bool same = whole.events[i].image.samePixels(run.events[i].image);
            if (run.events[i].record->sourceURL.parent_path().filename() == "a") {
                changed += same ? 0 : 1;
            } else {
                EXPECT_TRUE(same) << i;
            }
        }
        EXPECT_GT(changed, 0u);
        EXPECT_FALSE(whole.image.samePixels(run.image));
        runs.push_back(std::move(run));
    }
    expectSame(runs[0], runs[1]);
}

namespace {

// The threads that carry the process's own name: the engine's (a thread keeps the name of the
// one that started it), not those of the image library's pool, which come and go by
// themselves.
std::size_t threadsOfTheProcess() {
    const std::string name = readFile("/proc/self/comm");
    std::size_t n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        n += readFile(task.path() / "comm") == name ? 1 : 0;
    return n;
}

}  // namespace

// A stop while photos are being decoded ahead for the cells ends the build at once: nothing
// after the event that asked for it, and no thread of the build left running.
TEST_F(ParallelBuild, AStopWhileDecodesAreQueuedEndsTheBuild) {
    BuildOptions o;
    o.columns = 30;  // 600 cells, each missing the cache
    o.threads = 8;
    o.renderCache = 0;
    const fs::path main = *folder_ / "main.png", tiles = *folder_ / "tiles";
    ASSERT_FALSE(quorvel::testing::build(main, tiles, o).error);  // libraries started
    const std::size_t before = threadsOfTheProcess();
    for (int at : {1, 40}) {
        SCOPED_TRACE(at);
        std::stop_source stop;
        std::vector<std::int64_t> numbers;
        EXPECT_TRUE(quorvel::testing::stops([&] {
            detail::makeMosaic(
                request(main, tiles, o),
                [&](const Placement& p) {
                    numbers.push_back(p.number);
                    if (p.number == at) stop.request_stop();
                },
                {}, o.threads, stop.get_token(), nullptr, detail::BuildLimits{0});
        }));
        EXPECT_EQ(std::size_t(at), numbers.size());
        EXPECT_EQ(before, threadsOfTheProcess());
    }
}

TEST_F(ParallelBuild, TileLibraryKeepsCandidateOrder) {
    const auto candidates = detail::scanFolder(*folder_ / "tiles", *folder_ / "main.png");
    ASSERT_TRUE(candidates);
    const detail::AnalysisSettings settings{40, 30, 256, 4.0 / 3.0, false};
    detail::RenderCache cacheOne, cacheMany;
    std::vector<double> progressOne, progressMany;
    const auto one = detail::analyseAll(
        *candidates, settings, cacheOne, [&](double v) { progressOne.push_back(v); }, 1);
    const auto many = detail::analyseAll(
        *candidates, settings, cacheMany, [&](double v) { progressMany.push_back(v); }, 8);
    EXPECT_EQ(candidates->size() - 2, one.size());  // the damaged file and the text file
    ASSERT_EQ(one.size(), many.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].url, many[i].url);
        EXPECT_EQ(one[i].color, many[i].color);
        EXPECT_EQ(one[i].pattern, many[i].pattern);
        EXPECT_TRUE(one[i].fallback.samePixels(many[i].fallback));
        EXPECT_TRUE(cacheOne.find(i).samePixels(cacheMany.find(i)));
    }
    EXPECT_EQ(progressOne, progressMany);
    EXPECT_EQ(cacheOne.count(), cacheMany.count());
    EXPECT_EQ(cacheOne.totalCost(), cacheMany.totalCost());
}

namespace {

// A textured picture: neighbouring pixels differ, so that any change in how the decoders
// resample shows in the samples.
Image texture(int width, int height, int seed) {
    return makeImage(width, height, [=](int x, int y) {
        const unsigned h =
            unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(seed) * 83492791u;
        return std::array<std::uint8_t, 3>{std::uint8_t(x * 255 / width ^ (h & 31)),
                                           std::uint8_t(y * 255 / height ^ (h >> 5 & 31)),
                                           std::uint8_t(seed * 40 + (h >> 10 & 63))};
    });
}

// One tile format per case, each in a process of its own: the first build of the process runs
// on one thread, the next ones on several. The main image is larger than the 1000-pixel main
// thumbnail and every tile larger than the tile thumbnail, so that both are resampled while
// decoded.
class SameInputs : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(SameInputs, EveryBuildOfTheProcessGivesTheSamePrint) {
    TempFolder f;
    writePhoto(f / "main.png", texture(1500, 1000, 0));
    const std::string format = GetParam();
    for (int i = 0; i < 12; ++i) {
        const fs::path tile = f / ("tiles/t" + std::to_string(i) + "." + format);
        if (format == "heic") {
            // No encoder is needed: copies of one photo, most of them under another name.
            fs::create_directories(tile.parent_path());
            fs::copy_file(fs::path(QUORVEL_FIXTURES) / "landscape.heic", tile);
        } else {
            writePhoto(tile, texture(600 + 10 * i, 400, i + 1));
        }
    }
    const BuildRun first = build(f / "main.png", f / "tiles", 1, false);
    ASSERT_FALSE(first.error);
    ASSERT_FALSE(first.events.empty());
    for (unsigned threads : {8u, 8u, 1u}) {
        SCOPED_TRACE(threads);
        expectSame(first, build(f / "main.png", f / "tiles", threads, false));
    }
}

INSTANTIATE_TEST_SUITE_P(TileFormats, SameInputs, ::testing::Values("jpg", "png", "heic"));

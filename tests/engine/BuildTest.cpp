#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "BuildFixtures.h"
#include "engine/BuildGeometry_p.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicExport.h"
#include "support/AddressSpaceLimit.h"

using namespace quorvel;
using quorvel::testing::build;
using quorvel::testing::BuildOptions;
using quorvel::testing::BuildRun;
using quorvel::testing::request;
using quorvel::testing::TempFolder;
namespace fs = std::filesystem;

namespace {

// A folder of `count` small photos of different colours, named photo-00.png, photo-01.png, …
void writeTiles(const fs::path& folder, int count) {
    // The multipliers are odd, so up to 256 photos all differ in colour. Photo 3 gets 111, 17 (273
    // - 256) and 159. Two digits keep the names in number order up to 99.
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo-%02d.png", i);
        quorvel::testing::writeTestPhoto(folder / name, std::uint8_t(i * 37 % 256),
                                         std::uint8_t(i * 91 % 256), std::uint8_t(i * 53 % 256));
    }
}

// A main image with a horizontal colour ramp, `width` × `height` pixels.
void writeMain(const fs::path& path, int width, int height) {
    quorvel::testing::writePhoto(
        path, quorvel::testing::makeImage(width, height, [&](int x, int y) {
            // Red grows to the right and green downwards, so cells differ in colour in both
            // directions. With a width of 40 the last column gets 39 * 255 / 40 = 248.
            return std::array<std::uint8_t, 3>{std::uint8_t(x * 255 / width),
                                               std::uint8_t(y * 255 / height), 90};
        }));
}

}  // namespace

TEST(Build, RequestFromSettings) {
    constexpr std::int64_t huge = std::int64_t(1) << 40;
    constexpr int most = std::numeric_limits<int>::max(), least = std::numeric_limits<int>::min();
    struct Case {
        MosaicSettings settings;
        int columns, inches;
        double strength;
        int maxUses, repeatGap;
        bool faces;
        MosaicSettings::Matching matching = MosaicSettings::Matching::standard;
    };
    using enum MosaicSettings::Matching;
    const Case cases[] = {
        {MosaicSettings{}, 60, 18, 0.8, 0, 0, true},
        {MosaicSettings{100, 0, 24, 100, 3, false, fine}, 100, 24, 0, 100, 3, false, fine},
        {MosaicSettings{30, 55, 8, 5, 1, true, standard}, 30, 8, 0.55, 5, 1, true},
        // The engine's ints take the nearest value they can hold; the build then refuses it.
        {MosaicSettings{huge, 100, -huge, huge, -huge, false, standard}, most, least, 1, most,
         least, false},
    };
    for (const Case& c : cases) {
        const MosaicEngine::Request r = MosaicEngine::Request::from("/m.jpg", "/tiles", c.settings);
        EXPECT_EQ(r.mainURL, "/m.jpg");
        EXPECT_EQ(r.folderURL, "/tiles");
        EXPECT_EQ(r.columns, c.columns);
        EXPECT_EQ(r.longEdgeInches, c.inches);
        EXPECT_DOUBLE_EQ(r.colorStrength, c.strength);
        EXPECT_EQ(r.maxUses, c.maxUses);
        EXPECT_EQ(r.repeatGap, c.repeatGap);
        EXPECT_EQ(r.faceCropping, c.faces);
        EXPECT_EQ(r.matching, c.matching);
    }
    EXPECT_EQ(MosaicEngine::Request::from("", "", MosaicSettings{}), MosaicEngine::Request{});
}

TEST(BuildGeometry, WorkedExamples) {
    struct Case {
        int tw, th, columns, inches;
        int width, height, rows, tileWidth, tileHeight, thumbnailSize;
    };
    // Second row traced: 24 inches give 7200 pixels for the long edge and 5400 for the width, so a
    // column is 5400 / 40 = 135 wide. 7200 / 135 = 53.3 gives 53 rows, each 135.85 high, and the
    // tile height rounds up to 136. The thumbnail is twice the longer tile side, 272. In the
    // fourth row a cell height of 90.05 becomes 91 for the same reason, as a tile must cover its
    // cell.
    const Case cases[] = {
        {1000, 750, 40, 24, 7200, 5400, 30, 180, 180, 360},
        {750, 1000, 40, 24, 5400, 7200, 53, 135, 136, 272},
        {1000, 1000, 40, 24, 7200, 7200, 40, 180, 180, 360},
        {1000, 667, 60, 18, 5400, 3602, 40, 90, 91, 256},  // 3601.8 rounds up; 256 is the minimum
        {1000, 1, 40, 1, 300, 1, 1, 8, 1, 256},            // at least one pixel and one row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tw) + "x" + std::to_string(c.th));
        const auto g = detail::buildGeometry(c.tw, c.th, c.columns, c.inches);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->longEdge, c.inches * 300);
        EXPECT_EQ(g->width, c.width);
        EXPECT_EQ(g->height, c.height);
        EXPECT_EQ(g->rows, c.rows);
        EXPECT_EQ(g->tileWidth, c.tileWidth);
        EXPECT_EQ(g->tileHeight, c.tileHeight);
        EXPECT_EQ(g->tileThumbnailSize, c.thumbnailSize);
        // Taken from the exact cell size, not from the rounded tile size: for 750 × 1000 it is 135
        // / 135.85 = 0.99375, where 135 / 136 would give 0.9926.
        EXPECT_DOUBLE_EQ(g->cellAspect,
                         (double(c.width) / c.columns) / (double(c.height) / c.rows));
    }
    // Zero columns or inches give no geometry, so a caller has to test the result before using it.
    EXPECT_FALSE(detail::buildGeometry(1000, 750, 0, 24));
    EXPECT_FALSE(detail::buildGeometry(1000, 750, 40, 0));
}

TEST(BuildGeometry, CellsTileTheCanvasExactly) {
    const auto g = detail::buildGeometry(750, 1000, 40, 24);  // 5400 × 7200, 53 rows
    ASSERT_TRUE(g);
    std::set<double> heights;
    double area = 0;
    for (int r = 0; r < g->rows; ++r) {
        for (int c = 0; c < g->columns; ++c) {
            const Rect rect = g->cellRect(r, c);
            area += rect.width * rect.height;
            EXPECT_EQ(rect.width, 135);
            heights.insert(rect.height);
            if (c + 1 < g->columns) {
                EXPECT_EQ(g->cellRect(r, c + 1).x, rect.maxX());
            }
            if (r + 1 < g->rows) {
                EXPECT_EQ(g->cellRect(r + 1, c).maxY(), rect.y);
            }
        }
    }
    EXPECT_EQ(heights, (std::set<double>{135, 136}));
    EXPECT_EQ(area, 5400.0 * 7200.0);
    EXPECT_EQ(g->cellRect(0, 0).maxY(), 7200);  // row 0 is the top
    EXPECT_EQ(g->cellRect(g->rows - 1, 0).y, 0);
}

TEST(Build, ProgressScheduleFor45CandidatesAnd10Rows) {
    TempFolder dir;
    writeMain(dir / "main.png", 40, 100);  // 120 × 300 canvas at 1 inch, 4 columns, 10 rows
    // 43 good photos and the two broken files below make the 45 candidates.
    writeTiles(dir / "tiles", 43);
    quorvel::testing::writeText(dir / "tiles/broken-1.jpg",
                                "not a photo");  // skipped, still counted
    quorvel::testing::writeText(dir / "tiles/broken-2.png", "");
    const BuildRun run = build(dir / "main.png", dir / "tiles");
    ASSERT_FALSE(run.error);
    // Analysis takes the first 0.45, reported after photos 0, 20 and 40: 0.45 * 21 / 45 = 0.21 for
    // the second. Drawing takes the other 0.55, reported after rows 0, 4 and 8: 0.45 + 0.55 * 5 /
    // 10 = 0.725 for row 4. The closing 1.0 comes last. Leaving the broken files out of the count
    // would shift the first three values.
    const std::vector<double> expected = {0.01, 0.21, 0.41, 0.505, 0.725, 0.945, 1.0};
    ASSERT_EQ(run.progress.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(run.progress[i], expected[i], 1e-12) << i;
    EXPECT_EQ(run.image.width(), 120);
    EXPECT_EQ(run.image.height(), 300);
    EXPECT_EQ(run.image.format(), PixelFormat::RGBX);
    EXPECT_EQ(run.events.size(), 40u);
}

TEST(Build, FailuresGiveTheirErrorAndNoFinalProgress) {
    TempFolder dir;
    writeMain(dir / "main.png", 30, 20);
    writeTiles(dir / "tiles", 3);
    quorvel::testing::writeText(dir / "unreadable.jpg", "text, not a photo");
    fs::create_directories(dir / "empty");
    quorvel::testing::writeText(dir / "unsupported/notes.txt", "hello");
    quorvel::testing::writeText(dir / "unsupported/corrupt.jpg", "\xff\xd8\xff garbage");
    // The folder's only photo is the main image itself, which leaves nothing to use as a tile.
    writeMain(dir / "alone/main.png", 30, 20);
    // Only earlier exports: one by its software mark, one by its name and 300 DPI.
    fs::create_directories(dir / "exports");
    MosaicExport::savePNG(quorvel::testing::solidImage(30, 20, 10, 20, 30),
                          dir / "exports/mosaic.png");
    quorvel::testing::writePhoto(dir / "exports/Quorvel 2.png",
                                 quorvel::testing::solidImage(30, 20, 1, 2, 3), 300);

    struct Case {
        const char* name;
        fs::path main, folder;
        BuildOptions options;
        MosaicError error;
    };
    BuildOptions noColumns;
    noColumns.columns = 0;
    BuildOptions noInches;
    noInches.inches = 0;
    BuildOptions hugeCanvas;  // a canvas of hundreds of gigabytes is refused, not attempted
    // 100000 inches at 300 pixels each make a long edge of 30 million pixels.
    hugeCanvas.inches = 100000;
    BuildOptions hugeGrid;
    // A billion columns on a canvas only 300 pixels wide: here the grid is what is too large, not
    // the canvas.
    hugeGrid.columns = 1000000000;
    // The 300 × 200 canvas has cells 75 wide, and 200 / 75 = 2.67 rounds to 3 rows, hence 12 cells
    // for 3 photos.
    BuildOptions strict;  // 3 photos × 1 use < 4 × 3 cells
    strict.maxUses = 1;
    const Case cases[] = {
        {"columns 0", dir / "main.png", dir / "tiles", noColumns, MosaicError::unreadableMainImage},
        {"inches 0", dir / "main.png", dir / "tiles", noInches, MosaicError::unreadableMainImage},
        {"unreadable main",
         dir / "unreadable.jpg",
         dir / "tiles",
         {},
         MosaicError::unreadableMainImage},
        {"missing main", dir / "nothing.png", dir / "tiles", {}, MosaicError::unreadableMainImage},
        {"missing folder", dir / "main.png", dir / "nowhere", {}, MosaicError::noUsableTiles},
        {"folder is a file",
         dir / "main.png",
         dir / "unreadable.jpg",
         {},
         MosaicError::noUsableTiles},
        {"empty folder", dir / "main.png", dir / "empty", {}, MosaicError::noUsableTiles},
        {"no usable photos", dir / "main.png", dir / "unsupported", {}, MosaicError::noUsableTiles},
        {"only the main image",
         dir / "alone/main.png",
         dir / "alone",
         {},
         MosaicError::noUsableTiles},
        {"only exported mosaics",
         dir / "main.png",
         dir / "exports",
         {},
         MosaicError::noUsableTiles},
        {"canvas too large", dir / "main.png", dir / "tiles", hugeCanvas,
         MosaicError::cannotCreateImage},
        {"grid too large", dir / "main.png", dir / "tiles", hugeGrid,
         MosaicError::cannotCreateImage},
        {"too few photos for max uses", dir / "main.png", dir / "tiles", strict,
         MosaicError::repetitionTooStrict},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BuildRun run = build(c.main, c.folder, c.options);
        ASSERT_TRUE(run.error);
        EXPECT_EQ(*run.error, c.error);
        // Each of these failures is found before the first cell is placed, so no event may have
        // been sent.
        EXPECT_TRUE(run.events.empty());
        EXPECT_TRUE(run.image.isNull());
        // Earlier progress values are allowed, since some cases fail only after the photos were
        // analysed. Just the closing 1.0 must be absent.
        EXPECT_EQ(std::count(run.progress.begin(), run.progress.end(), 1.0), 0);
    }
}

// A main image or a folder that cannot be read, and a main image whose print a project could
// not hold, are refused with their cause before any photo is analysed: no progress, no event.
TEST(Build, WhatCannotBeUsedIsRefusedWithItsCauseBeforeTheAnalysis) {
    TempFolder dir;
    writeMain(dir / "main.png", 30, 20);
    writeTiles(dir / "tiles", 3);
    writeMain(dir / "thread.png", 1, 20000);  // a print 2 pixels wide
    writeMain(dir / "tall.png", 100, 1000);   // 1 : 10
    ASSERT_EQ(0, ::mkfifo((dir / "pipe.png").c_str(), 0600));
    fs::create_symlink("loop.jpg", dir / "loop.jpg");
    // A BMP header that declares 30000 x 30000 pixels.
    std::vector<std::uint8_t> huge =
        quorvel::testing::bmpBytes(quorvel::testing::solidImage(1, 1, 0, 0, 0));
    huge[18] = huge[22] = 0x30, huge[19] = huge[23] = 0x75;
    quorvel::testing::writeBytes(dir / "huge.bmp", huge);

    using Cause = MosaicFailure::Cause;
    BuildOptions small;  // 8 inches, 30 columns: the window's coarsest setting
    small.inches = 8;
    small.columns = 30;
    BuildOptions detailed = small;
    detailed.columns = 100;
    BuildOptions fine = small;
    fine.columns = 3000;
    BuildOptions wide = small;
    wide.inches = 200;
    struct Case {
        const char* name;
        fs::path main, folder;
        BuildOptions options;
        MosaicError error;
        Cause cause;
        int systemError;
    };
    const MosaicError main = MosaicError::unreadableMainImage,
                      print = MosaicError::cannotCreateImage;
    const Case cases[] = {
        {"missing main", dir / "gone.png", dir / "tiles", small, main, Cause::systemError, ENOENT},
        {"a folder as the main image", dir / "tiles", dir / "tiles", small, main,
         Cause::systemError, EISDIR},
        {"a loop of links", dir / "loop.jpg", dir / "tiles", small, main, Cause::systemError,
         ELOOP},
        {"a pipe", dir / "pipe.png", dir / "tiles", small, main, Cause::notAFile, 0},
        {"too large to decode", dir / "huge.bmp", dir / "tiles", small, main, Cause::tooLarge, 0},
        {"missing folder", dir / "main.png", dir / "gone", small, MosaicError::noUsableTiles,
         Cause::systemError, ENOENT},
        {"a file as the folder", dir / "main.png", dir / "main.png", small,
         MosaicError::noUsableTiles, Cause::systemError, ENOTDIR},
        {"a print 2 pixels wide", dir / "thread.png", dir / "tiles", small, print,
         Cause::printTooNarrow, 0},
        {"100,000 tiles", dir / "tall.png", dir / "tiles", detailed, print, Cause::tooManyTiles, 0},
        {"tiles under a pixel", dir / "main.png", dir / "tiles", fine, print,
         Cause::cellsUnderOnePixel, 0},
        {"a print 60,000 pixels long", dir / "main.png", dir / "tiles", wide, print,
         Cause::printTooLarge, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BuildRun run = build(c.main, c.folder, c.options);
        ASSERT_TRUE(run.failure);
        EXPECT_EQ(run.failure->error, c.error);
        EXPECT_EQ(run.failure->cause, c.cause);
        EXPECT_EQ(run.failure->systemError, c.systemError);
        EXPECT_TRUE(run.progress.empty());
        EXPECT_TRUE(run.events.empty());
        EXPECT_NE(description(*run.failure), description(c.error));
    }
    // The messages name the file and give the system's reason.
    EXPECT_EQ(
        description(*build(dir / "gone.png", dir / "tiles", small).failure),
        "The main image \xE2\x80\x9Cgone.png\xE2\x80\x9D could not be opened: No such file or "
        "directory.");
    EXPECT_EQ(
        description(*build(dir / "main.png", dir / "gone", small).failure),
        "The folder \xE2\x80\x9Cgone\xE2\x80\x9D could not be read: No such file or directory.");
    // The narrowest print a project holds still builds: 80 pixels, one row of 30 tiles.
    writeMain(dir / "strip.png", 1000, 34);  // 2400 x 82 at 8 inches
    EXPECT_FALSE(build(dir / "strip.png", dir / "tiles", small).error);
}

TEST(Build, RecordsOfAThreeByTwoGrid) {
    TempFolder dir;
    writeMain(dir / "main.png", 300, 200);  // 300 × 200 canvas, 3 columns → 2 rows of 100 × 100
    writeTiles(dir / "tiles", 8);
    BuildOptions o;
    o.columns = 3;
    const BuildRun run = build(dir / "main.png", dir / "tiles", o);
    ASSERT_FALSE(run.error);
    ASSERT_EQ(run.events.size(), 6u);
    // The origin is at the bottom left, so the top row, which comes first, has y = 100 and the
    // second row y = 0.
    const double xs[] = {0, 100, 200, 0, 100, 200}, ys[] = {100, 100, 100, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        const Placement& p = run.events[i];
        EXPECT_EQ(p.number, i + 1);
        EXPECT_EQ(p.total, 6);
        EXPECT_EQ(p.canvasSize, (Size{300, 200}));
        EXPECT_EQ(p.rect, (Rect{xs[i], ys[i], 100, 100}));
        ASSERT_TRUE(p.record);
        EXPECT_EQ(p.record->id, i + 1);
        EXPECT_EQ(p.record->rect, p.rect);
        // Records hold absolute, normalised paths, whatever form the folder was given in.
        EXPECT_EQ(p.record->sourceURL.parent_path(),
                  fs::absolute(dir / "tiles").lexically_normal());
        // An event carries a small preview, not the tile at print size.
        EXPECT_LE(std::max(p.image.width(), p.image.height()), 64);
        // Square cells cut 16 × 12 photos to their middle three quarters.
        EXPECT_EQ(p.record->crop, (Rect{0.125, 0, 0.75, 1}));
        // The crop leaves 16 * 0.75 = 12 photo pixels across a cell of 100 canvas pixels, and 12 /
        // 100 * 300 is 36 DPI.
        EXPECT_DOUBLE_EQ(p.record->effectiveDPI, 16 * 0.75 / 100 * 300);
    }
}

TEST(Build, OutputDoesNotDependOnTheCallbackOrTheRun) {
    TempFolder dir;
    writeMain(dir / "main.png", 60, 40);
    writeTiles(dir / "tiles", 12);
    BuildOptions with;
    with.columns = 6;
    with.repeatGap = 1;
    // Copied after the other options are set, so the two runs differ in the callback alone.
    BuildOptions without = with;
    without.withPlacement = false;
    const BuildRun a = build(dir / "main.png", dir / "tiles", with);
    const BuildRun b = build(dir / "main.png", dir / "tiles", without);
    const BuildRun c = build(dir / "main.png", dir / "tiles", with);
    ASSERT_FALSE(a.error);
    ASSERT_FALSE(b.error);
    ASSERT_FALSE(c.error);
    EXPECT_TRUE(a.image.samePixels(b.image));
    EXPECT_TRUE(a.image.samePixels(c.image));
    // Shows that this run really had no callback, without which the comparison with it would prove
    // nothing.
    EXPECT_TRUE(b.events.empty());
    ASSERT_EQ(a.events.size(), c.events.size());
    // Comparing records and previews as well as the print catches a run that picks other photos or
    // sends its events in another order.
    for (std::size_t i = 0; i < a.events.size(); ++i) {
        EXPECT_EQ(a.events[i].record, c.events[i].record);
        EXPECT_TRUE(a.events[i].image.samePixels(c.events[i].image));
    }
    EXPECT_EQ(a.progress, b.progress);
}

TEST(Build, MatcherLimitsThroughTheBuild) {
    TempFolder dir;
    writeMain(dir / "main.png", 60, 40);  // 4 columns → 3 rows (300 × 200 canvas)
    writeTiles(dir / "one", 1);
    writeTiles(dir / "twelve", 12);
    writeTiles(dir / "many", 20);

    {  // One photo fills every cell.
        const BuildRun run = build(dir / "main.png", dir / "one");
        ASSERT_FALSE(run.error);
        ASSERT_EQ(run.events.size(), 12u);
        for (const Placement& p : run.events)
            EXPECT_EQ(p.record->sourceURL.filename(), "photo-00.png");
    }
    {  // One photo with spacing 1: blocked at the second cell, after exactly one event.
        BuildOptions o;
        o.repeatGap = 1;
        const BuildRun run = build(dir / "main.png", dir / "one", o);
        ASSERT_TRUE(run.error);
        // Spacing is found to be impossible only while cells are being matched, so the first event
        // is already out. Too few photos for maxUses, in contrast, fails before any event.
        EXPECT_EQ(*run.error, MosaicError::repetitionTooStrict);
        EXPECT_EQ(run.events.size(), 1u);
        EXPECT_EQ(std::count(run.progress.begin(), run.progress.end(), 1.0), 0);
    }
    {  // As many photos as cells with one use each: every photo exactly once.
        BuildOptions o;
        o.maxUses = 1;
        const BuildRun run = build(dir / "main.png", dir / "twelve", o);
        ASSERT_FALSE(run.error);
        std::set<fs::path> used;
        // A set drops duplicates, so 12 distinct paths over 12 cells mean that none was repeated.
        for (const Placement& p : run.events) used.insert(p.record->sourceURL);
        EXPECT_EQ(used.size(), 12u);
    }
    {  // Spacing 2: no photo twice within the band of two rows above and two columns aside.
        BuildOptions o;
        o.repeatGap = 2;
        // Five columns of 60 pixels give 200 / 60 = 3.33, so 3 rows and 15 cells. At most 12
        // earlier cells lie in any cell's band (cell 12, in the middle of the last row, reaches
        // all of them), so 20 photos cannot run out.
        o.columns = 5;
        const BuildRun run = build(dir / "main.png", dir / "many", o);
        ASSERT_FALSE(run.error);
        const int columns = 5, rows = int(run.events.size()) / columns;
        for (int i = 0; i < int(run.events.size()); ++i) {
            // Works because events arrive in reading order: event 7 is row 1, column 2.
            const int r = i / columns, c = i % columns;
            // Looking back at earlier cells is enough, as every pair is met once from its later
            // member.
            for (int j = 0; j < i; ++j) {
                const int rj = j / columns, cj = j % columns;
                if (r - rj <= 2 && std::abs(c - cj) <= 2) {
                    EXPECT_NE(run.events[i].record->sourceURL, run.events[j].record->sourceURL)
                        << "cells " << j << " and " << i;
                }
            }
        }
        EXPECT_EQ(rows, 3);
    }
}

TEST(Build, AFailureAtACellEndsTheBuildThere) {
    // Whatever ends the build at a cell (here the callback itself throws at cell 3), no event
    // of a later cell and no later progress is sent, also while later cells are being drawn on
    // other threads.
    TempFolder dir;
    writeMain(dir / "main.png", 60, 40);  // 4 columns → 3 rows
    writeTiles(dir / "tiles", 6);
    // A type of its own, so that EXPECT_THROW can tell the callback's exception from the engine's
    // errors. It must reach the caller unchanged.
    struct Stop {};
    // One thread draws in sequence and four may work ahead. What the caller sees has to be the
    // same.
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        // The callbacks fill both vectors without a lock, so the test relies on them never running
        // at the same time.
        std::vector<std::int64_t> numbers;
        std::vector<double> progress;
        EXPECT_THROW(MosaicEngine::make(
                         request(dir / "main.png", dir / "tiles"),
                         [&](const Placement& p) {
                             // Recorded before the throw, so cell 3 itself belongs to the expected
                             // list.
                             numbers.push_back(p.number);
                             if (p.number == 3) throw Stop{};
                         },
                         [&](double v) { progress.push_back(v); }, threads),
                     Stop);
        EXPECT_EQ(numbers, (std::vector<std::int64_t>{1, 2, 3}));
        EXPECT_FALSE(progress.empty());
        // 0.45 is where analysis ends. Cell 3 lies inside the first row of four, so not even that
        // row's progress may be sent.
        for (double v : progress) EXPECT_LE(v, 0.45);
    }
}

TEST(Build, AStopEndsTheBuildAtItsNextPhotoOrCell) {
    // 45 candidates report progress after photos 0, 20 and 40; then 4 × 10 cells. The stop comes
    // from another thread in real use; from a callback here, at a known point.
    TempFolder dir;
    writeMain(dir / "main.png", 40, 100);
    writeTiles(dir / "tiles", 45);
    struct Case {
        const char* name;
        int atProgress;  // the stop is requested in this progress call (1-based), or 0
        int atCell;      // in the event of this cell, or 0; both 0: before the build
        std::size_t progressCalls;
        std::size_t cells;
    };
    const Case cases[] = {
        {"before the build", 0, 0, 0, 0},
        {"in the analysis, at photo 20", 2, 0, 2, 0},
        {"at cell 7", 0, 7, 4, 7},
    };
    for (const Case& c : cases) {
        for (const auto& [threads, matching] : {std::pair{1u, MosaicSettings::Matching::standard},
                                                std::pair{4u, MosaicSettings::Matching::standard},
                                                std::pair{4u, MosaicSettings::Matching::fine}}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads) + ", " +
                         std::string(MosaicSettings::matchingName(matching)));
            std::stop_source stop;
            if (!c.atProgress && !c.atCell) stop.request_stop();
            std::vector<std::int64_t> numbers;
            std::vector<double> progress;
            BuildOptions options;
            options.matching = matching;
            EXPECT_TRUE(quorvel::testing::stops([&] {
                MosaicEngine::make(
                    request(dir / "main.png", dir / "tiles", options),
                    [&](const Placement& p) {
                        numbers.push_back(p.number);
                        if (p.number == c.atCell) stop.request_stop();
                    },
                    [&](double v) {
                        progress.push_back(v);
                        if (int(progress.size()) == c.atProgress) stop.request_stop();
                    },
                    threads, stop.get_token());
            }));
            EXPECT_EQ(progress.size(), c.progressCalls);
            EXPECT_EQ(numbers.size(), c.cells);
            for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], i + 1);
        }
    }
}

TEST(Build, StrengthZeroDrawsTheTileAndOneDrawsTheCellColour) {
    TempFolder dir;
    // Main image and tile are both of one flat colour, so every printed pixel has a single
    // expected value at either end of the strength range.
    quorvel::testing::writePhoto(dir / "main.png",
                                 quorvel::testing::solidImage(30, 20, 200, 100, 50));
    quorvel::testing::writePhoto(dir / "tiles/flat.png",
                                 quorvel::testing::solidImage(16, 12, 10, 200, 30));
    struct Case {
        double strength;
        std::uint8_t r, g, b;
    };
    // Out-of-range strengths behave as 0 and 1.
    for (const Case& c : {Case{0, 10, 200, 30}, Case{-3, 10, 200, 30}, Case{1, 200, 100, 50},
                          Case{7, 200, 100, 50}}) {
        SCOPED_TRACE(c.strength);
        BuildOptions o;
        o.strength = c.strength;
        const BuildRun run = build(dir / "main.png", dir / "tiles", o);
        ASSERT_FALSE(run.error);
        // Counts wrong pixels and checks once, so a failure gives one message instead of up to
        // 60,000 for the 300 × 200 print.
        int wrong = 0;
        for (int y = 0; y < run.image.height(); ++y)
            for (int x = 0; x < run.image.width(); ++x) {
                // Four bytes per pixel, of which the first three are red, green and blue. The
                // fourth is not compared.
                const std::uint8_t* p = run.image.row(y) + 4 * x;
                wrong += p[0] != c.r || p[1] != c.g || p[2] != c.b;
            }
        EXPECT_EQ(wrong, 0);
        // The events carry the tile as drawn, recoloured.
        ASSERT_FALSE(run.events.empty());
        for (const Placement& event : run.events) {
            const std::uint8_t* p = event.image.row(event.image.height() / 2);
            // Converted to int so that a failure prints numbers instead of characters. One pixel
            // from the middle row is enough for a flat tile.
            EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{c.r, c.g, c.b}));
        }
    }
}

TEST(Build, PhotoDeletedAfterAnalysisIsDrawnFromTheCache) {
    TempFolder dir;
    writeMain(dir / "main.png", 60, 40);
    writeTiles(dir / "tiles", 6);
    quorvel::testing::writeText(dir / "tiles/corrupt.jpg", "\xff\xd8\xff\xe0 broken");
    // Built first, while the photos still exist, to have a print to compare with.
    const BuildRun reference = build(dir / "main.png", dir / "tiles");
    ASSERT_FALSE(reference.error);
    for (const Placement& p : reference.events)
        EXPECT_NE(p.record->sourceURL.filename(), "corrupt.jpg");

    BuildRun run;
    run.image =
        MosaicEngine::make(request(dir / "main.png", dir / "tiles"), [&](const Placement& p) {
            // The first event comes after all photos were analysed, so from here on each tile has
            // to be drawn from what the build kept in memory.
            if (p.number == 1) fs::remove_all(dir / "tiles");
            run.events.push_back(p);
        });
    EXPECT_TRUE(run.image.samePixels(reference.image));
    EXPECT_EQ(run.events.size(), reference.events.size());
}

TEST(Build, FacesOnOrOffGiveAValidBuild) {
    TempFolder dir;
    writeMain(dir / "main.png", 60, 40);
    writeTiles(dir / "tiles", 5);
    BuildOptions o;
    // Face cropping is off by default in BuildOptions. The grid must be filled just the same with
    // it on: 4 columns by 3 rows.
    o.faces = true;
    const BuildRun run = build(dir / "main.png", dir / "tiles", o);
    ASSERT_FALSE(run.error);
    EXPECT_EQ(run.events.size(), 12u);
}

TEST(Build, EndToEndOnRealPhotos) {
    const fs::path photos = fs::path(QUORVEL_TESTDATA) / "exif-orientation";
    if (!fs::is_directory(photos)) GTEST_SKIP() << "no test photos";
    std::vector<fs::path> jpegs;
    for (const auto& entry : fs::directory_iterator(photos))
        if (entry.path().extension() == ".jpg") jpegs.push_back(entry.path());
    // Directory order is not fixed, so sorting makes the same photo the main image in each run.
    std::sort(jpegs.begin(), jpegs.end());
    ASSERT_FALSE(jpegs.empty());
    // The folder holds the main image itself, which must not become a tile.
    BuildOptions o;
    o.columns = 6;
    o.faces = true;
    const BuildRun run = build(jpegs.front(), photos, o);
    ASSERT_FALSE(run.error);
    std::set<fs::path> sources;
    for (const Placement& p : run.events) {
        sources.insert(p.record->sourceURL.filename());
        EXPECT_GT(p.record->effectiveDPI, 0);
    }
    EXPECT_EQ(sources.count(jpegs.front().filename()), 0u);
    // More than one source shows that the matcher chooses among the photos and does not fill the
    // print with a single one.
    EXPECT_GT(sources.size(), 1u);

    // With repetition limits, real photos of camera size print sharply.
    o.maxUses = 5;
    o.repeatGap = 1;
    const BuildRun limited = build(jpegs.front(), photos, o);
    // Printed because the limits can fail a build that passed without them, and the description
    // then tells which error it was.
    ASSERT_FALSE(limited.error) << description(*limited.error);
    std::map<fs::path, int> uses;
    for (const Placement& p : limited.events) {
        ++uses[p.record->sourceURL];
        // 150 DPI is one photo pixel for every two canvas pixels. The print is only an inch long,
        // so a cell is at most 50 pixels wide and needs 25 photo pixels across.
        EXPECT_GE(p.record->effectiveDPI, 150);
    }
    for (const auto& [path, count] : uses) EXPECT_LE(count, 5) << path;
}

// Photos cut short are never used, among good ones or alone, and a main image cut short is
// unreadable.
TEST(Build, DamagedPhotosAreNeverUsed) {
    const fs::path photos = fs::path(QUORVEL_TESTDATA) / "exif-orientation";
    TempFolder dir;
    // Each photo goes in three times: whole, cut to 2048 bytes and cut to half its length. The
    // name prefix tells them apart in the records later.
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "Landscape_" + std::to_string(i) + ".jpg";
        const std::string bytes = quorvel::testing::readFile(photos / name);
        // Needed before copy_file, which does not create folders. From the second round on it
        // finds the folder there and does nothing.
        fs::create_directories(dir / "mixed");
        fs::copy_file(photos / name, dir / "mixed" / ("good-" + name));
        quorvel::testing::writeText(dir / "mixed" / ("cut-" + name), bytes.substr(0, 2048));
        quorvel::testing::writeText(dir / "mixed" / ("half-" + name),
                                    bytes.substr(0, bytes.size() / 2));
    }
    writeMain(dir / "main.png", 60, 40);
    const BuildRun mixed = build(dir / "main.png", dir / "mixed");
    ASSERT_FALSE(mixed.error);
    ASSERT_FALSE(mixed.events.empty());
    for (const Placement& p : mixed.events) {
        // rfind with position 0 gives 0 only when the name starts with "good-", so a "cut-" or
        // "half-" source fails.
        EXPECT_EQ(0u, p.record->sourceURL.filename().string().rfind("good-", 0))
            << p.record->sourceURL;
    }

    const std::string bytes = quorvel::testing::readFile(photos / "Landscape_1.jpg");
    quorvel::testing::writeText(dir / "damaged/photo.jpg", bytes.substr(0, 2048));
    quorvel::testing::writeText(dir / "damaged/fake.jpg", "not a photo at all");
    // Comparing the optional with a value also fails when the build gave no error at all.
    EXPECT_EQ(MosaicError::noUsableTiles, build(dir / "main.png", dir / "damaged").error);
    for (const char* main : {"cut-Landscape_1.jpg", "half-Landscape_1.jpg"}) {
        // The same folder gave a complete mosaic above, so the failure can only come from the main
        // image.
        EXPECT_EQ(MosaicError::unreadableMainImage,
                  build(dir / "mixed" / main, dir / "mixed").error)
            << main;
    }
}

// Memory that runs out during a build fails the build as such, not as a mosaic that cannot be
// rendered nor by leaving photos out.
TEST(Build, RunningOutOfMemoryIsReportedAsSuch) {
    TempFolder dir;
    writeMain(dir / "main.png", 60, 40);
    writeTiles(dir / "tiles", 6);
    BuildOptions o;
    o.inches = 12;  // a 3600 × 2400 canvas of 35 MB
    o.threads = 1;
    bool outOfMemory = false;
    {
        // 24 << 20 is 25,165,824 bytes, below the 34,560,000 that the canvas alone takes (3600 *
        // 2400 * 4). A change to the print size must keep this relation.
        quorvel::testing::AddressSpaceLimit limit(24 << 20);
        if (!limit.available()) GTEST_SKIP() << "no address-space limit here";
        try {
            // build() catches only MosaicError, so bad_alloc passes through it. If the engine
            // turned it into a MosaicError, or finished with photos left out, outOfMemory would
            // stay false.
            build(dir / "main.png", dir / "tiles", o);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
    }
    // Checked outside the block, once the limit object is gone, so that reporting a failure has
    // memory to work with.
    EXPECT_TRUE(outOfMemory);
    // The same build succeeds without the limit, which shows that memory was the cause and that
    // the failed run did not spoil the next one.
    EXPECT_FALSE(build(dir / "main.png", dir / "tiles", o).error);
}

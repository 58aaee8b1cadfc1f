/*
 * Checks the recolouring of a tile towards a target colour, the print resolution worked out for a
 * cropped photo, and the cache that holds rendered tiles. Most expected values are literal numbers
 * or short sums, so a change in a formula or in its rounding shows up as a changed number. The
 * last test joins the parts: it analyses a photo on disk, then fetches its picture with the file
 * present, with the file removed, and with the file removed and the cache empty.
 */
#include <gtest/gtest.h>

#include "BuildFixtures.h"
#include "engine/BuildGeometry_p.h"
#include "engine/MosaicEngine.h"
#include "engine/TileLibrary_p.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

std::array<int, 4> recolourPixel(std::array<std::uint8_t, 3> pixel, RGB source, RGB target,
                                 double s) {
    const Image in = quorvel::testing::solidImage(1, 1, pixel[0], pixel[1], pixel[2]);
    const Image out = MosaicEngine::corrected(in, source, target, s);
    // A null result becomes four times -1, which no byte can equal, so the comparison fails
    // instead of reading a row that is not there.
    if (out.isNull()) return {-1, -1, -1, -1};
    const std::uint8_t* p = out.row(0);
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(Recolour, WorkedExamples) {
    struct Case {
        std::array<std::uint8_t, 3> pixel;
        RGB source, target;
        double strength;
        std::array<int, 4> expected;
    };
    // The numbers follow out = source + s × (target − source) + f × (pixel − source) with f = 1 −
    // 0.65 × s, rounded and clamped to 0 to 255. First case: f = 0.48, so red is 180 + 0.48 × 20 =
    // 189.6 → 190 and green is 60 + 0.48 × (−10) = 55.2 → 55.
    const Case cases[] = {
        {{120, 90, 100}, {100, 100, 100}, {200, 50, 50}, 0.8, {190, 55, 60, 255}},
        {{255, 255, 255}, {100, 100, 100}, {200, 50, 50}, 1.0, {254, 104, 104, 255}},
        {{255, 255, 255},
         {50, 50, 50},
         {250, 250, 250},
         1.0,
         {255, 255, 255, 255}},                                                // 321.75 clamped
        {{0, 0, 0}, {200, 200, 200}, {10, 10, 10}, 1.0, {0, 0, 0, 255}},       // −60 clamped
        {{50, 60, 70}, {50, 60, 70}, {1, 2, 3}, 1.0, {1, 2, 3, 255}},          // src becomes tgt
        {{17, 99, 240}, {80, 80, 80}, {0, 255, 0}, 0.0, {17, 99, 240, 255}},   // s = 0: unchanged
        {{17, 99, 240}, {80, 80, 80}, {0, 255, 0}, -3.0, {17, 99, 240, 255}},  // below 0 is 0
        {{255, 255, 255},
         {100, 100, 100},
         {200, 50, 50},
         7.0,
         {254, 104, 104, 255}},  // above 1 is 1
        // s = 0.5: f = 0.675, offset 100 + 0.5 × 1 = 100.5; 100.5 + 0.675 × 0 = 100.5 → 101
        {{100, 100, 100}, {100, 100, 100}, {101, 101, 101}, 0.5, {101, 101, 101, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strength);
        EXPECT_EQ(recolourPixel(c.pixel, c.source, c.target, c.strength), c.expected);
    }
    // A strength that is not a number acts like 0 and leaves the pixel as it was. NaN compares
    // false with everything, so a plain range check can let it through.
    EXPECT_EQ(recolourPixel({1, 2, 3}, {0, 0, 0}, {9, 9, 9}, std::nan("")),
              (std::array<int, 4>{1, 2, 3, 255}));
    EXPECT_TRUE(MosaicEngine::corrected(Image(), {}, {}, 0.5).isNull());
}

TEST(Recolour, KeepsTheSizeAndTransformsEveryPixelAlike) {
    const Image in = quorvel::testing::makeImage(37, 5, [](int x, int y) {
        return std::array<std::uint8_t, 3>{std::uint8_t(x * 7), std::uint8_t(y * 50),
                                           std::uint8_t(x + y)};
    });
    const Image out =
        MosaicEngine::corrected(in.cropped(2, 1, 30, 3), {60, 70, 80}, {200, 10, 90}, 0.6);
    ASSERT_EQ(out.width(), 30);
    ASSERT_EQ(out.height(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 30; ++x) {
            // The crop began at column 2, row 1, so adding that origin back finds the same pixel
            // in the uncropped input.
            const std::uint8_t* src = in.row(y + 1) + 4 * (x + 2);
            const auto one =
                recolourPixel({src[0], src[1], src[2]}, {60, 70, 80}, {200, 10, 90}, 0.6);
            const std::uint8_t* p = out.row(y) + 4 * x;
            EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), one);
        }
}

TEST(EffectiveDPI, Examples) {
    struct Case {
        Size pixels;
        Rect crop, cell;
        double dpi;
    };
    // Each axis gives pixels × crop share / cell size × 300, and the smaller result counts. First
    // case: 4032 × 0.75 = 3024 equals the height, and 3024 / 180 × 300 = 5040. Last case: 3000 /
    // 90 × 300 = 10000 across, but only about 7912 down.
    const Case cases[] = {
        {{4032, 3024}, {0.125, 0, 0.75, 1}, {0, 0, 180, 180}, 5040},
        {{200, 150}, {0.125, 0, 0.75, 1}, {0, 0, 180, 180}, 250},
        {{0, 0}, {0.125, 0, 0.75, 1}, {0, 0, 180, 180}, 0},  // unknown size
        {{3000, 4000},
         {0, 0.2, 1, 0.6},
         {0, 0, 90, 91},
         4000 * 0.6 / 91 * 300},  // the less detailed axis
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(detail::effectiveDPI(c.pixels, c.crop, c.cell), c.dpi);
}

TEST(RenderCache, EvictsLeastRecentlyUsedBeyondItsCost) {
    // Cost is the size in bytes: 10 × 10 pixels × 4.
    const Image tile = quorvel::testing::solidImage(10, 10, 1, 2, 3);  // cost 400
    detail::RenderCache cache(1000);
    cache.insert(0, tile);
    cache.insert(1, tile);
    // A lookup counts as a use, so it changes which entry is evicted next.
    EXPECT_FALSE(cache.find(0).isNull());  // 0 is now the most recent
    cache.insert(2, tile);                 // 1200 > 1000: 1 goes
    EXPECT_TRUE(cache.find(1).isNull());
    EXPECT_FALSE(cache.find(0).isNull());
    EXPECT_FALSE(cache.find(2).isNull());
    EXPECT_TRUE(cache.find(7).isNull());  // never stored
    EXPECT_EQ(cache.totalCost(), 800u);
    cache.insert(2, quorvel::testing::solidImage(5, 5, 1, 2, 3));  // replaced, cost 100
    EXPECT_EQ(cache.totalCost(), 500u);
    // A null image is not stored, so entries 0 and 2 remain the only ones.
    cache.insert(3, Image());
    EXPECT_EQ(cache.count(), 2u);
    // Least recently used first: refilling an empty cache in this order gives the same cache.
    const auto entries = cache.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, 0u);
    EXPECT_EQ(entries[1].first, 2u);
    // This is 96 × 1024 × 1024 bytes.
    EXPECT_EQ(detail::RenderCache::defaultLimit, 100663296u);
}

TEST(RenderCache, MissRendersAgainOrFallsBackAndStoresTheResult) {
    quorvel::testing::TempFolder dir;
    quorvel::testing::writeTestPhoto(dir / "photo.png", 200, 40, 90, 40, 30);
    const detail::AnalysisSettings settings{20, 20, 256, 1.0, false};
    const auto analysed = detail::analyse(dir / "photo.png", settings);
    ASSERT_TRUE(analysed);
    const Tile& tile = analysed->tile;
    // The cell is square, so 30 of the 40 columns are kept: 30 / 40 = 0.75, with 5 / 40 = 0.125
    // cut off at each side.
    EXPECT_EQ(tile.crop, (Rect{0.125, 0, 0.75, 1}));
    EXPECT_EQ(tile.pixels, (Size{40, 30}));
    EXPECT_EQ(analysed->rendering.width(), 20);
    EXPECT_LE(std::max(tile.fallback.width(), tile.fallback.height()), 48);

    detail::RenderCache cache;
    const Image again = detail::fetchPicture(tile, 0, settings, cache);
    EXPECT_TRUE(again.samePixels(analysed->rendering));  // a new rendering equals the first
    EXPECT_EQ(cache.count(), 1u);

    fs::remove(dir / "photo.png");
    EXPECT_TRUE(detail::fetchPicture(tile, 0, settings, cache).samePixels(again));  // still cached
    cache.clear();
    // With the file gone and the cache empty, only the small fallback is left. It is stored like a
    // real rendering, so later fetches find it in the cache.
    const Image fallback = detail::fetchPicture(tile, 0, settings, cache);
    EXPECT_TRUE(fallback.samePixels(tile.fallback));
    EXPECT_TRUE(cache.find(0).samePixels(tile.fallback));
}

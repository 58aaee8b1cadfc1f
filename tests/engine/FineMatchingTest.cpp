#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "BuildFixtures.h"
#include "engine/FineMatching_p.h"
#include "engine/MosaicEngine.h"

using namespace quorvel;
using namespace quorvel::detail;
using namespace quorvel::testing;
namespace fs = std::filesystem;

namespace {

// A main image of `columns` × `rows` cells whose colours come from `colour(column, row)`, flat
// within each cell.
FineMain flatMain(int columns, int rows, const std::function<RGB(int, int)>& colour) {
    FineMain m;
    m.columns = columns;
    m.rows = rows;
    const auto fill = [&](std::vector<RGB>& grid, int perCell) {
        grid.resize(std::size_t(columns * perCell) * rows * perCell);
        for (int y = 0; y < rows * perCell; ++y) {
            for (int x = 0; x < columns * perCell; ++x)
                grid[std::size_t(y) * columns * perCell + x] = colour(x / perCell, y / perCell);
        }
    };
    fill(m.field, FineMain::fieldPerCell);
    fill(m.detail, FineMain::detailPerCell);
    return m;
}

FineTile flatTile(const RGB& c) {
    FineTile t;
    t.detail.fill(c);
    t.field.fill(c);
    return t;
}

std::vector<FineTile> greys(int count) {
    std::vector<FineTile> tiles;
    for (int i = 0; i < count; ++i) {
        const int v = (40 + 9 * i) % 256;
        tiles.push_back(flatTile(RGB{v, v, v}));
    }
    return tiles;
}

// The largest number of cells one photo fills, and whether a photo stands within `radius`
// (row and column distance) of a copy of itself.
struct Layout {
    int mostUses = 0;
    bool copyNearby = false;
};

Layout layout(const std::vector<int>& tiles, int columns, int radius) {
    Layout out;
    std::map<int, int> uses;
    const int rows = int(tiles.size()) / columns;
    for (int i = 0; i < int(tiles.size()); ++i) {
        out.mostUses = std::max(out.mostUses, ++uses[tiles[std::size_t(i)]]);
        const int r = i / columns, c = i % columns;
        for (int y = std::max(0, r - radius); y <= std::min(rows - 1, r + radius); ++y) {
            for (int x = std::max(0, c - radius); x <= std::min(columns - 1, c + radius); ++x) {
                const int j = y * columns + x;
                if (j != i && tiles[std::size_t(j)] == tiles[std::size_t(i)]) out.copyNearby = true;
            }
        }
    }
    return out;
}

}  // namespace

TEST(FineAssignment, NeverPutsAPhotoNearItself) {
    // One flat grey main image: every cell would take the same photo if it could.
    struct Case {
        const char* what;
        int columns, rows, photos, maxUses, repeatGap;
        bool possible;
    };
    const Case cases[] = {
        {"one cell, one photo", 1, 1, 1, 0, 0, true},
        {"a row of two with one photo", 2, 1, 1, 0, 0, false},
        {"2 x 2 needs four photos", 2, 2, 4, 0, 0, true},
        {"2 x 2 with three photos", 2, 2, 3, 0, 0, false},
        {"6 x 5 with five photos", 6, 5, 5, 0, 0, true},
        {"8 x 6, spacing 2, thirteen photos", 8, 6, 13, 0, 2, true},
        {"8 x 6, spacing 2, eight photos", 8, 6, 8, 0, 2, false},
        {"6 x 5, six photos used at most five times each", 6, 5, 6, 5, 0, true},
        {"10 x 10, spacing 3, fifty photos at most two times each", 10, 10, 50, 2, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FineMain main = flatMain(c.columns, c.rows, [](int, int) { return RGB{90, 90, 90}; });
        const std::optional<std::vector<int>> tiles =
            fineAssignment(main, greys(c.photos), FineLimits{0.8, c.maxUses, c.repeatGap}, 1);
        ASSERT_EQ(tiles.has_value(), c.possible);
        if (!tiles) continue;
        ASSERT_EQ(tiles->size(), std::size_t(c.columns * c.rows));
        const Layout l = layout(*tiles, c.columns, std::max(1, c.repeatGap));
        EXPECT_FALSE(l.copyNearby);
        if (c.maxUses) {
            EXPECT_LE(l.mostUses, c.maxUses);
        }
    }
}

TEST(FineAssignment, MeetsTheUseLimitExactlyAndGlobally) {
    // A gradient from dark to light over 12 x 10 cells with 24 greys used at most 5 times:
    // every photo is used exactly 5 times, and none more.
    const FineMain main = flatMain(12, 10, [](int c, int r) {
        return RGB{20 + 9 * (c + r), 20 + 9 * (c + r), 40};
    });
    const std::optional<std::vector<int>> tiles =
        fineAssignment(main, greys(24), FineLimits{0.5, 5, 1}, 1);
    ASSERT_TRUE(tiles);
    std::map<int, int> uses;
    for (int t : *tiles) ++uses[t];
    EXPECT_EQ(uses.size(), 24u);
    for (const auto& [tile, count] : uses) EXPECT_EQ(count, 5) << tile;
    EXPECT_FALSE(layout(*tiles, 12, 1).copyNearby);

    // Two cells, two photos, one use each: the first cell matches A a little better than B,
    // the second A far better. Cell by cell the first would take A and leave B to the second;
    // assigned together, the first takes B.
    const FineMain two = flatMain(2, 1, [](int c, int) {
        return c == 0 ? RGB{100, 100, 100} : RGB{60, 60, 60};
    });
    const std::vector<FineTile> ab = {flatTile(RGB{90, 90, 90}), flatTile(RGB{120, 120, 120})};
    EXPECT_EQ(*fineAssignment(two, ab, FineLimits{0, 1, 0}, 1), (std::vector<int>{1, 0}));
}

TEST(FineAssignment, TheSameOnAnyNumberOfThreads) {
    const FineMain main = flatMain(17, 11, [](int c, int r) {
        return RGB{(c * 37 + r * 11) % 256, (c * 5 + r * 53) % 256, (c * r * 7) % 256};
    });
    std::vector<FineTile> tiles;
    for (int i = 0; i < 60; ++i) {
        FineTile t = flatTile(RGB{i * 41 % 256, i * 13 % 256, i * 97 % 256});
        t.detail[std::size_t(i % 36)] = RGB{255, 255, 255};  // a pattern of its own
        tiles.push_back(t);
    }
    for (const int maxUses : {0, 5}) {
        SCOPED_TRACE(maxUses);
        const FineLimits limits{0.7, maxUses, 1};
        const std::vector<int> one = *fineAssignment(main, tiles, limits, 1);
        for (const unsigned threads : {2u, 7u})
            EXPECT_EQ(*fineAssignment(main, tiles, limits, threads), one);
    }
}

namespace {

int lightness(const std::uint8_t* pixel) {
    return int(std::lround(0.2126 * pixel[0] + 0.7152 * pixel[1] + 0.0722 * pixel[2]));
}

// A tile as the build makes it from a picture of its photo.
FineTile tileOf(const Image& picture) {
    Tile tile;
    tile.fallback = picture;
    tile.color = MosaicEngine::colors(picture, 1, 1).at(0);
    return fineTiles({tile}).at(0);
}

// A picture lighter at the top (or, `reversed`, at the bottom) by 15 levels a row.
Image verticalGradient(int side, bool reversed = false) {
    return makeImage(side, side, [=](int, int y) {
        const auto v = std::uint8_t(reversed ? 65 + 15 * y : 200 - 15 * y);
        return std::array<std::uint8_t, 3>{v, v, v};
    });
}

}  // namespace

TEST(FieldRecolour, TakesTheColourAndOnlyTheLightAndDarkTheTileCanCarry) {
    // A 2 x 1 main image, dark red on the left and light blue on the right; one tile of a flat
    // grey with one white pixel, drawn into the left cell of a 20 x 10 canvas.
    const FineMain main = flatMain(2, 1, [](int c, int) {
        return c == 0 ? RGB{120, 20, 20} : RGB{150, 180, 250};
    });
    const Image picture = makeImage(10, 10, [](int x, int y) {
        return x == 2 && y == 5 ? std::array<std::uint8_t, 3>{255, 255, 255}
                                : std::array<std::uint8_t, 3>{100, 100, 100};
    });
    const FineTile flat = flatTile(RGB{100, 100, 100});
    const Rect left{0, 0, 10, 10};

    // No strength: the picture as it is.
    EXPECT_TRUE(fieldCorrected(picture, flat, main, left, 20, 10, 0).samePixels(picture));

    // At full strength, and at 0.8 where the colour already moves all the way: the grey takes the
    // field's colour, which blends toward the right cell's at the cell's right edge, but a flat
    // photo has no light and dark to carry the field's, so its lightness stays even; the white
    // pixel stays (1 − 0.65 × strength) × 155 lighter than its surroundings.
    for (const double strength : {1.0, 0.8}) {
        SCOPED_TRACE(strength);
        const Image full = fieldCorrected(picture, flat, main, left, 20, 10, strength);
        const std::uint8_t* row = full.row(5);
        EXPECT_NEAR(row[0] - row[1], 100, 1);  // the red of the left cell, all of it
        EXPECT_NEAR(row[1], row[2], 1);
        EXPECT_GT(row[9 * 4 + 2], row[0 * 4 + 2] + 5);  // bluer toward the right cell
        EXPECT_NEAR(lightness(row + 9 * 4), lightness(row), 1);
        const double kept = 1 - 0.65 * strength;
        EXPECT_NEAR(row[2 * 4 + 0] - row[1 * 4 + 0], kept * 155, 1.0);
        EXPECT_NEAR(row[2 * 4 + 1] - row[1 * 4 + 1], kept * 155, 1.0);
    }

    // A photo lighter at the top, where the main image is even from top to bottom: part of that
    // light and dark gives way to the main image's even lightness, but the photo stays visible.
    const Image gradient = verticalGradient(10);
    const Image flattened = fieldCorrected(gradient, tileOf(gradient), main, left, 20, 10, 1);
    const int own = gradient.row(1)[0] - gradient.row(8)[0];
    const int kept = flattened.row(1)[0] - flattened.row(8)[0];
    EXPECT_GT(kept, 0.3 * own);
    EXPECT_LT(kept, 0.6 * own);
}

TEST(FineCost, PrefersAPhotoWhoseLightAndDarkFollowsTheCell) {
    // One cell that darkens from top to bottom, and three photos of the same mean: one that
    // darkens the same way, a flat one and one that lightens.
    FineMain main;
    main.columns = main.rows = 1;
    const auto fill = [](std::vector<RGB>& grid, int side) {
        grid.resize(std::size_t(side * side));
        for (int y = 0; y < side; ++y) {
            const int v = 200 - 135 * (2 * y + 1) / (2 * side);
            for (int x = 0; x < side; ++x) grid[std::size_t(y * side + x)] = RGB{v, v, v};
        }
    };
    fill(main.field, FineMain::fieldPerCell);
    fill(main.detail, FineMain::detailPerCell);
    const FineTile follows = tileOf(verticalGradient(10));
    const FineTile even = tileOf(solidImage(10, 10, 132, 132, 132));
    const FineTile against = tileOf(verticalGradient(10, true));
    for (const double strength : {0.5, 0.8, 1.0}) {
        SCOPED_TRACE(strength);
        const double a = fineCost(main, follows, 0, 0, strength);
        const double b = fineCost(main, even, 0, 0, strength);
        const double c = fineCost(main, against, 0, 0, strength);
        EXPECT_LT(a, b / 4);
        EXPECT_LT(b, c);
    }
}

namespace {

// A folder of 20 small photos and a main image with a gradient and a flat area.
class FineBuild : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder();
        const TempFolder& f = *folder_;
        writePhoto(f / "main.png", makeImage(90, 60, [](int x, int y) {
                       if (x < 30) return std::array<std::uint8_t, 3>{200, 200, 210};
                       return std::array<std::uint8_t, 3>{std::uint8_t(x * 2), std::uint8_t(y * 4),
                                                          std::uint8_t(200 - x)};
                   }));
        for (int i = 0; i < 20; ++i) {
            writeTestPhoto(f / "tiles" / ("p" + std::to_string(i) + ".png"),
                           std::uint8_t(i * 37 % 256), std::uint8_t(i * 91 % 256),
                           std::uint8_t(180 + i * 3), 40 + i, 30);
        }
        writeTestPhoto(f / "three/a.png", 10, 20, 30);
        writeTestPhoto(f / "three/b.png", 200, 20, 30);
        writeTestPhoto(f / "three/c.png", 10, 200, 30);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    static BuildOptions options(unsigned threads) {
        BuildOptions o;
        o.columns = 9;
        o.strength = 0.8;
        o.threads = threads;
        o.matching = MosaicSettings::Matching::fine;
        return o;
    }
    static TempFolder* folder_;
};
TempFolder* FineBuild::folder_ = nullptr;

}  // namespace

TEST_F(FineBuild, DeterministicWithTheStagesAndEventsOfStandard) {
    const fs::path main = *folder_ / "main.png", tiles = *folder_ / "tiles";
    const BuildRun one = build(main, tiles, options(1));
    ASSERT_FALSE(one.error);
    ASSERT_EQ(one.events.size(), 54u);
    for (const unsigned threads : {8u, 3u}) {
        SCOPED_TRACE(threads);
        expectSame(one, build(main, tiles, options(threads)));
    }
    // The same progress values as a standard build, and each event's picture is the tile as
    // drawn into the print.
    BuildOptions standard = options(1);
    standard.matching = MosaicSettings::Matching::standard;
    const BuildRun reference = build(main, tiles, standard);
    EXPECT_EQ(one.progress, reference.progress);
    EXPECT_FALSE(one.image.samePixels(reference.image));
    const auto mean = [](const Image& image) {
        const std::vector<RGB> one = MosaicEngine::colors(image, 1, 1);
        return one.empty() ? RGB{-1, -1, -1} : one[0];
    };
    std::vector<int> ids;
    for (const Placement& p : one.events) {
        ids.push_back(int(p.number));
        const Rect pixels = toTopLeft(p.rect, p.canvasSize.height);
        const RGB drawn = mean(
            one.image.cropped(int(pixels.x), int(pixels.y), int(pixels.width), int(pixels.height)));
        const RGB shown = mean(p.image);
        EXPECT_NEAR(drawn.r, shown.r, 3) << p.number;
        EXPECT_NEAR(drawn.g, shown.g, 3) << p.number;
        EXPECT_NEAR(drawn.b, shown.b, 3) << p.number;
    }
    std::vector<int> order(54);
    for (int i = 0; i < 54; ++i) order[std::size_t(i)] = i + 1;
    EXPECT_EQ(ids, order);
}

TEST_F(FineBuild, FailsBeforeAnyEventWhereStandardWouldGoOn) {
    // Three photos cannot fill a grid without two of them side by side or corner to corner.
    const BuildRun fine = build(*folder_ / "main.png", *folder_ / "three", options(0));
    EXPECT_EQ(fine.error, MosaicError::repetitionTooStrict);
    EXPECT_TRUE(fine.events.empty());
    EXPECT_TRUE(fine.image.isNull());
    BuildOptions standard = options(0);
    standard.matching = MosaicSettings::Matching::standard;
    EXPECT_FALSE(build(*folder_ / "main.png", *folder_ / "three", standard).error);
}

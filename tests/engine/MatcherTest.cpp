#include <set>

#include <gtest/gtest.h>

#include "engine/Matcher_p.h"
#include "engine/MosaicEngine.h"

using namespace quorvel;
using detail::Matcher;

namespace {

Tile flatTile(int r, int g, int b) {
    Tile t;
    t.url =
        "/photos/" + std::to_string(r) + "-" + std::to_string(g) + "-" + std::to_string(b) + ".jpg";
    t.color = RGB{r, g, b};
    return t;  // pattern all zeros
}

// A main colour grid of 3 × columns by 3 × rows samples in which every cell is one colour.
std::vector<RGB> uniformGrid(int columns, int rows,
                             const std::function<RGB(int, int)>& cellColour) {
    std::vector<RGB> grid(std::size_t(9) * columns * rows);
    for (int y = 0; y < 3 * rows; ++y)
        for (int x = 0; x < 3 * columns; ++x)
            grid[std::size_t(y) * 3 * columns + x] = cellColour(y / 3, x / 3);
    return grid;
}

// Runs the matcher over every cell; the assignments, or nothing from the first failing cell on.
std::vector<int> matchAll(Matcher& m, int columns, int rows, const std::vector<RGB>& grid,
                          int* failedAt = nullptr) {
    std::vector<int> chosen;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const auto choice = m.choose(r, c, grid);
            if (!choice) {
                if (failedAt) *failedAt = r * columns + c;
                return chosen;
            }
            chosen.push_back(choice->tile);
        }
    return chosen;
}

}  // namespace

TEST(Matcher, OneTileFillsEveryCell) {
    const std::vector<Tile> tiles{flatTile(10, 10, 10)};
    const auto grid = uniformGrid(3, 2, [](int r, int c) { return RGB{r * 100, c * 50, 7}; });
    Matcher m(tiles, 3, 2, 0.8, 0, 0);
    EXPECT_EQ(matchAll(m, 3, 2, grid), (std::vector<int>(6, 0)));
    EXPECT_EQ(m.useCounts(), std::vector<int>{6});
}

TEST(Matcher, OneTileWithSpacingFailsAtTheSecondCell) {
    const std::vector<Tile> tiles{flatTile(10, 10, 10)};
    const auto grid = uniformGrid(3, 2, [](int, int) { return RGB{10, 10, 10}; });
    Matcher m(tiles, 3, 2, 0.8, 0, 1);
    int failedAt = -1;
    EXPECT_EQ(matchAll(m, 3, 2, grid, &failedAt), std::vector<int>{0});
    EXPECT_EQ(failedAt, 1);
}

TEST(Matcher, IdenticalTilesAlternateThroughThePenalties) {
    const std::vector<Tile> tiles{flatTile(50, 60, 70), flatTile(50, 60, 70)};
    const auto grid = uniformGrid(2, 2, [](int, int) { return RGB{50, 60, 70}; });
    Matcher m(tiles, 2, 2, 0.5, 0, 0);
    // Ties go to the earlier tile; then use and neighbour penalties move to the other one.
    EXPECT_EQ(matchAll(m, 2, 2, grid), (std::vector<int>{0, 1, 1, 0}));
}

TEST(Matcher, OneUseEachFallsBackBeyondTheShortlist) {
    // 40 tiles for 40 cells of one colour: the 32-long shortlist runs out after 32 cells and the
    // fallback ranking over all eligible tiles supplies the rest.
    std::vector<Tile> tiles;
    for (int i = 0; i < 40; ++i) tiles.push_back(flatTile(i * 5, 100, 100));
    const auto grid = uniformGrid(8, 5, [](int, int) { return RGB{0, 100, 100}; });
    Matcher m(tiles, 8, 5, 0.8, 1, 0);
    const auto chosen = matchAll(m, 8, 5, grid);
    ASSERT_EQ(chosen.size(), 40u);
    EXPECT_EQ(std::set<int>(chosen.begin(), chosen.end()).size(), 40u);
    // Nearest colours first, in order.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(chosen[std::size_t(i)], i);
    EXPECT_FALSE(m.choose(0, 0, grid));  // every tile is used up
}

TEST(Matcher, SpacingNeverRepeatsWithinItsBand) {
    std::vector<Tile> tiles;
    for (int i = 0; i < 20; ++i) tiles.push_back(flatTile(i * 12, 255 - i * 12, (i * 77) % 256));
    const int columns = 9, rows = 7;
    const auto grid = uniformGrid(columns, rows, [](int r, int c) {
        return RGB{r * 30, c * 25, 128};
    });
    for (int g : {1, 2, 3}) {
        SCOPED_TRACE(g);
        Matcher m(tiles, columns, rows, 0.8, 0, g);
        const auto chosen = matchAll(m, columns, rows, grid);
        ASSERT_EQ(chosen.size(), std::size_t(columns * rows));
        for (int i = 0; i < columns * rows; ++i)
            for (int j = 0; j < i; ++j) {
                const int r = i / columns, c = i % columns, rj = j / columns, cj = j % columns;
                if (r - rj <= g && std::abs(c - cj) <= g) {
                    EXPECT_NE(chosen[i], chosen[j]) << j << " " << i;
                }
            }
    }
}

TEST(Matcher, ShortlistOfABucketIsReused) {
    // The first cell (mean 0, 0, 0) ranks 32 near-black tiles before tile 32 (15, 15, 15). The
    // second cell's mean (15, 15, 15) is in the same bucket, so it reuses that shortlist and does
    // not see tile 32, although tile 32 matches it exactly.
    std::vector<Tile> tiles;
    for (int i = 0; i < 32; ++i) tiles.push_back(flatTile(i % 4, i / 4 % 4, i / 16));
    tiles.push_back(flatTile(15, 15, 15));
    const auto grid = uniformGrid(2, 1, [](int, int c) {
        return c == 0 ? RGB{0, 0, 0} : RGB{15, 15, 15};
    });
    Matcher m(tiles, 2, 1, 0.8, 0, 0);
    ASSERT_EQ(Matcher::colorKey({0, 0, 0}), Matcher::colorKey({15, 15, 15}));
    const auto chosen = matchAll(m, 2, 1, grid);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0], 0);
    EXPECT_NE(chosen[1], 32);

    // In a fresh matcher the bucket is first filled by (15, 15, 15), which ranks tile 32 first.
    Matcher fresh(tiles, 1, 1, 0.8, 0, 0);
    EXPECT_EQ(fresh.choose(0, 0,
                           uniformGrid(1, 1,
                                       [](int, int) {
                                           return RGB{15, 15, 15};
                                       }))
                  ->tile,
              32);
}

TEST(Matcher, PatternCountsAfterDamping) {
    // Same mean colour; the cell is flat. At s = 1 the patterned tile still loses, by 0.35 of
    // its pattern; a patterned cell prefers the tile with the same pattern at s = 0.
    Tile patterned = flatTile(100, 100, 100);
    for (int k = 0; k < 9; ++k) patterned.pattern[k] = k % 2 ? 40 : -35;
    const Tile flat = flatTile(100, 100, 100);
    const std::vector<Tile> tiles{patterned, flat};
    const auto flatGrid = uniformGrid(1, 1, [](int, int) { return RGB{100, 100, 100}; });
    Matcher a(tiles, 1, 1, 1.0, 0, 0);
    EXPECT_EQ(a.choose(0, 0, flatGrid)->tile, 1);

    // A cell whose samples form a light/dark pattern and have mean 100.
    std::vector<RGB> grid(9);
    for (int k = 0; k < 9; ++k)
        grid[std::size_t(k)] = k == 4 ? RGB{180, 180, 180} : RGB{90, 90, 90};
    const RGB mean = MosaicEngine::average(grid);
    const auto pattern = MosaicEngine::luminancePattern(std::span<const RGB, 9>(grid.data(), 9));
    Tile matching = flatTile(mean.r, mean.g, mean.b);
    matching.pattern = pattern;
    const std::vector<Tile> two{flatTile(mean.r, mean.g, mean.b), matching};
    Matcher b(two, 1, 1, 0.0, 0, 0);
    EXPECT_EQ(b.choose(0, 0, grid)->tile, 1);
}

TEST(Matcher, PenaltyWeights) {
    // Flat tiles on flat cells, so only the colour term and the penalties count. Tile 0 matches
    // the cell exactly; tile 1 is off by a colour term D ÷ 9 chosen on either side of a penalty.
    const RGB cell{100, 100, 100};
    const auto tilesOff = [&](RGB other) {
        return std::vector<Tile>{flatTile(cell.r, cell.g, cell.b),
                                 flatTile(other.r, other.g, other.b)};
    };
    const auto oneCell = uniformGrid(1, 1, [&](int, int) { return cell; });

    {  // 30 per earlier use: at D ÷ 9 = 200 tile 1 wins once tile 0 has 7 uses (210).
        const auto tiles = tilesOff({130, 100, 100});  // D = 2 × 30² = 1800
        Matcher m(tiles, 1, 1, 0.8, 0, 0);
        std::vector<int> chosen;  // the one cell chosen again: uses grow, no neighbours
        for (int k = 0; k < 8; ++k) chosen.push_back(m.choose(0, 0, oneCell)->tile);
        EXPECT_EQ(chosen, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 1}));
    }
    {  // The use penalty stops at 8 uses (240), below D ÷ 9 = 256: tile 0 wins forever.
        const auto tiles = tilesOff({100, 124, 100});  // D = 4 × 24² = 2304
        Matcher m(tiles, 1, 1, 0.8, 0, 0);
        for (int k = 0; k < 20; ++k) EXPECT_EQ(m.choose(0, 0, oneCell)->tile, 0) << k;
        EXPECT_EQ(m.useCounts(), (std::vector<int>{20, 0}));
    }
    // 1500 for the same tile to the left or above: with D ÷ 9 = 1520 tile 1 takes the second
    // cell (tile 0 scores 30 + 1500); at D ÷ 9 ≈ 1560 tile 0 keeps it.
    for (const auto& [columns, rows] : {std::pair{2, 1}, std::pair{1, 2}}) {
        SCOPED_TRACE(columns);
        const auto grid = uniformGrid(columns, rows, [&](int, int) { return cell; });
        const auto near = tilesOff({104, 158, 108});  // D = 32 + 13456 + 192 = 13680
        Matcher a(near, columns, rows, 0.8, 0, 0);
        EXPECT_EQ(matchAll(a, columns, rows, grid), (std::vector<int>{0, 1}));
        const auto far = tilesOff({100, 158, 114});  // D = 13456 + 3 × 14² = 14044
        Matcher b(far, columns, rows, 0.8, 0, 0);
        EXPECT_EQ(matchAll(b, columns, rows, grid), (std::vector<int>{0, 0}));
    }
}

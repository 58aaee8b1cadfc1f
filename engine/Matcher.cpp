/*
 * Chooses a tile for one grid cell at a time, greedily: a choice is never revisited, but it steers
 * later ones through the use counts and the assignments. For each cell, the mean of nine samples
 * selects a shortlist of tiles close in colour, the use limit and repeat spacing thin it out, and
 * a score of pattern, colour and reuse picks the winner. Results depend on the order of the calls,
 * so the same cells in another order can give other tiles.
 */
#include "engine/Matcher_p.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/MosaicEngine.h"

namespace quorvel::detail {

// The 4096 shortlist slots match the range of colorKey: white gives 15 * 256 + 15 * 16 + 15 =
// 4095. The cell count is multiplied in 64 bits so that it cannot overflow int.
Matcher::Matcher(const std::vector<Tile>& tiles, int columns, int rows, double strength,
                 int maxUses, int repeatGap)
    : tiles_(tiles),
      columns_(columns),
      rows_(rows),
      factor_(1 - patternDamping * strength),
      maxUses_(maxUses),
      repeatGap_(repeatGap),
      uses_(tiles.size(), 0),
      assignments_(std::size_t(std::int64_t(columns) * rows), -1),
      shortlists_(4096),
      hasShortlist_(4096, false) {}

std::vector<int> Matcher::ranked(const RGB& mean, const std::vector<int>& indices) const {
    std::vector<std::pair<int, int>> pairs;  // (distance, tile index)
    pairs.reserve(indices.size());
    for (int t : indices) pairs.emplace_back(mean.distance(tiles_[t].color), t);
    const std::size_t keep = std::min<std::size_t>(shortlistLength, pairs.size());
    // Pairs compare by distance, then by index: equal distances keep library order.
    std::partial_sort(pairs.begin(), pairs.begin() + keep, pairs.end());
    std::vector<int> result;
    result.reserve(keep);
    for (std::size_t k = 0; k < keep; ++k) result.push_back(pairs[k].second);
    return result;
}

// Built on the first request for a bucket, from that request's mean, and reused for every later
// mean of the bucket. Means (16, 0, 0) and (31, 15, 15) both have key 256 and share one list.
const std::vector<int>& Matcher::shortlist(const RGB& mean) {
    const int key = colorKey(mean);
    if (!hasShortlist_[key]) {
        std::vector<int> all(tiles_.size());
        for (std::size_t t = 0; t < all.size(); ++t) all[t] = int(t);
        shortlists_[key] = ranked(mean, all);
        hasShortlist_[key] = true;
    }
    return shortlists_[key];
}

std::optional<Matcher::Choice> Matcher::choose(int row, int column, std::span<const RGB> grid) {
    const std::int64_t cell = std::int64_t(row) * columns_ + column;
    const std::int64_t gridWidth = std::int64_t(columns_) * 3;

    std::array<RGB, 9> samples;
    for (int k = 0; k < 9; ++k) {
        // With 10 columns the grid is 30 samples wide; for row 1, column 2, k = 5 the index is (3
        // + 1) * 30 + 6 + 2 = 128.
        samples[k] = grid[std::size_t((3 * std::int64_t(row) + k / 3) * gridWidth +
                                      3 * std::int64_t(column) + k % 3)];
    }
    const RGB mean = MosaicEngine::average(samples);
    const std::array<double, 9> pattern = MosaicEngine::luminancePattern(samples);

    // Tiles of the cells already decided within the spacing window: the g rows above within g
    // columns either side, and the g cells to the left in this row.
    std::vector<int>& blocked = blocked_;  // reused from cell to cell
    blocked.clear();
    if (repeatGap_ >= 1) {
        const std::int64_t g = repeatGap_;
        const std::int64_t firstRow = std::max<std::int64_t>(0, row - g);
        const std::int64_t firstColumn = std::max<std::int64_t>(0, column - g);
        const std::int64_t lastColumn = std::min<std::int64_t>(column + g, columns_ - 1);
        for (std::int64_t r = firstRow; r <= row; ++r) {
            for (std::int64_t c = firstColumn; c <= lastColumn; ++c) {
                const int a = assignments_[std::size_t(r * columns_ + c)];
                // Cells not decided yet hold -1, which is how those to the right in this row, and
                // this cell itself, drop out.
                if (a >= 0) blocked.push_back(a);
            }
        }
    }
    const auto eligible = [&](int t) {
        // A limit of 0 means any number of uses.
        if (maxUses_ != 0 && !(uses_[t] < maxUses_)) return false;
        return std::find(blocked.begin(), blocked.end(), t) == blocked.end();
    };

    std::vector<int>& candidates = candidates_;
    candidates.clear();
    for (int t : shortlist(mean)) {
        if (eligible(t)) candidates.push_back(t);
    }
    // The costly search through all tiles runs only when the whole shortlist is ruled out.
    if (candidates.empty()) {
        std::vector<int> all;
        for (std::size_t t = 0; t < tiles_.size(); ++t) {
            if (eligible(int(t))) all.push_back(int(t));
        }
        candidates = ranked(mean, all);
    }
    // Nothing has been recorded at this point, so the cell stays at -1 and blocks no tile for
    // others.
    if (candidates.empty()) return std::nullopt;

    int best = candidates.front();
    double bestScore = std::numeric_limits<double>::max();
    for (int t : candidates) {
        const Tile& tile = tiles_[t];
        double p = 0;
        for (int k = 0; k < 9; ++k) {
            const double d = pattern[k] - factor_ * tile.pattern[k];
            p += d * d;
        }
        const double colour = double(mean.distance(tile.color));
        // Three earlier uses add 90; from eight on the addition stays at 240.
        double score =
            (p / 9) * patternWeight + colour / 9 + std::min(uses_[t], usePenaltyCap) * usePenalty;
        // Matters only without repeat spacing, since a gap of 1 or more has already excluded both
        // neighbours' tiles.
        if (column > 0 && assignments_[std::size_t(cell - 1)] == t) score += neighbourPenalty;
        if (row > 0 && assignments_[std::size_t(cell - columns_)] == t) score += neighbourPenalty;
        // Strictly less, so a tie goes to the candidate ranked nearer in colour.
        if (score < bestScore) {
            bestScore = score;
            best = t;
        }
    }
    uses_[best] += 1;
    assignments_[std::size_t(cell)] = best;
    return Choice{best, mean};
}

}  // namespace quorvel::detail

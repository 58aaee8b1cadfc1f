#pragma once

// Private: the greedy, deterministic choice of one tile per grid cell.

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "engine/RGB.h"
#include "engine/Tile.h"

namespace quorvel::detail {

/// Chooses tiles for the cells of one build, in cell order. Keeps the use counts, the cell
/// assignments and the per-colour-bucket shortlists of that build. Not thread-safe.
class Matcher {
  public:
    static constexpr int shortlistLength = 32;
    static constexpr double patternWeight = 0.7;
    static constexpr double patternDamping = 0.65;
    static constexpr double usePenalty = 30;
    static constexpr int usePenaltyCap = 8;
    static constexpr double neighbourPenalty = 1500;

    /// `tiles` must outlive the matcher. `strength` is the clamped colour strength (0 to 1).
    Matcher(const std::vector<Tile>& tiles, int columns, int rows, double strength, int maxUses,
            int repeatGap);

    struct Choice {
        int tile = -1;  ///< index into the tile list
        RGB mean;       ///< mean of the cell's nine samples
    };

    /// Chooses the tile of cell (row, column) from the main colour grid (3 × columns by
    /// 3 × rows samples, row-major from the top-left) and records the choice. Nothing when no
    /// tile is eligible for the cell.
    std::optional<Choice> choose(int row, int column, std::span<const RGB> grid);

    /// Colour bucket of a mean: 16 levels per channel, 4096 buckets.
    static int colorKey(const RGB& mean) {
        return (mean.r / 16) * 256 + (mean.g / 16) * 16 + mean.b / 16;
    }

    const std::vector<int>& useCounts() const { return uses_; }
    const std::vector<int>& assignments() const { return assignments_; }

  private:
    const std::vector<int>& shortlist(const RGB& mean);
    std::vector<int> ranked(const RGB& mean, const std::vector<int>& indices) const;

    const std::vector<Tile>& tiles_;
    int columns_;
    int rows_;
    double factor_;  // 1 − 0.65 × s, the contrast left in a recoloured tile
    int maxUses_;
    int repeatGap_;
    std::vector<int> uses_;
    std::vector<int> assignments_;
    std::vector<std::vector<int>> shortlists_;  // indexed by colour key
    std::vector<bool> hasShortlist_;
    // Per-cell scratch, kept so that choosing a tile allocates nothing in the common case.
    std::vector<int> blocked_;
    std::vector<int> candidates_;
};

}  // namespace quorvel::detail

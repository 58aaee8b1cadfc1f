#pragma once

// Private: the fine way of matching photos to cells and recolouring them.
//
// Each cell is compared with each photo on a grid of detailPerCell × detailPerCell colours of
// the main image, in CIELAB, against the photo as it will look once recoloured. The photos are
// assigned to all cells at once, as a flow of (nearly) the least cost in which every further use
// of a photo costs more (and none is allowed beyond the use limit), so that the best matches are
// not spent on the first cells. No photo then stands within the spacing of a copy of itself in any
// direction, the eight neighbours at least. Each tile is recoloured toward a smooth field of the
// main image across its cell instead of one mean colour, its colour and its lightness apart: the
// colour follows the main image's readily, the lightness only as far as the tile's own light and
// dark stays visible.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "engine/Geometry.h"
#include "engine/Image.h"
#include "engine/RGB.h"
#include "engine/Tile.h"

namespace quorvel::detail {

/// The main image as the fine matching sees it, for a grid of `columns` × `rows` cells.
struct FineMain {
    /// Samples per cell and axis of the smooth field the tiles are recoloured toward.
    static constexpr int fieldPerCell = 5;
    /// Samples per cell and axis that a cell and a photo are compared on.
    static constexpr int detailPerCell = 6;
    static constexpr int detailSamples = detailPerCell * detailPerCell;

    int columns = 0;
    int rows = 0;
    /// fieldPerCell·columns × fieldPerCell·rows colours, row-major from the top-left.
    std::vector<RGB> field;
    /// detailPerCell·columns × detailPerCell·rows colours, row-major from the top-left.
    std::vector<RGB> detail;

    /// The field's colour at the unit point (x, y) of the picture (origin top-left): bilinear
    /// between the centres of the field samples, the border samples held beyond them.
    std::array<double, 3> fieldAt(double x, double y) const;
};

/// The grids of `mainThumbnail` for `columns` × `rows` cells. Nothing when sampling fails.
std::optional<FineMain> fineMain(const Image& mainThumbnail, int columns, int rows);

/// What the fine matching compares of one photo, taken from its 48-pixel fallback (which every
/// tile keeps): the detail grid of its tile rendering and its own smooth field, on the same
/// fieldPerCell × fieldPerCell grid as the main image's field within a cell.
struct FineTile {
    std::array<RGB, FineMain::detailSamples> detail{};
    std::array<RGB, FineMain::fieldPerCell * FineMain::fieldPerCell> field{};

    /// The tile's field at its unit point (x, y) (origin top-left), as FineMain::fieldAt.
    std::array<double, 3> fieldAt(double x, double y) const;
};

/// The fine view of every tile, in library order. A tile whose fallback cannot be sampled is
/// taken as a flat picture of its mean colour.
std::vector<FineTile> fineTiles(const std::vector<Tile>& tiles);

/// The limits and strength of one fine assignment.
struct FineLimits {
    double strength = 0;  ///< the clamped colour strength, 0 to 1
    int maxUses = 0;      ///< 0: no limit
    int repeatGap = 0;    ///< spacing in cells; below 1 the eight neighbours still count
};

/// How the fine recolouring moves a tile toward the main image's field.
struct FineRecolour {
    /// A tile's colour (its field's chroma) moves this many times the strength toward the main
    /// image's, at most all the way: at the default clarity of 80 and above, a tile takes the
    /// main image's colours and keeps its own light and dark.
    static constexpr double chromaReach = 1.25;
    /// The changes of lightness across a cell that the field brings to a tile, beyond moving
    /// its mean, are scaled down where needed so that their spread (standard deviation over the
    /// detail samples) stays within this share of the spread of the tile's own light and dark as
    /// the recolouring keeps it: a photo keeps its likeness to itself where its light and dark
    /// does not follow the main image's.
    static constexpr double lightnessReach = 0.6;
};

/// Costs of a match: mean squared CIEDE76 difference per detail sample between the cell and
/// the photo recoloured for it.
struct FineCosts {
    static constexpr int shortlistLength = 40;
    /// Added for each use of a photo beyond its first, up to usePenaltyCap uses, and
    /// usePenaltyBeyondCap for each one after those: what keeps the variety of the mosaic where
    /// many photos would match about as well, without giving the likeness away where few do.
    static constexpr double usePenalty = 2;
    static constexpr int usePenaltyCap = 8;
    static constexpr double usePenaltyBeyondCap = 0.1;
};

/// The cost of photo `tile` at cell (row, column): the photo recoloured toward the field with
/// `strength` and compared with the cell's detail grid. For tests and for the assignment's
/// rare look-ups beyond the shortlists.
double fineCost(const FineMain& main, const FineTile& tile, int row, int column, double strength);

/// The tile index of every cell (row-major), or nothing when the limits cannot be met: no photo
/// within max(1, repeatGap) cells of a copy of itself (row and column distance), none used more
/// than maxUses times. The costs are computed on `threads` threads (1: the calling thread); the
/// result does not depend on their number. Throws MosaicFailure::stopped() once `stop` is
/// triggered, std::bad_alloc when memory runs out.
std::optional<std::vector<int>> fineAssignment(const FineMain& main,
                                               const std::vector<FineTile>& tiles,
                                               const FineLimits& limits, unsigned threads,
                                               const std::stop_token& stop = {});

/// The opaque picture of `tile` recoloured for the cell whose pixel rectangle on a canvasWidth ×
/// canvasHeight print is `cell` (origin top-left). What the standard recolouring does with one
/// mean colour each, this does at every pixel with the two smooth fields: the tile's own field
/// moves toward the main image's, its colour (the field less its lightness) by
/// min(1, chromaReach × `strength`) and its lightness by `strength`, the changes of lightness
/// across the cell held within FineRecolour::lightnessReach of the tile's own; the pixel keeps
/// its deviation from the tile's field (its light and dark) scaled by 1 − 0.65 × strength.
/// Lightness is the BT.709-weighted sum of the gamma-encoded components. Null when memory runs
/// out.
Image fieldCorrected(const Image& picture, const FineTile& tile, const FineMain& main,
                     const Rect& cell, int canvasWidth, int canvasHeight, double strength);

}  // namespace quorvel::detail

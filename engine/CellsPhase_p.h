#pragma once

// Private: the cells phase of a build. The matching chooses a tile for every cell in cell
// order; the render cache is consulted and filled in that order on the build's thread, while
// the photos it will miss are decoded again on the workers ahead of time; the cells are drawn
// on the workers; the events leave in cell order.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "engine/BuildGeometry_p.h"
#include "engine/Image.h"
#include "engine/Matcher_p.h"
#include "engine/Placement.h"
#include "engine/RenderCache_p.h"
#include "engine/Tile.h"
#include "engine/TileLibrary_p.h"

namespace quorvel::detail {

/// What the matching gives one cell: the index of its tile and the cell's mean colour.
using CellChoice = Matcher::Choice;

/// The two steps of the cells phase that a way of matching supplies: which tile goes to which
/// cell, and how the chosen tile's picture becomes the cell's.
struct CellSteps {
    /// The tile of cell `index` (row-major from the top-left). Called once for each cell, in
    /// cell order, on the build's thread, up to a few thousand cells before that cell is drawn.
    /// Nothing when no tile is eligible: the build fails at that cell with repetitionTooStrict
    /// once the events of the cells before it have been sent, as it does with what the call
    /// throws.
    std::function<std::optional<CellChoice>(std::int64_t index)> match;
    /// The picture drawn into cell (row, column), made from `picture`, the chosen tile's picture
    /// at tile size (or its 48-pixel fallback). Null when it cannot be made: the build fails at
    /// that cell with cannotCreateImage. Called on the workers, for several cells at once.
    std::function<Image(const CellChoice& choice, int row, int column, Image picture)> render;
};

/// What the cells phase works on. The analysis settings are those the tiles were made with
/// (a photo missing from the cache is rendered again with them).
struct CellsInput {
    const BuildGeometry& geometry;
    const std::vector<Tile>& tiles;
    const AnalysisSettings& analysis;
    RenderCache& cache;
};

/// Draws every cell into a new canvas and gives it (W × H, RGBX). For each cell in cell order:
/// the matching's choice, the tile's picture from the render cache (a miss is rendered again
/// from the photo, or takes the fallback, and is stored back), the drawing, then, when
/// `placement` is given, its event, and after the rows 0, 4, 8, … the progress
/// analysisShare + cellsShare × (row + 1) ÷ rows (MosaicEngine). The matching, the cache and the
/// callbacks run on the calling thread in cell order, so the canvas, the events, the progress and
/// any failure are those of a cell-by-cell loop whatever the number of threads. With `threads`
/// above 1, that many workers draw the cells and decode the photos the cache will miss, foreseen
/// from the matching of the cells ahead (at most 2 × threads such photos at a time). Once `stop` is
/// triggered the phase throws MosaicFailure::stopped() at its next cell or event, its workers
/// joined.
Image drawCells(const CellsInput& input, const CellSteps& steps,
                const std::function<void(const Placement&)>& placement,
                const std::function<void(double)>& progress, unsigned threads,
                const std::stop_token& stop);

}  // namespace quorvel::detail

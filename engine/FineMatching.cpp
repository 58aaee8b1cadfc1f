#include "engine/FineMatching_p.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/MosaicEngine.h"
#include "engine/OutOfMemory_p.h"

namespace quorvel::detail {

namespace {

constexpr double contrastDamping = 0.65;

// Rounded to the nearest byte, halves away from zero; below 0 (or NaN) 0, above 255 255.
inline std::uint8_t toByte(double v) {
    if (!(v > 0)) return 0;
    if (v >= 254.5) return 255;
    return std::uint8_t(v + 0.5);
}

// Lightness as the recolouring sees it: the BT.709 weights of the gamma-encoded components.
// Adding the same amount to all three components changes only the lightness, and taking a
// colour's lightness from each of them (its chroma, below) leaves none, so the colour and the
// light and dark of a tile can be moved by different amounts with one linear formula.
template <class Colour>
inline auto luma(const Colour& c) {
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

using Colour = std::array<double, 3>;

inline Colour chroma(const Colour& c) {
    const double y = luma(c);
    return {c[0] - y, c[1] - y, c[2] - y};
}

// The strengths of one fine recolouring at the clamped clarity s.
struct Strengths {
    double light = 0;   // how far a tile's lightness moves toward the main image's
    double colour = 0;  // how far its colour moves: further than its lightness, at most all of it
    double kept = 1;    // the share of a pixel's deviation from its tile's field that stays
};

Strengths strengths(double s) {
    return {s, std::min(1.0, FineRecolour::chromaReach * s), 1 - contrastDamping * s};
}

// The lightness of a field at the detail samples of a cell: its mean, and each sample's
// difference from it.
struct Lightness {
    std::array<float, FineMain::detailSamples> centred{};
    float mean = 0;
    float variance = 0;

    void set(int j, float y) { centred[std::size_t(j)] = y; }
    // After every sample has been set.
    void centre() {
        float sum = 0;
        for (const float y : centred) sum += y;
        mean = sum / FineMain::detailSamples;
        float squares = 0;
        for (float& y : centred) {
            y -= mean;
            squares += y * y;
        }
        variance = squares / FineMain::detailSamples;
    }
};

// How a tile's lightness moves in one cell: by `lift` everywhere (its mean moves toward the
// cell's), and by `gain` times the difference between the main image's changes of lightness
// across the cell and the tile's own.
struct Tone {
    float lift = 0;
    float gain = 0;
};

// `keptVariance`: the variance of the tile's light and dark as it stays after the recolouring,
// at the detail samples.
Tone toneOf(const Lightness& main, const Lightness& own, float keptVariance, const Strengths& st) {
    if (st.light <= 0) return {};
    float covariance = 0;
    for (int j = 0; j < FineMain::detailSamples; ++j)
        covariance += main.centred[std::size_t(j)] * own.centred[std::size_t(j)];
    covariance /= FineMain::detailSamples;
    // The variance over the cell of what moving the tile's field toward the main image's by
    // the strength changes in its lightness, its mean aside.
    const float change =
        float(st.light * st.light) * (main.variance + own.variance - 2 * covariance);
    // That change is scaled down to a spread of at most lightnessReach times the spread of the
    // tile's own light and dark: a photo whose light and dark follows the main image's needs
    // little change and gets all of it, one that does not keeps its own visible instead of
    // having the main image's painted over it.
    const float reach = float(FineRecolour::lightnessReach);
    const float limit = reach * reach * keptVariance;
    const float damping = change > limit ? std::sqrt(limit / change) : 1.0f;
    return {float(st.light) * (main.mean - own.mean), float(st.light) * damping};
}

struct Lab {
    float l = 0, a = 0, b = 0;
};

inline float squaredDistance(const Lab& x, const Lab& y) {
    const float dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
    return dl * dl + da * da + db * db;
}

// CIELAB (D65) of 8-bit sRGB: the components are linearised from a table, and the cube root of
// the XYZ ratios is interpolated in a table, which is within 1e-4 of the exact value.
class LabTable {
  public:
    LabTable() {
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            linear_[i] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        constexpr double epsilon = 216.0 / 24389.0, kappa = 24389.0 / 27.0;
        for (int k = 0; k <= steps; ++k) {
            const double t = double(k) / steps;
            root_[k] = float(t > epsilon ? std::cbrt(t) : (kappa * t + 16) / 116);
        }
    }

    Lab operator()(int r, int g, int b) const {
        const float lr = linear_[r], lg = linear_[g], lb = linear_[b];
        const float x = (0.4124564f * lr + 0.3575761f * lg + 0.1804375f * lb) / 0.95047f;
        const float y = 0.2126729f * lr + 0.7151522f * lg + 0.0721750f * lb;
        const float z = (0.0193339f * lr + 0.1191920f * lg + 0.9503041f * lb) / 1.08883f;
        const float fx = root(x), fy = root(y), fz = root(z);
        return Lab{116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
    }
    Lab operator()(const RGB& c) const { return (*this)(c.r, c.g, c.b); }

  private:
    static constexpr int steps = 4096;

    float root(float t) const {
        const float u = std::clamp(t, 0.0f, 1.0f) * steps;
        const int k = std::min(int(u), steps - 1);
        const float w = u - float(k);
        return root_[k] + w * (root_[k + 1] - root_[k]);
    }

    float linear_[256];
    float root_[steps + 1];
};

const LabTable& labTable() {
    static const LabTable table;
    return table;
}

// The bilinear value at the unit point (x, y) of a w × h grid of colours whose samples sit at
// the centres of equal parts; beyond the outer centres the border samples hold.
Colour bilinear(const RGB* grid, int w, int h, double x, double y) {
    const double gx = std::clamp(x * w - 0.5, 0.0, double(w - 1));
    const double gy = std::clamp(y * h - 0.5, 0.0, double(h - 1));
    const int x0 = std::min(int(gx), w - 1), y0 = std::min(int(gy), h - 1);
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double wx = gx - x0, wy = gy - y0;
    const RGB& p00 = grid[std::size_t(y0) * w + x0];
    const RGB& p10 = grid[std::size_t(y0) * w + x1];
    const RGB& p01 = grid[std::size_t(y1) * w + x0];
    const RGB& p11 = grid[std::size_t(y1) * w + x1];
    const auto mix = [&](int c00, int c10, int c01, int c11) {
        return (1 - wy) * ((1 - wx) * c00 + wx * c10) + wy * ((1 - wx) * c01 + wx * c11);
    };
    return {mix(p00.r, p10.r, p01.r, p11.r), mix(p00.g, p10.g, p01.g, p11.g),
            mix(p00.b, p10.b, p01.b, p11.b)};
}

using Colourf = std::array<float, 3>;

// One cell as every photo is compared with it: the main image's detail samples in CIELAB, the
// lightness of its field at the same places, and the field's chroma moved by the colour
// strength (the part of the recoloured colour that depends on the cell alone).
struct CellView {
    std::array<Lab, FineMain::detailSamples> main;
    std::array<Colourf, FineMain::detailSamples> colour;
    Lightness light;
};

// `fieldAt(a, b)`: the main image's field at the detail sample (a, b) of the cell.
template <class FieldAt>
void setField(CellView& view, const Strengths& st, FieldAt&& fieldAt) {
    constexpr int k = FineMain::detailPerCell;
    for (int b = 0; b < k; ++b) {
        for (int a = 0; a < k; ++a) {
            const int j = b * k + a;
            const Colour t = fieldAt(a, b);
            const Colour c = chroma(t);
            for (int i = 0; i < 3; ++i) view.colour[std::size_t(j)][i] = float(st.colour * c[i]);
            view.light.set(j, luma(t));
        }
    }
    view.light.centre();
}

CellView cellView(const FineMain& m, int row, int column, const Strengths& st) {
    constexpr int k = FineMain::detailPerCell;
    const LabTable& lab = labTable();
    CellView view;
    const std::size_t width = std::size_t(m.columns) * k;
    for (int b = 0; b < k; ++b) {
        for (int a = 0; a < k; ++a) {
            view.main[std::size_t(b * k + a)] =
                lab(m.detail[(std::size_t(row) * k + b) * width + std::size_t(column) * k + a]);
        }
    }
    setField(view, st, [&](int a, int b) {
        return m.fieldAt((column + (a + 0.5) / k) / m.columns, (row + (b + 0.5) / k) / m.rows);
    });
    return view;
}

// One photo as every cell is compared with it, for one strength: at each detail sample the
// part of its recoloured colour that does not depend on the cell (the kept deviation from its
// field, the field itself, less the field's chroma as far as the colour moves), and the
// lightness of its field.
struct TileView {
    std::array<Colourf, FineMain::detailSamples> base;
    Lightness light;
    float keptVariance = 0;  // of the lightness of its kept light and dark
};

TileView tileView(const FineTile& tile, const Strengths& st) {
    constexpr int k = FineMain::detailPerCell;
    TileView view;
    std::array<float, FineMain::detailSamples> kept;
    for (int b = 0; b < k; ++b) {
        for (int a = 0; a < k; ++a) {
            const int j = b * k + a;
            const Colour field = tile.fieldAt((a + 0.5) / k, (b + 0.5) / k);
            const RGB& d = tile.detail[std::size_t(j)];
            const Colour own{st.kept * d.r + (1 - st.kept) * field[0],
                             st.kept * d.g + (1 - st.kept) * field[1],
                             st.kept * d.b + (1 - st.kept) * field[2]};
            const Colour c = chroma(field);
            for (int i = 0; i < 3; ++i)
                view.base[std::size_t(j)][i] = float(own[i] - st.colour * c[i]);
            view.light.set(j, luma(field));
            kept[std::size_t(j)] = float(luma(own));
        }
    }
    view.light.centre();
    float sum = 0, squares = 0;
    for (const float y : kept) sum += y;
    const float mean = sum / FineMain::detailSamples;
    for (const float y : kept) squares += (y - mean) * (y - mean);
    view.keptVariance = squares / FineMain::detailSamples;
    return view;
}

// The mean squared CIE76 difference between the cell's detail and the photo recoloured for the
// cell. Once the sum shows the cost above `bound`, it ends and gives infinity.
double costIn(const CellView& cell, const TileView& tile, const Strengths& st,
              double bound = std::numeric_limits<double>::infinity()) {
    const LabTable& lab = labTable();
    const Tone tone = toneOf(cell.light, tile.light, tile.keptVariance, st);
    constexpr int k = FineMain::detailPerCell;
    float sum = 0;
    for (int b = 0; b < k; ++b) {
        for (int a = 0; a < k; ++a) {
            const std::size_t j = std::size_t(b * k + a);
            const float light =
                tone.lift + tone.gain * (cell.light.centred[j] - tile.light.centred[j]);
            const Colourf& base = tile.base[j];
            const Colourf& colour = cell.colour[j];
            const Lab drawn =
                lab(toByte(base[0] + colour[0] + light), toByte(base[1] + colour[1] + light),
                    toByte(base[2] + colour[2] + light));
            sum += squaredDistance(drawn, cell.main[j]);
        }
        if (double(sum) / FineMain::detailSamples > bound)
            return std::numeric_limits<double>::infinity();
    }
    return double(sum) / FineMain::detailSamples;
}

struct Arc {
    int tile = 0;
    double cost = 0;
};

// The photos each cell may take in the flow: its shortlist of the cheapest photos, and, under
// a use limit, the cells each photo suits best, so that every photo's uses can be reached.
struct Candidates {
    std::vector<std::vector<Arc>> ofCell;
};

// Runs `work(cell, thread)` for every cell on `threads` threads (the calling thread among
// them); rethrows the first failure. Cells are handed out in blocks, in order.
void forEachCell(std::int64_t cells, unsigned threads, const std::stop_token& stop,
                 const std::function<void(std::int64_t, unsigned)>& work) {
    std::atomic<std::int64_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    constexpr std::int64_t block = 16;
    const auto run = [&](unsigned thread) {
        try {
            for (;;) {
                if (stop.stop_requested()) return;
                const std::int64_t first = next.fetch_add(block);
                if (first >= cells) return;
                const std::int64_t last = std::min(cells, first + block);
                for (std::int64_t i = first; i < last; ++i) work(i, thread);
            }
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure) failure = std::current_exception();
            next = cells;
        }
    };
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run, t);
    } catch (const std::system_error&) {
        // A thread that cannot be started (a limit on threads or memory): the cells go to the
        // threads that run, which gives the same result.
    } catch (...) {
        next = cells;
        for (std::thread& t : pool) t.join();
        throw;
    }
    run(0);
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    if (stop.stop_requested()) throw MosaicFailure::stopped();
}

Candidates candidates(const FineMain& main, const std::vector<FineTile>& tiles,
                      const FineLimits& limits, unsigned threads, const std::stop_token& stop) {
    const std::int64_t cells = std::int64_t(main.columns) * main.rows;
    const int n = int(tiles.size());
    const std::size_t keep = std::min<std::size_t>(FineCosts::shortlistLength, tiles.size());
    // Under a use limit that leaves little room, each photo also keeps its best cells (twice
    // its uses, at most 64), so that the flow can reach the uses of every photo. With more room
    // the shortlists reach enough of them.
    const bool tight =
        limits.maxUses > 0 && std::int64_t(tiles.size()) * limits.maxUses < 2 * cells;
    const std::size_t perTile =
        tight ? std::size_t(std::min<std::int64_t>({cells, 2 * std::int64_t(limits.maxUses), 64}))
              : 0;
    using Entry = std::pair<double, std::int64_t>;  // (cost, cell): a max-heap keeps the best
    std::vector<std::vector<std::vector<Entry>>> best(
        perTile ? threads : 0, std::vector<std::vector<Entry>>(perTile ? tiles.size() : 0));

    const Strengths st = strengths(limits.strength);
    std::vector<TileView> views;
    views.reserve(tiles.size());
    for (const FineTile& tile : tiles) views.push_back(tileView(tile, st));

    Candidates out;
    out.ofCell.resize(std::size_t(cells));
    forEachCell(cells, threads, stop, [&](std::int64_t cell, unsigned thread) {
        const CellView view =
            cellView(main, int(cell / main.columns), int(cell % main.columns), st);
        std::vector<Arc>& list = out.ofCell[std::size_t(cell)];
        list.reserve(keep + 1);
        for (int t = 0; t < n; ++t) {
            // Without the photos' lists of cells, a photo that cannot enter the full shortlist
            // needs no exact cost.
            const double bound = !perTile && list.size() == keep
                                     ? list.back().cost
                                     : std::numeric_limits<double>::infinity();
            const double cost = costIn(view, views[std::size_t(t)], st, bound);
            // Sorted by cost, then by tile: equal costs keep library order.
            if (list.size() < keep || cost < list.back().cost) {
                auto at = std::upper_bound(list.begin(), list.end(), cost,
                                           [](double c, const Arc& a) { return c < a.cost; });
                list.insert(at, Arc{t, cost});
                if (list.size() > keep) list.pop_back();
            }
            if (perTile) {
                std::vector<Entry>& heap = best[thread][std::size_t(t)];
                const Entry entry{cost, cell};
                if (heap.size() < perTile) {
                    heap.push_back(entry);
                    std::push_heap(heap.begin(), heap.end());
                } else if (entry < heap.front()) {
                    std::pop_heap(heap.begin(), heap.end());
                    heap.back() = entry;
                    std::push_heap(heap.begin(), heap.end());
                }
            }
        }
    });
    if (perTile) {
        // Each photo's best cells over all threads: a total order, so the same whichever
        // thread saw which cell.
        for (int t = 0; t < n; ++t) {
            std::vector<Entry> all;
            for (auto& perThread : best) {
                all.insert(all.end(), perThread[std::size_t(t)].begin(),
                           perThread[std::size_t(t)].end());
                perThread[std::size_t(t)] = {};
            }
            std::sort(all.begin(), all.end());
            all.resize(std::min(all.size(), perTile));
            for (const Entry& e : all) {
                std::vector<Arc>& list = out.ofCell[std::size_t(e.second)];
                const bool known = std::any_of(list.begin(), list.end(),
                                               [&](const Arc& a) { return a.tile == t; });
                if (!known) list.push_back(Arc{t, e.first});
            }
        }
        for (std::vector<Arc>& list : out.ofCell) {
            std::stable_sort(list.begin(), list.end(), [](const Arc& a, const Arc& b) {
                return a.cost < b.cost || (a.cost == b.cost && a.tile < b.tile);
            });
        }
    }
    return out;
}

// The assignment of photos to cells: first a minimum-cost flow from the cells to the photos
// (successive shortest paths with node potentials, each search bounded once it has found a path:
// close to the minimum, not always at it), in which each further use of a photo costs more
// (useCost: the cost never falls from one use to the next, which the flow needs) and none is
// possible beyond the use limit; then, in cell order, every cell that holds the photo of an
// earlier cell within the spacing takes the cheapest other photo, or exchanges photos with
// another cell.
class Assignment {
  public:
    Assignment(const FineMain& main, const std::vector<FineTile>& tiles, const FineLimits& limits,
               Candidates arcs)
        : main_(main),
          tiles_(tiles),
          limits_(limits),
          cells_(std::int64_t(main.columns) * main.rows),
          tileCount_(int(tiles.size())),
          sink_(int(cells_) + tileCount_),
          cap_(limits.maxUses > 0 ? limits.maxUses : std::numeric_limits<int>::max()),
          arcs_(std::move(arcs.ofCell)),
          assigned_(std::size_t(cells_), -1),
          assignedCost_(std::size_t(cells_), 0),
          uses_(tiles.size(), 0),
          holders_(tiles.size()),
          potential_(std::size_t(sink_) + 1, 0),
          distance_(std::size_t(sink_) + 1, 0),
          parent_(std::size_t(sink_) + 1, -1),
          seen_(std::size_t(sink_) + 1, 0),
          closed_(std::size_t(sink_) + 1, 0) {}

    /// Runs the flow and the spacing pass; false when the limits cannot be met.
    bool run(const std::stop_token& stop) {
        for (std::int64_t cell = 0; cell < cells_; ++cell) {
            if ((cell & 63) == 0 && stop.stop_requested()) throw MosaicFailure::stopped();
            if (!augment(int(cell)) && !assignCheapestFree(int(cell))) return false;
        }
        for (std::int64_t cell = 0; cell < cells_; ++cell) {
            if ((cell & 63) == 0 && stop.stop_requested()) throw MosaicFailure::stopped();
            if (!keepApart(int(cell))) return false;
        }
        return true;
    }

    const std::vector<int>& tiles() const { return assigned_; }

  private:
    static constexpr std::size_t searchLimit = 64;

    int tileNode(int tile) const { return int(cells_) + tile; }

    // The cost of the (uses + 1)-th use of a photo.
    static double useCost(int uses) {
        return FineCosts::usePenalty * std::min(uses, FineCosts::usePenaltyCap) +
               FineCosts::usePenaltyBeyondCap * std::max(0, uses - FineCosts::usePenaltyCap);
    }

    double cost(int cell, int tile) {
        for (const Arc& a : arcs_[std::size_t(cell)]) {
            if (a.tile == tile) return a.cost;
        }
        const int columns = main_.columns;
        return fineCost(main_, tiles_[std::size_t(tile)], cell / columns, cell % columns,
                        limits_.strength);
    }

    void place(int cell, int tile, double cost) {
        const int old = assigned_[std::size_t(cell)];
        if (old >= 0) {
            std::vector<int>& h = holders_[std::size_t(old)];
            h.erase(std::find(h.begin(), h.end(), cell));
        }
        assigned_[std::size_t(cell)] = tile;
        assignedCost_[std::size_t(cell)] = cost;
        holders_[std::size_t(tile)].push_back(cell);
    }

    // One short augmenting path from `cell` to a photo with a free use; false when there is
    // none among the arcs. A search cut short leaves some reduced costs slightly below zero,
    // which are then taken as zero: the flow stays valid, its cost near the least.
    bool augment(int cell) {
        ++stamp_;
        std::vector<Arc>& own = arcs_[std::size_t(cell)];
        // The new cell has no arc into it yet: its potential only has to keep its own arcs'
        // reduced costs from going below zero.
        double p = -std::numeric_limits<double>::infinity();
        for (const Arc& a : own)
            p = std::max(p, potential_[std::size_t(tileNode(a.tile))] - a.cost);
        potential_[std::size_t(cell)] = own.empty() ? 0 : p;

        using Item = std::pair<double, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
        popped_.clear();
        const auto relax = [&](int node, double d, int from) {
            // A node taken from the queue keeps its path, whatever rounding may say later.
            if (closed_[std::size_t(node)] == stamp_) return;
            if (seen_[std::size_t(node)] == stamp_ && distance_[std::size_t(node)] <= d) return;
            seen_[std::size_t(node)] = stamp_;
            distance_[std::size_t(node)] = d;
            parent_[std::size_t(node)] = from;
            queue.emplace(d, node);
        };
        const auto reduced = [&](double c, int from, int to) {
            return std::max(0.0, c + potential_[std::size_t(from)] - potential_[std::size_t(to)]);
        };
        relax(cell, 0, -1);
        bool reached = false;
        while (!queue.empty()) {
            const auto [d, v] = queue.top();
            queue.pop();
            if (d > distance_[std::size_t(v)]) continue;
            if (v == sink_) {
                reached = true;
                break;
            }
            // Once a path to a free use is known, the search ends after searchLimit nodes and
            // takes the shortest path found: the rest of a search that proves it the shortest
            // of all rarely finds a better one, and costs five to ten times as much.
            if (popped_.size() >= searchLimit && seen_[std::size_t(sink_)] == stamp_) {
                reached = true;
                break;
            }
            if (closed_[std::size_t(v)] == stamp_) continue;
            closed_[std::size_t(v)] = stamp_;
            popped_.push_back(v);
            if (v < cells_) {
                for (const Arc& a : arcs_[std::size_t(v)]) {
                    if (a.tile == assigned_[std::size_t(v)]) continue;
                    const int t = tileNode(a.tile);
                    relax(t, d + reduced(a.cost, v, t), v);
                }
            } else {
                const int tile = v - int(cells_);
                if (uses_[std::size_t(tile)] < cap_) {
                    relax(sink_, d + reduced(useCost(uses_[std::size_t(tile)]), v, sink_), v);
                }
                for (const int j : holders_[std::size_t(tile)]) {
                    relax(j, d + reduced(-assignedCost_[std::size_t(j)], v, j), v);
                }
            }
        }
        if (!reached) return false;
        const double total = distance_[std::size_t(sink_)];
        for (const int v : popped_) potential_[std::size_t(v)] += distance_[std::size_t(v)] - total;

        // Along the path each cell moves to the next photo; only the last photo gains a use.
        int t = parent_[std::size_t(sink_)];
        uses_[std::size_t(t - int(cells_))] += 1;
        for (;;) {
            const int c = parent_[std::size_t(t)];
            const int previous = parent_[std::size_t(c)];  // the photo `c` leaves, or −1
            place(c, t - int(cells_), cost(c, t - int(cells_)));
            if (c == cell) break;
            t = previous;
        }
        return true;
    }

    // The cheapest photo with a free use for `cell`, among all photos, when no path of the flow
    // reaches one. The cell then keeps that photo in the flow.
    bool assignCheapestFree(int cell) {
        int best = -1;
        double bestCost = std::numeric_limits<double>::infinity();
        for (int t = 0; t < tileCount_; ++t) {
            if (uses_[std::size_t(t)] >= cap_) continue;
            const double c = cost(cell, t) + useCost(uses_[std::size_t(t)]);
            if (c < bestCost) bestCost = c, best = t;
        }
        if (best < 0) return false;
        const double c = cost(cell, best);
        arcs_[std::size_t(cell)] = {Arc{best, c}};
        uses_[std::size_t(best)] += 1;
        place(cell, best, c);
        potential_[std::size_t(cell)] = potential_[std::size_t(tileNode(best))] - c;
        return true;
    }

    // Calls `visit(other)` for every cell within the spacing of `cell` (row and column
    // distance), but `cell` itself.
    template <class Visit>
    void forEachNear(int cell, Visit&& visit) const {
        const int radius = std::max(1, limits_.repeatGap);
        const int columns = main_.columns, rows = main_.rows;
        const int r = cell / columns, c = cell % columns;
        for (int y = std::max(0, r - radius); y <= std::min(rows - 1, r + radius); ++y) {
            for (int x = std::max(0, c - radius); x <= std::min(columns - 1, c + radius); ++x) {
                const int other = y * columns + x;
                if (other != cell) visit(other);
            }
        }
    }

    // True when `tile` stands within the spacing of `cell` in a cell before `limit` (other
    // than `except`).
    bool nearEarlier(int cell, int tile, int limit, int except) const {
        bool found = false;
        forEachNear(cell, [&](int other) {
            if (other < limit && other != except && assigned_[std::size_t(other)] == tile)
                found = true;
        });
        return found;
    }

    // Cells from `from` on within the spacing of `cell` that hold `tile` (other than `except`).
    int laterConflicts(int cell, int tile, int from, int except) const {
        int count = 0;
        forEachNear(cell, [&](int other) {
            if (other >= from && other != except && assigned_[std::size_t(other)] == tile) ++count;
        });
        return count;
    }

    // Makes `cell` hold no photo of an earlier cell within the spacing, keeping every cell
    // before it so. It takes another photo, or exchanges photos with another cell. Among the
    // ways out the one that adds the least cost wins, and one that moves a conflict onto a
    // later cell only when there is no other.
    bool keepApart(int cell) {
        const int a = assigned_[std::size_t(cell)];
        if (!nearEarlier(cell, a, cell, -1)) return true;
        constexpr double conflictCost = 1e9;
        const double here = assignedCost_[std::size_t(cell)];
        double best = std::numeric_limits<double>::infinity();
        int bestTile = -1, bestPartner = -1;
        const auto consider = [&](int b) {
            if (b == a || nearEarlier(cell, b, cell, -1)) return;
            const double cb = cost(cell, b);
            if (uses_[std::size_t(b)] < cap_) {
                const double delta = cb - here + useCost(uses_[std::size_t(b)]) -
                                     useCost(uses_[std::size_t(a)] - 1) +
                                     conflictCost * laterConflicts(cell, b, cell + 1, -1);
                if (delta < best) best = delta, bestTile = b, bestPartner = -1;
                return;
            }
            // A swap with another cell that holds `b` and may take `a`: no cell before this one
            // near it holds `a`. Both cells then agree with every cell before this one, as
            // every cell before this one already does.
            for (const int j : holders_[std::size_t(b)]) {
                if (j == cell || nearEarlier(j, a, cell, j)) continue;
                const double delta = cb + cost(j, a) - here - assignedCost_[std::size_t(j)] +
                                     conflictCost * (laterConflicts(cell, b, cell + 1, j) +
                                                     laterConflicts(j, a, cell + 1, cell));
                if (delta < best) best = delta, bestTile = b, bestPartner = j;
            }
        };
        for (const Arc& arc : arcs_[std::size_t(cell)]) consider(arc.tile);
        if (bestTile < 0) {
            for (int b = 0; b < tileCount_; ++b) consider(b);
        }
        if (bestTile < 0) return false;
        if (bestPartner < 0) {
            uses_[std::size_t(a)] -= 1;
            uses_[std::size_t(bestTile)] += 1;
            place(cell, bestTile, cost(cell, bestTile));
        } else {
            const double toPartner = cost(bestPartner, a);
            place(cell, bestTile, cost(cell, bestTile));
            place(bestPartner, a, toPartner);
        }
        return true;
    }

    const FineMain& main_;
    const std::vector<FineTile>& tiles_;
    FineLimits limits_;
    std::int64_t cells_;
    int tileCount_;
    int sink_;
    int cap_;
    std::vector<std::vector<Arc>> arcs_;
    std::vector<int> assigned_;
    std::vector<double> assignedCost_;
    std::vector<int> uses_;
    std::vector<std::vector<int>> holders_;
    std::vector<double> potential_;
    std::vector<double> distance_;
    std::vector<int> parent_;
    std::vector<unsigned> seen_;
    std::vector<unsigned> closed_;
    std::vector<int> popped_;
    unsigned stamp_ = 0;
};

}  // namespace

std::array<double, 3> FineMain::fieldAt(double x, double y) const {
    return bilinear(field.data(), fieldPerCell * columns, fieldPerCell * rows, x, y);
}

std::array<double, 3> FineTile::fieldAt(double x, double y) const {
    return bilinear(field.data(), FineMain::fieldPerCell, FineMain::fieldPerCell, x, y);
}

std::optional<FineMain> fineMain(const Image& mainThumbnail, int columns, int rows) {
    if (columns < 1 || rows < 1) return std::nullopt;
    FineMain m;
    m.columns = columns;
    m.rows = rows;
    m.field = MosaicEngine::colors(mainThumbnail, FineMain::fieldPerCell * columns,
                                   FineMain::fieldPerCell * rows);
    m.detail = MosaicEngine::colors(mainThumbnail, FineMain::detailPerCell * columns,
                                    FineMain::detailPerCell * rows);
    if (m.field.empty() || m.detail.empty()) return std::nullopt;
    return m;
}

std::vector<FineTile> fineTiles(const std::vector<Tile>& tiles) {
    std::vector<FineTile> out(tiles.size());
    const auto sample = [](const Tile& tile, auto& grid, int side) {
        const std::vector<RGB> samples = MosaicEngine::colors(tile.fallback, side, side);
        if (samples.size() == grid.size())
            std::copy(samples.begin(), samples.end(), grid.begin());
        else
            grid.fill(tile.color);
    };
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        sample(tiles[t], out[t].detail, FineMain::detailPerCell);
        sample(tiles[t], out[t].field, FineMain::fieldPerCell);
    }
    return out;
}

double fineCost(const FineMain& main, const FineTile& tile, int row, int column, double strength) {
    const Strengths st = strengths(strength);
    return costIn(cellView(main, row, column, st), tileView(tile, st), st);
}

std::optional<std::vector<int>> fineAssignment(const FineMain& main,
                                               const std::vector<FineTile>& tiles,
                                               const FineLimits& limits, unsigned threads,
                                               const std::stop_token& stop) {
    if (tiles.empty()) return std::nullopt;
    const std::int64_t cells = std::int64_t(main.columns) * main.rows;
    if (limits.maxUses > 0 && std::int64_t(tiles.size()) * limits.maxUses < cells)
        return std::nullopt;
    Assignment assignment(main, tiles, limits,
                          candidates(main, tiles, limits, std::max(1u, threads), stop));
    if (!assignment.run(stop)) return std::nullopt;
    return assignment.tiles();
}

Image fieldCorrected(const Image& picture, const FineTile& tile, const FineMain& main,
                     const Rect& cell, int canvasWidth, int canvasHeight, double strength) {
    if (picture.isNull() || canvasWidth < 1 || canvasHeight < 1) return Image();
    const Strengths st = strengths(std::clamp(strength >= 0 ? strength : 0.0, 0.0, 1.0));
    const int w = picture.width(), h = picture.height();
    std::vector<std::uint8_t> bytes;
    std::vector<Colour> bases;
    try {
        bytes.resize(std::size_t(w) * h * 4);
        bases.resize(std::size_t(w));
    } catch (const std::bad_alloc&) {
        noteOutOfMemory();
        return Image();
    }
    // The tone of the cell, from the same samples as the matching's comparison (at the cell's
    // place in the print).
    constexpr int k = FineMain::detailPerCell;
    CellView view;
    setField(view, st, [&](int a, int b) {
        return main.fieldAt((cell.x + (a + 0.5) / k * cell.width) / canvasWidth,
                            (cell.y + (b + 0.5) / k * cell.height) / canvasHeight);
    });
    const TileView own = tileView(tile, st);
    const Tone tone = toneOf(view.light, own.light, own.keptVariance, st);
    const double lift = tone.lift + tone.gain * (own.light.mean - view.light.mean);
    for (int y = 0; y < h; ++y) {
        // The picture is stretched over the cell: its pixel centres land at these places.
        const double v = (y + 0.5) / h;
        const double canvasV = (cell.y + v * cell.height) / canvasHeight;
        for (int x = 0; x < w; ++x) {
            // What the pixel becomes but for its own kept deviation: the tile's field, its
            // chroma moved toward the main image's, its lightness by the cell's tone.
            const double u = (x + 0.5) / w;
            const Colour t = main.fieldAt((cell.x + u * cell.width) / canvasWidth, canvasV);
            const Colour s = tile.fieldAt(u, v);
            const Colour ct = chroma(t), cs = chroma(s);
            const double light = lift + tone.gain * (luma(t) - luma(s));
            Colour& base = bases[std::size_t(x)];
            for (int c = 0; c < 3; ++c)
                base[c] = (1 - st.kept) * s[c] + st.colour * (ct[c] - cs[c]) + light;
        }
        const std::uint8_t* in = picture.row(y);
        std::uint8_t* out = bytes.data() + std::size_t(y) * w * 4;
        for (int x = 0; x < w; ++x, in += 4, out += 4) {
            const Colour& base = bases[std::size_t(x)];
            for (int c = 0; c < 3; ++c) out[c] = toByte(base[c] + st.kept * in[c]);
            out[3] = 255;
        }
    }
    return Image(w, h, PixelFormat::RGBA, std::move(bytes));
}

}  // namespace quorvel::detail

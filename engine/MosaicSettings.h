#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel {

/// The seven generation settings of a mosaic; compared field by field. A plain value; any
/// thread.
///
/// The accepted values of each setting are defined here once: the window offers them, a project
/// file may hold them and quorvel-cli accepts them. The model itself takes any value.
struct MosaicSettings {
    /// Whole numbers from `minimum` to `maximum`, all accepted; the window offers every `step`.
    struct Range {
        std::int64_t minimum;
        std::int64_t maximum;
        std::int64_t step;

        constexpr bool contains(std::int64_t value) const {
            return value >= minimum && value <= maximum;
        }
    };

    /// How photos are matched to cells and recoloured.
    enum class Matching : std::uint8_t {
        /// One mean colour and a 3 × 3 light pattern per cell, chosen cell by cell; each tile
        /// recoloured toward its cell's mean.
        standard,
        /// A finer grid of the main image per cell, compared after the recolouring, photos
        /// assigned to all cells at once, no copy beside itself, and each tile recoloured
        /// toward a smooth field of the main image across its cell. Takes longer.
        fine,
    };

    std::int64_t columns = 60;
    std::int64_t clarity = 80;   ///< recolouring strength in percent, 0 to 100
    std::int64_t inches = 18;    ///< long edge of the print in inches, printed at printDPI
    std::int64_t maxUses = 0;    ///< 0 means unlimited
    std::int64_t repeatGap = 0;  ///< 0 means no spacing
    bool faceCropping = true;
    Matching matching = Matching::standard;

    static constexpr Range columnsRange{30, 100, 10};
    static constexpr Range clarityRange{0, 100, 5};
    static constexpr std::array<std::int64_t, 4> inchesValues{8, 12, 18, 24};
    static constexpr std::array<std::int64_t, 6> maxUsesValues{0, 5, 10, 25, 50, 100};
    static constexpr Range repeatGapRange{0, 3, 1};
    static constexpr std::array<Matching, 2> matchingValues{Matching::standard, Matching::fine};

    /// The word that names a matching in a project file and on the command line.
    static constexpr std::string_view matchingName(Matching matching) {
        return matching == Matching::fine ? "fine" : "standard";
    }
    /// The matching named `name` (exactly as matchingName spells it); nothing for other words.
    static constexpr std::optional<Matching> matchingNamed(std::string_view name) {
        for (const Matching m : matchingValues) {
            if (matchingName(m) == name) return m;
        }
        return std::nullopt;
    }

    /// Pixels per inch of the print: the canvas of an `inches` print is inches × printDPI pixels
    /// on its long edge, and exports state this resolution.
    static constexpr int printDPI = 300;
    /// Long edge in pixels of the main image's thumbnail that the window shows and a project
    /// stores.
    static constexpr int mainThumbnailSize = 1200;

    /// The largest mosaic a project file holds, and so the largest one the program builds: its
    /// tiles, and its print's pixels on a side and in all.
    static constexpr std::int64_t maxTiles = 20'000;
    static constexpr int maxPrintSide = 40'000;
    static constexpr double maxPrintPixels = 100'000'000.0;
    /// The shortest print edge the program builds, in pixels: one row of tiles at the coarsest
    /// detail of the smallest print (80 pixels, about a quarter of an inch).
    static constexpr int minPrintEdge =
        int(inchesValues.front()) * printDPI / int(columnsRange.minimum);

    /// True when every field holds one of its accepted values.
    constexpr bool isValid() const {
        const auto listed = [](const auto& values, auto value) {
            return std::find(values.begin(), values.end(), value) != values.end();
        };
        return columnsRange.contains(columns) && clarityRange.contains(clarity) &&
               listed(inchesValues, inches) && listed(maxUsesValues, maxUses) &&
               repeatGapRange.contains(repeatGap) && listed(matchingValues, matching);
    }

    friend bool operator==(const MosaicSettings&, const MosaicSettings&) = default;
};

}  // namespace quorvel

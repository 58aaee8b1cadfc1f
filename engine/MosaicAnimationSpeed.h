#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

/// How fast the placement animation shows tiles. The raw value is photos per second, with 0
/// standing for the automatic rate. An immutable value; any thread.
enum class MosaicAnimationSpeed : int {
    one = 1,
    two = 2,
    five = 5,
    ten = 10,
    thirty = 30,
    automatic = 0,
};

/// The operations of MosaicAnimationSpeed. Stateless; any thread.
struct MosaicAnimationSpeeds {
    MosaicAnimationSpeeds() = delete;

    /// Every speed in menu order: one, two, five, ten, thirty, automatic.
    static const std::array<MosaicAnimationSpeed, 6>& allCases();

    /// The speed with raw value `raw` (0, 1, 2, 5, 10 or 30); none for any other value.
    static std::optional<MosaicAnimationSpeed> fromRaw(std::int64_t raw);

    /// The raw value (also the speed's identity).
    static int rawValue(MosaicAnimationSpeed speed) { return static_cast<int>(speed); }

    /// "1 photo / second", "2 photos / second", …, "Fast · automatic" (UTF-8, U+00B7).
    static std::string title(MosaicAnimationSpeed speed);

    /// Seconds between two animation steps: 1 ÷ raw value, or 1 ÷ 30 for automatic.
    static double placementInterval(MosaicAnimationSpeed speed);

    /// Placements started per step: 1 for the fixed rates, max(1, ⌈total ÷ 360⌉) for automatic,
    /// so that any mosaic plays in about 360 steps at most.
    static std::int64_t placementsPerFrame(MosaicAnimationSpeed speed, std::int64_t total);
};

}  // namespace quorvel

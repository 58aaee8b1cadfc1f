/*
 * Turns an animation speed into its title, the seconds between steps and the items started per
 * step; MosaicAnimationSchedule uses the last two to time its steps.
 */
#include "engine/MosaicAnimationSpeed.h"

namespace quorvel {

const std::array<MosaicAnimationSpeed, 6>& MosaicAnimationSpeeds::allCases() {
    static const std::array<MosaicAnimationSpeed, 6> cases = {
        MosaicAnimationSpeed::one, MosaicAnimationSpeed::two,    MosaicAnimationSpeed::five,
        MosaicAnimationSpeed::ten, MosaicAnimationSpeed::thirty, MosaicAnimationSpeed::automatic,
    };
    return cases;
}

std::optional<MosaicAnimationSpeed> MosaicAnimationSpeeds::fromRaw(std::int64_t raw) {
    for (MosaicAnimationSpeed speed : allCases()) {
        // The raw value widens to 64 bits here, so a huge `raw` matches nothing instead of
        // wrapping onto a valid speed.
        if (rawValue(speed) == raw) return speed;
    }
    return std::nullopt;
}

std::string MosaicAnimationSpeeds::title(MosaicAnimationSpeed speed) {
    switch (speed) {
        case MosaicAnimationSpeed::one:
            return "1 photo / second";
        case MosaicAnimationSpeed::automatic:
            return "Fast \xC2\xB7 automatic";  // U+00B7 MIDDLE DOT in UTF-8
        default:
            return std::to_string(rawValue(speed)) + " photos / second";
    }
}

double MosaicAnimationSpeeds::placementInterval(MosaicAnimationSpeed speed) {
    // Automatic has raw value 0 and must leave before the division, which would give an infinite
    // interval.
    if (speed == MosaicAnimationSpeed::automatic) return 1.0 / 30.0;
    return 1.0 / rawValue(speed);
}

std::int64_t MosaicAnimationSpeeds::placementsPerFrame(MosaicAnimationSpeed speed,
                                                       std::int64_t total) {
    // Fixed rates vary only the interval; automatic varies the count: a total of 1000 gives 2 + 1
    // = 3 per step.
    if (speed != MosaicAnimationSpeed::automatic || total <= 0) return 1;
    // Ceiling division without overflow near the top of the range.
    return total / 360 + (total % 360 != 0 ? 1 : 0);
}

}  // namespace quorvel

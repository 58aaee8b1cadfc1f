#pragma once

namespace quorvel {

/// An integer colour; the engine stores only values 0 to 255 in it.
struct RGB {
    int r = 0;
    int g = 0;
    int b = 0;

    /// Weighted squared distance 2·Δr² + 4·Δg² + 3·Δb²; symmetric, 0 only for equal colours.
    int distance(const RGB& to) const {
        const int dr = to.r - r, dg = to.g - g, db = to.b - b;
        return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
    }
    friend bool operator==(const RGB&, const RGB&) = default;
};

}  // namespace quorvel

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "engine/MosaicEngine.h"
#include "engine/OutOfMemory_p.h"

namespace quorvel {

namespace {

std::uint8_t clampedByte(double v) {
    v = std::round(v);       // halves away from zero
    if (!(v > 0)) return 0;  // also catches NaN
    if (v > 255) return 255;
    return std::uint8_t(v);
}

}  // namespace

Image MosaicEngine::corrected(const Image& image, const RGB& source, const RGB& target,
                              double strength) {
    if (image.isNull()) return Image();
    double s = strength >= 0 ? strength : 0;  // NaN counts as 0
    s = std::min(s, 1.0);
    const int w = image.width(), h = image.height();

    // The transform of each colour byte depends only on the byte and its channel, so one table
    // per channel gives every pixel the exact per-byte formula.
    const double f = 1 - 0.65 * s;
    const int src[3] = {source.r, source.g, source.b};
    const int tgt[3] = {target.r, target.g, target.b};
    std::array<std::array<std::uint8_t, 256>, 3> table;
    for (int ch = 0; ch < 3; ++ch) {
        const double offset = src[ch] + s * (tgt[ch] - src[ch]);
        for (int old = 0; old < 256; ++old)
            table[ch][old] = clampedByte(offset + f * (old - src[ch]));
    }

    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(std::size_t(w) * h * 4);
    } catch (const std::bad_alloc&) {
        detail::noteOutOfMemory();
        return Image();
    }
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = image.row(y);
        std::uint8_t* out = bytes.data() + std::size_t(y) * w * 4;
        for (int x = 0; x < w; ++x, in += 4, out += 4) {
            out[0] = table[0][in[0]];
            out[1] = table[1][in[1]];
            out[2] = table[2][in[2]];
            out[3] = 255;
        }
    }
    return Image(w, h, PixelFormat::RGBA, std::move(bytes));
}

}  // namespace quorvel

/*
 * Turns pictures into a few numbers that can be compared. A picture is averaged down to a small
 * grid of colours, and from such samples come one mean colour and a pattern of brightness around
 * that mean. The same file also shrinks whole pictures, keeping their proportions.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/Draw_p.h"
#include "engine/MosaicEngine.h"
#include "engine/OutOfMemory_p.h"

namespace quorvel {

std::vector<RGB> MosaicEngine::colors(const Image& image, int width, int height) {
    if (image.isNull() || width <= 0 || height <= 0) return {};
    try {
        // Area averaging: each sample is the mean colour of the part of the picture it covers,
        // with transparent parts counted as white.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
        if (!detail::resample(image, pixels.data(), static_cast<std::size_t>(width) * 4, width,
                              height, detail::Filter::area, detail::Output::overWhite)) {
            return {};
        }
        std::vector<RGB> out;
        out.reserve(static_cast<std::size_t>(width) * height);
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            out.push_back(RGB{pixels[i], pixels[i + 1], pixels[i + 2]});
        }
        return out;
    } catch (const std::bad_alloc&) {
        // An empty result alone would look like an unusable picture; the note lets analyse fail
        // the build instead of skipping the photo.
        detail::noteOutOfMemory();
        return {};
    }
}

RGB MosaicEngine::average(std::span<const RGB> samples) {
    if (samples.empty()) return RGB{};
    long long r = 0, g = 0, b = 0;
    for (const RGB& c : samples) {
        r += c.r;
        g += c.g;
        b += c.b;
    }
    const long long n = static_cast<long long>(samples.size());
    // Integer division drops the fraction: reds of 10, 11 and 11 sum to 32 and give 10.
    return RGB{static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
}

double MosaicEngine::luminance(const RGB& c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

std::array<double, 9> MosaicEngine::luminancePattern(std::span<const RGB, 9> samples) {
    // This mean comes from the truncated average colour, so the nine differences need not sum to
    // exactly zero.
    const double mean = luminance(average(samples));
    std::array<double, 9> out{};
    for (std::size_t k = 0; k < 9; ++k) out[k] = luminance(samples[k]) - mean;
    return out;
}

Image MosaicEngine::reduced(const Image& image, int maxSize) {
    if (image.isNull() || maxSize <= 0) return Image();
    const double w = image.width(), h = image.height();
    // 4000 × 3000 with maxSize 48 gives 0.012, hence 48 × 36; the cap at 1 prevents enlarging.
    const double scale = std::min(maxSize / std::max(w, h), 1.0);
    // A thin side could round to 0, as 5 × 0.048 does, so each is at least 1.
    const int nw = std::max(1, static_cast<int>(std::round(w * scale)));
    const int nh = std::max(1, static_cast<int>(std::round(h * scale)));
    // Always a new image, even at scale 1; transparency is kept.
    return detail::scaled(image, nw, nh);
}

}  // namespace quorvel

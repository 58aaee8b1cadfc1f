#include "preview/ImagePyramid_p.h"

#include <cmath>
#include <cstdint>

namespace quorvel {

namespace {

bool isLevelFormat(QImage::Format format) {
    return format == QImage::Format_RGBX8888 || format == QImage::Format_RGBA8888_Premultiplied;
}

// The share of a full pixel of the next level that output index i stands for, given the share
// of the last input index. Interior pixels stand for a full pixel.
struct Axis {
    int inputs;   // input length
    double last;  // share of the last input
    int outputs() const { return (inputs + 1) / 2; }
    double weight(int input) const { return input == inputs - 1 ? last : 1.0; }
    // Inputs 2i and 2i+1 are both full (the fast path).
    bool full(int output) const {
        return 2 * output + 1 < inputs - 1 || (2 * output + 1 == inputs - 1 && last == 1.0);
    }
};

}  // namespace

QImage ImagePyramid::halved(const QImage& level, double& lastColumn, double& lastRow) {
    const Axis ax{level.width(), lastColumn}, ay{level.height(), lastRow};
    QImage out(ax.outputs(), ay.outputs(), level.format());
    if (out.isNull()) return out;
    const bool opaque = level.format() == QImage::Format_RGBX8888;

    // Columns 0 … fastColumns − 1 average two full inputs with equal weights.
    int fastColumns = 0;
    while (fastColumns < ax.outputs() && ax.full(fastColumns)) ++fastColumns;

    for (int y = 0; y < ay.outputs(); ++y) {
        const int y0 = 2 * y, y1 = std::min(2 * y + 1, ay.inputs - 1);
        const std::uint8_t* r0 = level.constScanLine(y0);
        const std::uint8_t* r1 = level.constScanLine(y1);
        std::uint8_t* o = out.scanLine(y);
        if (ay.full(y)) {
            for (int x = 0; x < fastColumns; ++x) {
                const std::uint8_t* a = r0 + 8 * x;
                const std::uint8_t* b = r1 + 8 * x;
                for (int c = 0; c < 4; ++c) {
                    o[4 * x + c] = std::uint8_t((a[c] + a[c + 4] + b[c] + b[c + 4] + 2) >> 2);
                }
            }
        }
        // The partial last row and column: weights by the share each input stands for.
        const double wy0 = ay.weight(y0), wy1 = y1 != y0 ? ay.weight(y1) : 0.0;
        for (int x = ay.full(y) ? fastColumns : 0; x < ax.outputs(); ++x) {
            const int x0 = 2 * x, x1 = std::min(2 * x + 1, ax.inputs - 1);
            const double wx0 = ax.weight(x0), wx1 = x1 != x0 ? ax.weight(x1) : 0.0;
            const double total = (wx0 + wx1) * (wy0 + wy1);
            for (int c = 0; c < 4; ++c) {
                const double sum = (r0[4 * x0 + c] * wx0 + r0[4 * x1 + c] * wx1) * wy0 +
                                   (r1[4 * x0 + c] * wx0 + r1[4 * x1 + c] * wx1) * wy1;
                o[4 * x + c] = std::uint8_t(std::lround(sum / total));
            }
        }
        if (opaque) {
            for (int x = 0; x < ax.outputs(); ++x) o[4 * x + 3] = 255;
        }
    }
    auto share = [](const Axis& a) {
        const int n = a.inputs;
        return n % 2 == 1 ? a.last / 2 : (1.0 + a.last) / 2;
    };
    lastColumn = share(ax);
    lastRow = share(ay);
    return out;
}

std::vector<QImage> ImagePyramid::reductions(const QImage& picture,
                                             const std::atomic<bool>* cancelled) {
    std::vector<QImage> levels;
    if (picture.isNull()) return levels;
    QImage level = picture;
    if (!isLevelFormat(level.format())) {
        level =
            level.convertToFormat(level.hasAlphaChannel() ? QImage::Format_RGBA8888_Premultiplied
                                                          : QImage::Format_RGBX8888);
        if (level.isNull()) return levels;
    }
    double lastColumn = 1.0, lastRow = 1.0;
    while (level.width() > 1 || level.height() > 1) {
        if (cancelled && *cancelled) break;
        level = halved(level, lastColumn, lastRow);
        if (level.isNull()) break;
        levels.push_back(level);
    }
    return levels;
}

}  // namespace quorvel

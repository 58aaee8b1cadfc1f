#pragma once

#include <atomic>
#include <vector>

#include <QImage>

namespace quorvel {

/// Area-averaged reductions of one picture by powers of two, so that any strong reduction on
/// screen can be drawn from a level only slightly larger than the screen area it fills, where
/// smooth (bilinear) scaling is close to an area average.
///
/// Level 0 is the picture itself; level n + 1 averages 2 × 2 pixels of level n. A level pixel
/// always stands for the same 2ⁿ × 2ⁿ block of picture pixels, counted from the top-left corner;
/// where the picture's width or height is not a multiple of 2ⁿ, the last column or row stands for
/// the partial block that remains, averaged over the pixels it really has. So level n covers
/// (width ÷ 2ⁿ) × (height ÷ 2ⁿ) level pixels of the picture, its last column and row only in part.
struct ImagePyramid {
    ImagePyramid() = delete;

    /// Levels 1, 2, … of `picture` down to a 1 × 1 level. Any thread. The levels have the
    /// picture's format when it is RGBX8888 or RGBA8888 premultiplied, otherwise one of those two
    /// (premultiplied when the picture has alpha). Stops early and gives what it has when
    /// `cancelled` becomes true; gives nothing for a null picture.
    static std::vector<QImage> reductions(const QImage& picture,
                                          const std::atomic<bool>* cancelled = nullptr);

    /// The reduction of `level` by two in each direction. `lastColumn` and `lastRow` are the
    /// shares (0 to 1] of a full level pixel that the last column and row of `level` stand for.
    /// The last column and row of the result stand for the shares written back into them.
    /// `level` must be RGBX8888 or RGBA8888 premultiplied.
    static QImage halved(const QImage& level, double& lastColumn, double& lastRow);
};

}  // namespace quorvel

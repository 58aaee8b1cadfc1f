/*
 * Checks the colour arithmetic behind tile matching and the drawing code that feeds it: sampling a
 * picture into a grid of colours, reducing and scaling it, drawing into a raw canvas, and passing
 * pixels to and from libvips. Images hold four bytes per pixel with the colours premultiplied by
 * alpha, and much of the checking is about keeping that true. Sampling and canvas drawing lay
 * transparency over white, while reducing and scaling keep it.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Draw_p.h"
#include "engine/MosaicEngine.h"
#include "support/Pictures.h"

namespace quorvel {
namespace {

// Opaque image whose pixel (x, y) has the colour f(x, y).
template <typename F>
Image painted(int w, int h, F f) {
    // The casts keep only the low 8 bits, so f has to return channels from 0 to 255.
    return testing::makeImage(w, h, [&](int x, int y) {
        const RGB c = f(x, y);
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(c.r),
                                           static_cast<std::uint8_t>(c.g),
                                           static_cast<std::uint8_t>(c.b)};
    });
}

TEST(ColourMath, DistanceAverageAndPattern) {
    // The distance is a weighted sum of squared differences without a square root. The weights add
    // up to 9 here: 9 × 255 × 255 = 585225.
    EXPECT_EQ((RGB{0, 0, 0}.distance(RGB{255, 255, 255})), 585225);
    // Red differs by 3 and green by 2: 2 × 9 + 4 × 4 = 34. Swapping the colours must not change
    // the result.
    EXPECT_EQ((RGB{10, 20, 30}.distance(RGB{13, 18, 30})), 34);
    EXPECT_EQ((RGB{13, 18, 30}.distance(RGB{10, 20, 30})), 34);
    EXPECT_EQ((RGB{7, 7, 7}.distance(RGB{7, 7, 7})), 0);

    const std::vector<RGB> three{{0, 0, 0}, {1, 1, 1}, {1, 1, 1}};
    EXPECT_EQ(MosaicEngine::average(three), (RGB{0, 0, 0}));
    // Each channel is summed and divided without rounding up: 32 / 3 → 10, 3 / 3 = 1 and 764 / 3 →
    // 254.
    const std::vector<RGB> truncating{{10, 0, 255}, {11, 0, 255}, {11, 3, 254}};
    EXPECT_EQ(MosaicEngine::average(truncating), (RGB{10, 1, 254}));

    EXPECT_DOUBLE_EQ(MosaicEngine::luminance(RGB{255, 255, 255}), 255.0);
    // Red weighs 0.2126, and the three weights add up to 1, which is why white gives 255 above.
    EXPECT_DOUBLE_EQ(MosaicEngine::luminance(RGB{100, 0, 0}), 21.26);

    std::array<RGB, 9> equal;
    equal.fill(RGB{40, 80, 120});
    for (double p : MosaicEngine::luminancePattern(equal)) EXPECT_NEAR(p, 0.0, 1e-9);

    std::array<RGB, 9> oneWhite{};
    oneWhite[4] = RGB{255, 255, 255};
    // One white among nine gives 255 / 9 = 28.33, cut to 28.
    EXPECT_EQ(MosaicEngine::average(oneWhite), (RGB{28, 28, 28}));
    const auto pattern = MosaicEngine::luminancePattern(oneWhite);
    // The pattern is each luminance minus that of the truncated average, so 255 − 28 = 227 and 0 −
    // 28 = −28. Subtracting the exact mean would give 226.67 and fail.
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(pattern[k], k == 4 ? 227.0 : -28.0, 1e-9) << k;
}

TEST(Colors, SamplesOverWhiteRowMajor) {
    // Fully transparent: every sample white.
    for (const RGB& c : MosaicEngine::colors(testing::solidImage(10, 7, 0, 0, 0, 0), 3, 3)) {
        EXPECT_EQ(c, (RGB{255, 255, 255}));
    }
    // Half-transparent red over white.
    for (const RGB& c : MosaicEngine::colors(testing::solidImage(6, 6, 255, 0, 0, 128), 2, 2)) {
        EXPECT_EQ(c.r, 255);
        // Red at alpha 128 adds no green, and white shows through with 255 − 128 = 127.
        EXPECT_NEAR(c.g, 127, 1);
        EXPECT_NEAR(c.b, 127, 1);
    }
    // One pixel wide into three columns: three equal samples per row.
    const Image column = painted(1, 3, [](int, int y) { return RGB{y * 100, 50, 200 - y * 50}; });
    // The grid is wider than the picture, so neighbouring samples have to share the one column.
    const std::vector<RGB> wide = MosaicEngine::colors(column, 3, 3);
    ASSERT_EQ(wide.size(), 9u);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(wide[y * 3], wide[y * 3 + 1]);
        EXPECT_EQ(wide[y * 3], wide[y * 3 + 2]);
        EXPECT_EQ(wide[y * 3], (RGB{y * 100, 50, 200 - y * 50}));
    }
    // Row-major from the top-left: each sample is the mean of its own third of the picture.
    const Image quads = painted(9, 9, [](int x, int y) {
        // Integer division makes flat 3 × 3 blocks with values 0, 100 and 200. Each block fills
        // one grid cell, so any colour leaking from a neighbour breaks the exact comparison.
        return RGB{x / 3 * 100, y / 3 * 100, 0};
    });
    const std::vector<RGB> grid = MosaicEngine::colors(quads, 3, 3);
    ASSERT_EQ(grid.size(), 9u);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) EXPECT_EQ(grid[y * 3 + x], (RGB{x * 100, y * 100, 0}));
    }
    // A fine checkerboard averages to its mean grey.
    const Image checks = painted(64, 64, [](int x, int y) {
        // The exact mean is 127.5. Since 64 does not divide by 3, cells also cut through pixels,
        // hence the tolerance of 2.
        const int v = (x + y) % 2 ? 255 : 0;
        return RGB{v, v, v};
    });
    for (const RGB& c : MosaicEngine::colors(checks, 3, 3)) EXPECT_NEAR(c.r, 128, 2);
    // Nothing for a null image or an empty grid.
    EXPECT_TRUE(MosaicEngine::colors(Image(), 3, 3).empty());
    EXPECT_TRUE(MosaicEngine::colors(testing::solidImage(4, 4, 1, 2, 3), 0, 3).empty());
}

TEST(Reduced, SizesAndTransparency) {
    struct Case {
        int w, h, max, ew, eh;
    };
    // The longer side shrinks to max and the other follows, rounded to the nearest: 240 × 64 / 360
    // = 42.67 → 43, and 3 × 2 / 5 = 1.2 → 1. No side falls below 1, as in 1000 × 1, and a smaller
    // picture is not enlarged.
    for (const Case& c : std::vector<Case>{{360, 240, 64, 64, 43},
                                           {30, 20, 64, 30, 20},
                                           {1, 1000, 64, 1, 64},
                                           {1000, 1, 64, 64, 1},
                                           {100, 100, 100, 100, 100},
                                           {5, 3, 2, 2, 1}}) {
        const Image r = MosaicEngine::reduced(testing::solidImage(c.w, c.h, 10, 20, 30), c.max);
        ASSERT_FALSE(r.isNull()) << c.w << "x" << c.h;
        EXPECT_EQ(r.width(), c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(r.height(), c.eh) << c.w << "x" << c.h;
    }
    // Always a new image, even at scale 1.
    const Image same = testing::solidImage(30, 20, 10, 20, 30);
    const Image copy = MosaicEngine::reduced(same, 64);
    EXPECT_NE(copy.data(), same.data());
    EXPECT_TRUE(copy.samePixels(same));
    // Transparency is kept, not laid over white.
    const Image clear = MosaicEngine::reduced(testing::solidImage(200, 100, 255, 0, 0, 0), 50);
    ASSERT_FALSE(clear.isNull());
    // Offset 3 is the alpha byte of column 20. The red byte is 0 too, because colour premultiplied
    // by zero alpha vanishes.
    EXPECT_EQ(clear.row(10)[20 * 4 + 3], 0);
    EXPECT_EQ(clear.row(10)[20 * 4 + 0], 0);
    EXPECT_TRUE(MosaicEngine::reduced(Image(), 64).isNull());
}

TEST(Draw, ScaledKeepsColoursAndPremultiplication) {
    // Resampling a flat colour gives the same colour; no ringing, premultiplied stays valid.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{7, 5}, {48, 48}, {150, 90}, {1, 1}}) {
        // The fixture takes straight colours and stores them premultiplied: 200 × 128 / 255 is
        // about 100, which is why the checks below expect 100, 50 and 25.
        const Image s = detail::scaled(testing::solidImage(48, 48, 200, 100, 50, 128), w, h);
        ASSERT_FALSE(s.isNull());
        ASSERT_EQ(s.width(), w);
        ASSERT_EQ(s.height(), h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = s.row(y) + 4 * x;
                EXPECT_NEAR(p[0], 100, 1);
                EXPECT_NEAR(p[1], 50, 1);
                EXPECT_NEAR(p[2], 25, 1);
                EXPECT_EQ(p[3], 128);
            }
        }
    }
    // Over white, transparency disappears.
    const Image white = detail::drawOverWhite(testing::solidImage(10, 10, 0, 0, 0, 0), 20, 5);
    ASSERT_FALSE(white.isNull());
    EXPECT_EQ(white.row(2)[4 * 7], 255);
    EXPECT_EQ(white.row(2)[4 * 7 + 3], 255);
    // A sharp edge survives a mild reduction with no colour outside the input range.
    const Image edge = painted(100, 10, [](int x, int) {
        return x < 50 ? RGB{0, 0, 0} : RGB{255, 255, 255};
    });
    const Image half = detail::scaled(edge, 50, 5);
    // The edge lands at column 25 of 50. Columns 5 and 45 are far enough from it to keep pure
    // black and white.
    EXPECT_EQ(half.row(2)[4 * 5], 0);
    EXPECT_EQ(half.row(2)[4 * 45], 255);
}

TEST(Draw, IntoCanvasReplacesTheRectangleOnly) {
    const int W = 10, H = 8;
    // The filler 7 occurs in neither picture, so a byte that still holds it was not drawn over.
    std::vector<std::uint8_t> canvas(W * H * 4, 7);
    const Image blue = testing::solidImage(4, 4, 0, 0, 255);
    // Equal size: a straight copy.
    detail::drawInto(canvas.data(), W, H, W * 4, blue, 1, 2, 4, 4);
    // Enlarged and partly outside: only the visible part changes.
    const Image green = testing::solidImage(3, 3, 0, 255, 0);
    // The square would reach column 13 and row 11 of a 10 × 8 canvas. Without clipping, the
    // drawing would write past the end of the buffer.
    detail::drawInto(canvas.data(), W, H, W * 4, green, 7, 5, 6, 6);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const std::uint8_t* p = &canvas[(y * W + x) * 4];
            if (x >= 1 && x < 5 && y >= 2 && y < 6) {
                EXPECT_EQ(p[0], 0);
                EXPECT_EQ(p[2], 255);
            } else if (x >= 7 && y >= 5) {
                EXPECT_EQ(p[0], 0);
                EXPECT_EQ(p[1], 255);
            } else {
                EXPECT_EQ(p[0], 7) << x << "," << y;
            }
        }
    }
    // Transparent pictures are laid over white; the canvas' fourth byte is not relied upon.
    detail::drawInto(canvas.data(), W, H, W * 4, testing::solidImage(2, 2, 0, 0, 0, 0), 0, 0, 1, 1);
    EXPECT_EQ(canvas[0], 255);
}

TEST(Draw, VipsRoundTripSharesAndConverts) {
    const Image src =
        testing::solidImage(5, 4, 255, 128, 0, 255).cropped(1, 1, 3, 2);  // padded rows
    // The crop is 3 pixels wide inside rows of 5, so the conversion has to follow the row stride
    // instead of assuming packed pixels.
    vips::VImage v = detail::toVips(src);
    ASSERT_EQ(v.width(), 3);
    ASSERT_EQ(v.height(), 2);
    ASSERT_EQ(v.bands(), 4);
    const Image back = detail::fromVips(v, true);
    EXPECT_TRUE(back.samePixels(testing::solidImage(3, 2, 255, 128, 0)));
    // Straight alpha from libvips is premultiplied on the way in; grey becomes sRGB.
    vips::VImage straight = vips::VImage::black(2, 2, vips::VImage::option()->set("bands", 4)) +
                            std::vector<double>{200, 100, 50, 128};
    // Adding constants in libvips yields floating-point pixels, so they are cast back to bytes
    // first. Red then becomes 200 × 128 / 255, about 100.
    const Image pre = detail::fromVips(straight.cast(VIPS_FORMAT_UCHAR));
    ASSERT_FALSE(pre.isNull());
    EXPECT_NEAR(pre.data()[0], 100, 1);
    EXPECT_EQ(pre.data()[3], 128);
    // The copy changes only the header, marking the single band as grey so that the conversion
    // knows how to read it.
    vips::VImage grey =
        (vips::VImage::black(2, 2) + 90)
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    // One band expands to three equal colours, and the missing alpha is filled in as opaque.
    const Image g = detail::fromVips(grey);
    ASSERT_FALSE(g.isNull());
    EXPECT_EQ(g.data()[0], 90);
    EXPECT_EQ(g.data()[2], 90);
    EXPECT_EQ(g.data()[3], 255);
}

}  // namespace
}  // namespace quorvel

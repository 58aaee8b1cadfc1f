/*
 * Checks how a tile record cuts its piece out of a picture and when it counts as low resolution.
 * Rectangles have their origin at the bottom left while image rows run from the top, so the
 * picture stores row and column numbers in its pixels to reveal a flipped or shifted cut. The last
 * test covers the conversion between the two systems on its own.
 */
#include <gtest/gtest.h>

#include "engine/MosaicTileRecord.h"
#include "support/Pictures.h"

using namespace quorvel;

namespace {
// A 600 × 400 image whose every pixel stores its own row number in the red byte (mod 256) and
// its column in the green byte.
Image numberedImage(int width, int height) {
    return quorvel::testing::painted(width, height, PixelFormat::RGBX, [](int x, int y) {
        return quorvel::testing::Bytes{std::uint8_t(y % 256), std::uint8_t(x % 256), 0, 255};
    });
}
}  // namespace

TEST(MosaicTileRecord, LowResolutionThreshold) {
    MosaicTileRecord record;
    // The limit itself still passes; only values below it are low.
    record.effectiveDPI = 150.0;
    EXPECT_FALSE(record.isLowResolution());
    record.effectiveDPI = 149.99;
    EXPECT_TRUE(record.isLowResolution());
    // Zero is also the resolution worked out for a photo of unknown size, so such a tile counts as
    // low.
    record.effectiveDPI = 0;
    EXPECT_TRUE(record.isLowResolution());
}

TEST(MosaicTileRecord, AdjustedTileCutsFromTheBottomLeft) {
    const Image image = numberedImage(600, 400);
    struct Case {
        Rect rect;
        int width, height, firstRow, firstColumn;
    };
    // The first row is image height − y − rectangle height, such as 400 − 0 − 50 = 350. In the
    // third case columns 10.5 to 30.5 widen to 10 to 31, which is 21, and rows 389.75 to 399.75
    // widen to 389 to 400, which is 11.
    const Case cases[] = {
        {{0, 0, 100, 50}, 100, 50, 350, 0},            // bottom-left cell: pixel rows 350 to 399
        {{500, 350, 100, 50}, 100, 50, 0, 500 % 256},  // top-right cell
        {{10.5, 0.25, 20, 10}, 21, 11, 389, 10},       // widened to whole pixels
        {{590, 390, 20, 20}, 10, 10, 0, 590 % 256},    // intersected with the image
    };
    for (const Case& c : cases) {
        MosaicTileRecord record;
        record.rect = c.rect;
        const Image tile = record.adjustedTile(image);
        ASSERT_FALSE(tile.isNull());
        EXPECT_EQ(tile.width(), c.width);
        EXPECT_EQ(tile.height(), c.height);
        EXPECT_EQ(tile.row(0)[0], c.firstRow % 256);
        EXPECT_EQ(tile.row(0)[1], c.firstColumn);
        EXPECT_EQ(tile.row(tile.height() - 1)[0], (c.firstRow + c.height - 1) % 256);
    }
}

TEST(MosaicTileRecord, AdjustedTileOutsideOrEmptyIsNull) {
    const Image image = numberedImage(60, 40);
    // The first two rectangles only touch the right and top edges, which leaves no shared pixel.
    for (const Rect& rect :
         {Rect{60, 0, 10, 10}, Rect{0, 40, 10, 10}, Rect{0, 0, 0, 10}, Rect{-20, 0, 10, 10}}) {
        MosaicTileRecord record;
        record.rect = rect;
        EXPECT_TRUE(record.adjustedTile(image).isNull());
    }
    MosaicTileRecord record;
    record.rect = {0, 0, 10, 10};
    EXPECT_TRUE(record.adjustedTile(Image()).isNull());
}

TEST(Geometry, BottomLeftAndTopLeftRectangles) {
    struct Case {
        Rect bottomLeft;
        double height;
        Rect topLeft;
    };
    const Case cases[] = {
        {{0, 0, 100, 50}, 400, {0, 350, 100, 50}},    // the bottom rows of a 400-row picture
        {{20, 350, 100, 50}, 400, {20, 0, 100, 50}},  // the top rows
        {{1200, 1200, 80, 80}, 2400, {1200, 1120, 80, 80}},
        {{0.25, 0, 0.5, 0.25}, 1, {0.25, 0.75, 0.5, 0.25}},  // a unit rectangle
    };
    // Both directions use height − y − rectangle height, so each undoes the other: 2400 − 1200 −
    // 80 = 1120 and back.
    for (const Case& c : cases) {
        EXPECT_EQ(toTopLeft(c.bottomLeft, c.height), c.topLeft);
        EXPECT_EQ(toBottomLeft(c.topLeft, c.height), c.bottomLeft);
    }
}

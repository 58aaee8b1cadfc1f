#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/MosaicAnimationSpeed.h"
#include "engine/MosaicPreview.h"
#include "support/Pictures.h"

using namespace quorvel;

namespace {

using quorvel::testing::solidImage;

Placement placement(const Image& image, Rect rect, Size canvas) {
    Placement p;
    p.image = image;
    p.rect = rect;
    p.canvasSize = canvas;
    p.number = 1;
    p.total = 1;
    return p;
}

// Bytes R, G, B, A of pixel (x, y) from the top-left.
std::array<int, 4> pixel(const Image& image, int x, int y) {
    const std::uint8_t* p = image.row(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

using RGBA = std::array<int, 4>;
const RGBA clear = {0, 0, 0, 0};

}  // namespace

TEST(MosaicPreview, Geometry) {
    struct Case {
        Size canvas;
        int maxSize, width, height;
        double scaleX, scaleY;
    };
    // The scale is the smaller of 1 and maxSize over the longer side, and each pixel side is then
    // rounded on its own. For 3602 × 5400 it is 1200 / 5400, which makes the width 800.4, so 800;
    // scaleX is therefore 800 / 3602, slightly different from scaleY.
    const Case cases[] = {
        {{7200, 5400}, 1200, 1200, 900, 1.0 / 6, 1.0 / 6},
        {{3602, 5400}, 1200, 800, 1200, 800.0 / 3602, 1200.0 / 5400},
        {{800, 600}, 1200, 800, 600, 1, 1},
        {{1200, 1}, 1200, 1200, 1, 1, 1},
        {{24000, 10}, 1200, 1200, 1, 0.05, 0.1},  // never thinner than one pixel
        {{0.4, 0.4}, 1200, 1, 1, 2.5, 2.5},
        {{1001, 3}, 100, 100, 1, 100.0 / 1001, 1.0 / 3},  // 0.2997… rounds to 0, kept at 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.canvas.width << " x " << c.canvas.height);
        auto preview = MosaicPreview::create(c.canvas, c.maxSize);
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->pixelWidth(), c.width);
        EXPECT_EQ(preview->pixelHeight(), c.height);
        EXPECT_DOUBLE_EQ(preview->scaleX(), c.scaleX);
        EXPECT_DOUBLE_EQ(preview->scaleY(), c.scaleY);
        const Image picture = preview->snapshot();
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.format(), PixelFormat::RGBA);
        EXPECT_EQ(pixel(picture, 0, 0), clear);
    }
    // A side that is zero, negative or NaN gives no preview. NaN compares false with everything,
    // so a test for `<= 0` alone would not catch it.
    EXPECT_FALSE(MosaicPreview::create({0, 100}));
    EXPECT_FALSE(MosaicPreview::create({100, -1}));
    EXPECT_FALSE(MosaicPreview::create({std::nan(""), 100}));
    EXPECT_FALSE(MosaicPreview::create({40000, 100}, 40000));  // no bitmap of that size
}

TEST(MosaicPreview, CellsAreMappedFromTheBottomLeftEdgeByEdge) {
    // 7200 × 5400 at 1/6: the cell (100, 0, 100, 100) covers columns round(16.67) = 17 to
    // round(33.33) = 33 and the bottom rows 900 − 17 … 899; its left neighbour ends at 17.
    auto preview = MosaicPreview::create({7200, 5400});
    ASSERT_TRUE(preview);
    preview->add(placement(solidImage(64, 64, 200, 10, 20, 255, PixelFormat::RGBX),
                           {100, 0, 100, 100}, {7200, 5400}));
    // Drawn second, so if its right edge were rounded differently from the first tile's left edge,
    // it would overwrite column 17 or leave a gap at column 16.
    preview->add(placement(solidImage(8, 8, 0, 0, 255), {0, 0, 100, 100}, {7200, 5400}));
    const Image picture = preview->snapshot();
    EXPECT_EQ(pixel(picture, 17, 899), (RGBA{200, 10, 20, 255}));
    EXPECT_EQ(pixel(picture, 32, 883), (RGBA{200, 10, 20, 255}));  // tile edges are not faded
    EXPECT_EQ(pixel(picture, 33, 899), clear);
    EXPECT_EQ(pixel(picture, 20, 882), clear);
    EXPECT_EQ(pixel(picture, 16, 899), (RGBA{0, 0, 255, 255}));
    EXPECT_EQ(pixel(picture, 0, 883), (RGBA{0, 0, 255, 255}));
}

TEST(MosaicPreview, FadesReplaceTheirCell) {
    const Size canvas{300, 200};
    auto preview = MosaicPreview::create(canvas);
    ASSERT_TRUE(preview);
    // At scale 1 on the 200-high canvas this cell covers pixel rows 0 to 99, so (50, 50) is its
    // middle and (150, 50) lies outside it.
    const Rect topLeft{0, 100, 100, 100};
    preview->add(placement(solidImage(4, 4, 0, 0, 255), topLeft, canvas));
    EXPECT_FALSE(preview->updateFades(0));  // no fades: nothing drawn
    EXPECT_EQ(pixel(preview->snapshot(), 50, 50), (RGBA{0, 0, 255, 255}));

    // The fade starts at 10.0 on the time scale of updateFades. Beginning it leaves the old blue
    // pixels in place until the next update.
    preview->beginFade(placement(solidImage(4, 4, 0, 255, 0), topLeft, canvas), 10.0);
    EXPECT_TRUE(preview->hasActiveFades());
    EXPECT_EQ(pixel(preview->snapshot(), 50, 50), (RGBA{0, 0, 255, 255}));  // nothing drawn yet

    // Waiting (start 0.2 s ahead): drawn at opacity 0, which clears the cell.
    EXPECT_TRUE(preview->updateFades(9.8));
    EXPECT_EQ(pixel(preview->snapshot(), 50, 50), clear);
    EXPECT_EQ(pixel(preview->snapshot(), 150, 50), clear);

    // Half-way: the tile at half opacity over transparency, not over the blue it replaced.
    EXPECT_TRUE(preview->updateFades(10.225));
    const RGBA half = pixel(preview->snapshot(), 50, 50);
    // Zero blue shows that the old tile is gone. Green equals alpha because colours are
    // premultiplied: 0.5 × 255 = 127.5 for both, hence the tolerance of 1.
    EXPECT_EQ(half[0], 0);
    EXPECT_EQ(half[2], 0);
    EXPECT_NEAR(half[1], 128, 1);
    EXPECT_NEAR(half[3], 128, 1);
    EXPECT_TRUE(preview->hasActiveFades());

    // Pausing for 5 s keeps the fade where it was.
    preview->delayFades(5);
    // The delay moves the start from 10 to 15, so 15.225 is again 0.225 s into the fade.
    EXPECT_TRUE(preview->updateFades(15.225));
    EXPECT_NEAR(pixel(preview->snapshot(), 50, 50)[3], 128, 1);
    EXPECT_TRUE(preview->hasActiveFades());

    // Long finished: drawn once at full opacity and removed.
    EXPECT_TRUE(preview->updateFades(100));
    EXPECT_FALSE(preview->hasActiveFades());
    const Image done = preview->snapshot();
    EXPECT_EQ(pixel(done, 50, 50), (RGBA{0, 255, 0, 255}));
    EXPECT_FALSE(preview->updateFades(200));

    // Snapshots are copies.
    preview->add(placement(solidImage(4, 4, 255, 0, 0), topLeft, canvas));
    EXPECT_EQ(pixel(done, 50, 50), (RGBA{0, 255, 0, 255}));
    EXPECT_EQ(pixel(preview->snapshot(), 50, 50), (RGBA{255, 0, 0, 255}));
}

TEST(MosaicPreview, AFadedPhotoEndsAsAnAddedOne) {
    // A photo with detail, stretched from 64 pixels to cells of 33 and 17: the fade's frames
    // copy a stretch made once, and its last frame has the pixels of the tile drawn at once
    // (to the rounding of the filter's positions, which follow the cell's place).
    const Size canvas{7200, 5400};
    std::vector<std::uint8_t> bytes(64 * 64 * 4);
    for (int i = 0; i < 64 * 64; ++i) {
        bytes[4 * i] = std::uint8_t(i * 7);
        bytes[4 * i + 1] = std::uint8_t(i / 64 * 4);
        bytes[4 * i + 2] = std::uint8_t(i % 64 * 4);
        bytes[4 * i + 3] = 255;
    }
    const Image photo(64, 64, PixelFormat::RGBX, std::move(bytes));
    auto added = MosaicPreview::create(canvas);
    auto faded = MosaicPreview::create(canvas);
    ASSERT_TRUE(added && faded);
    for (const Rect cell : {Rect{100, 0, 200, 100}, Rect{300, 5000, 100, 400}}) {
        added->add(placement(photo, cell, canvas));
        faded->beginFade(placement(photo, cell, canvas), 0);
    }
    faded->updateFades(0.2);
    faded->updateFades(1);
    const Image a = added->snapshot(), b = faded->snapshot();
    ASSERT_FALSE(a.isNull() || b.isNull());
    int drawn = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const RGBA p = pixel(a, x, y), q = pixel(b, x, y);
            drawn += p[3] != 0;
            for (int c = 0; c < 4; ++c) ASSERT_LE(std::abs(p[c] - q[c]), 1) << x << ", " << y;
        }
    }
    EXPECT_EQ(drawn, 17 * 33 + 17 * 67);
}

TEST(MosaicPreview, SnapshotsHeldAreNeverWrittenAgain) {
    // Snapshot buffers are reused, but only once no snapshot holds them.
    const Size canvas{300, 200};
    auto preview = MosaicPreview::create(canvas);
    ASSERT_TRUE(preview);
    std::vector<Image> held;
    for (int i = 0; i < 6; ++i) {
        preview->add(placement(solidImage(4, 4, i * 40, 0, 0), {0, 0, 300, 200}, canvas));
        held.push_back(preview->snapshot());
        (void)preview->snapshot();  // dropped at once: its buffer is free again
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(pixel(held[std::size_t(i)], 10, 10)[0], i * 40) << i;
}

TEST(MosaicPreview, FadesEndInTheOrderTheyBegan) {
    const Size canvas{300, 200};
    auto preview = MosaicPreview::create(canvas);
    preview->beginFade(placement(solidImage(2, 2, 255, 0, 0), {0, 0, 100, 100}, canvas), 0.0);
    preview->beginFade(placement(solidImage(2, 2, 0, 255, 0), {100, 0, 100, 100}, canvas), 0.3);
    // At 0.45 the first fade has run its full 0.45 s and the second only 0.15 s, a third of the
    // way: its opacity is 3/9 − 2/27 = 0.259, an alpha of about 66.
    EXPECT_TRUE(preview->updateFades(0.45));  // the first is done, the second runs
    EXPECT_TRUE(preview->hasActiveFades());
    const Image picture = preview->snapshot();
    EXPECT_EQ(pixel(picture, 50, 150), (RGBA{255, 0, 0, 255}));
    EXPECT_NEAR(pixel(picture, 150, 150)[3], 255 * MosaicPreview::fadeOpacity(0.15), 1);
    EXPECT_TRUE(preview->updateFades(0.75));
    EXPECT_FALSE(preview->hasActiveFades());
}

TEST(MosaicPreview, SmoothStepOpacity) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With t = elapsed / 0.45 held to 0 … 1, the opacity is t²(3 − 2t): 0.1 s gives t = 0.222 and
    // 0.0494 × 2.556 = 0.1262. Times before the start and NaN give 0. The values are rounded to
    // four places, hence the tolerance below.
    const std::pair<double, double> cases[] = {
        {0, 0}, {0.1, 0.1262}, {0.225, 0.5}, {0.3, 0.7407}, {0.45, 1}, {3, 1}, {-1, 0}, {nan, 0},
    };
    for (auto [elapsed, opacity] : cases) {
        EXPECT_NEAR(MosaicPreview::fadeOpacity(elapsed), opacity, 5e-4) << elapsed;
    }
    EXPECT_EQ(MosaicPreview::fadeDuration, 0.45);
}

TEST(MosaicAnimationSpeed, Table) {
    struct Row {
        MosaicAnimationSpeed speed;
        int raw;
        const char* title;
        double interval;
    };
    const Row rows[] = {
        {MosaicAnimationSpeed::one, 1, "1 photo / second", 1.0},
        {MosaicAnimationSpeed::two, 2, "2 photos / second", 0.5},
        {MosaicAnimationSpeed::five, 5, "5 photos / second", 0.2},
        {MosaicAnimationSpeed::ten, 10, "10 photos / second", 0.1},
        {MosaicAnimationSpeed::thirty, 30, "30 photos / second", 1.0 / 30},
        {MosaicAnimationSpeed::automatic, 0, "Fast \xC2\xB7 automatic", 1.0 / 30},
    };
    const auto& all = MosaicAnimationSpeeds::allCases();
    // Stops the test on a size mismatch, since the loop indexes `rows` by position; the rows must
    // also stand in the order of allCases.
    ASSERT_EQ(all.size(), std::size(rows));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(all[i], row.speed);
        EXPECT_EQ(MosaicAnimationSpeeds::rawValue(row.speed), row.raw);
        EXPECT_EQ(MosaicAnimationSpeeds::fromRaw(row.raw), row.speed);
        EXPECT_EQ(MosaicAnimationSpeeds::title(row.speed), row.title);
        EXPECT_DOUBLE_EQ(MosaicAnimationSpeeds::placementInterval(row.speed), row.interval);
        // Fixed speeds place one photo per frame even for a large total; the automatic speed grows
        // with it.
        if (row.speed != MosaicAnimationSpeed::automatic) {
            EXPECT_EQ(MosaicAnimationSpeeds::placementsPerFrame(row.speed, 100'000), 1);
        }
    }
    for (int raw : {3, -1, 4, 31, 60}) EXPECT_FALSE(MosaicAnimationSpeeds::fromRaw(raw)) << raw;

    const auto automatic = MosaicAnimationSpeed::automatic;
    // Automatic divides the total by 360 and rounds up, with at least 1: 361 gives 2, and 20'000
    // gives 55.6, so 56. At 1/30 s per frame, 360 frames last 12 s.
    const std::pair<std::int64_t, std::int64_t> frames[] = {
        {0, 1}, {1, 1}, {360, 1}, {361, 2}, {720, 2}, {721, 3}, {20'000, 56}, {-5, 1}};
    for (auto [total, perFrame] : frames) {
        EXPECT_EQ(MosaicAnimationSpeeds::placementsPerFrame(automatic, total), perFrame) << total;
    }
}

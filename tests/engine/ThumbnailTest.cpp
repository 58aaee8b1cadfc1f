#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <vips/vips8>

#include "RawFixture.h"
#include "engine/Draw_p.h"
#include "engine/MosaicCrop.h"
#include "engine/MosaicEngine.h"
#include "support/Pictures.h"
#include "support/TempFolder.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::bmpBytes;
using testing::readBytes;
using testing::TempFolder;
using testing::writeBytes;
using vips::VImage;

// Straight RGB of the pixel (x, y) of a premultiplied image, as laid over black.
RGB at(const Image& image, int x, int y) {
    // A pixel takes four bytes with alpha last, so pixel 5 starts at byte 20 of its row. Nothing
    // is checked here: x and y must lie inside the image.
    const std::uint8_t* p = image.row(y) + 4 * x;
    return RGB{p[0], p[1], p[2]};
}

// Mean absolute difference of two images of equal size, per component.
double difference(const Image& a, const Image& b) {
    // Alpha counts as a component, hence the 4 in the loop and in the divisor. The bounds come
    // from `a` alone, so `b` must be at least as large, and an empty `a` would divide by zero.
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width() * 4; ++x) sum += std::abs(a.row(y)[x] - b.row(y)[x]);
    }
    return sum / (a.width() * a.height() * 4.0);
}

TEST(Thumbnail, EveryOrientationComesOutUpright) {
    const fs::path dir = fs::path(QUORVEL_TESTDATA) / "exif-orientation";
    for (const char* kind : {"Landscape", "Portrait"}) {
        // EXIF orientation 1 means that the picture is stored upright, so this file gives the
        // reference for the other ones.
        const Image upright = MosaicEngine::thumbnail(dir / (std::string(kind) + "_1.jpg"), 48);
        ASSERT_FALSE(upright.isNull()) << kind;
        EXPECT_EQ(std::max(upright.width(), upright.height()), 48);
        EXPECT_EQ(upright.width() > upright.height(), std::string(kind) == "Landscape");
        // 0 lies outside the EXIF range of 1 to 8 and has to come out like 1. At o = 1 the
        // reference file is decoded a second time.
        for (int o = 0; o <= 8; ++o) {
            const std::string name = std::string(kind) + "_" + std::to_string(o) + ".jpg";
            const Image t = MosaicEngine::thumbnail(dir / name, 48);
            ASSERT_FALSE(t.isNull()) << name;
            // These have to be fatal checks, since difference() walks both images by the size of
            // the first. Orientations 5 to 8 swap width and height, so a turn that was left out
            // already shows here.
            ASSERT_EQ(t.width(), upright.width()) << name;
            ASSERT_EQ(t.height(), upright.height()) << name;
            // A wrongly turned or mirrored picture differs by tens of levels on average.
            EXPECT_LT(difference(t, upright), 4.0) << name;
        }
    }
}

TEST(Thumbnail, LimitsTheLongerSideAndNeverEnlarges) {
    const fs::path photo = fs::path(QUORVEL_TESTDATA) / "exif-orientation" / "Landscape_6.jpg";
    const Image small = MosaicEngine::thumbnail(photo, 100);
    ASSERT_FALSE(small.isNull());
    EXPECT_EQ(small.width(), 100);
    // The shorter side follows the proportions: 1200 × 100 / 1800 = 66.7, which is rounded to 67.
    EXPECT_EQ(small.height(), 67);
    // The limit of 5000 is beyond the 1800 pixels of the longer side, so the full size comes back.
    const Image full = MosaicEngine::thumbnail(photo, 5000);
    ASSERT_FALSE(full.isNull());
    EXPECT_EQ(full.width(), 1800);
    EXPECT_EQ(full.height(), 1200);
    // The reported size is that of the upright picture, the same way round as the thumbnail.
    EXPECT_EQ(MosaicCrop::sourcePixels(photo), (Size{1800, 1200}));
}

// 80 × 60: left half red, right half blue, bottom quarter (rows 45–59) green across.
VImage quadrants() {
    // Each pixel of xyz() holds its own coordinates: band 0 is the column, band 1 the row.
    // Comparing a band with a number therefore gives a mask for ifthenelse().
    VImage x = VImage::xyz(80, 60);
    VImage left = x[0] < 40, bottom = x[1] >= 45;
    // Adding a vector to a black image adds one constant per band. The sum is a float image, which
    // is why the result is cast back to 8 bits below.
    VImage red =
        VImage::black(80, 60, VImage::option()->set("bands", 3)) + std::vector<double>{220, 30, 30};
    VImage blue =
        VImage::black(80, 60, VImage::option()->set("bands", 3)) + std::vector<double>{30, 30, 220};
    VImage green =
        VImage::black(80, 60, VImage::option()->set("bands", 3)) + std::vector<double>{30, 200, 30};
    // The outer choice is made by `bottom`, so green covers both halves from row 45 on, and red
    // and blue are told apart only above it.
    VImage rgb = bottom.ifthenelse(green, left.ifthenelse(red, blue));
    // copy() leaves the pixel values alone and only marks the bands as sRGB, so that savers and
    // colour conversions know how to read them.
    return rgb.cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

TEST(Thumbnail, ReadsEveryPhotoFormatAsUprightSrgb) {
    detail::ensureVips();
    TempFolder dir;
    const VImage rgb = quadrants();
    struct Case {
        std::string file;
        VImage image;
        std::string options;
        int tolerance;
    };
    VImage alpha = rgb.bandjoin(VImage::black(80, 60) + 255).cast(VIPS_FORMAT_UCHAR);
    VImage rgb16 = (rgb.cast(VIPS_FORMAT_USHORT) * 257)
                       .cast(VIPS_FORMAT_USHORT)
                       .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    VImage p3 = rgb.icc_transform(
        "p3", VImage::option()->set("input_profile", "srgb")->set("embedded", false));
    const std::vector<Case> cases{
        {"a.jpg", rgb, "[Q=95]", 12},
        {"b.png", rgb, "", 2},
        {"c.png", alpha, "", 2},
        {"d16.png", rgb16, "", 2},
        {"e.png", rgb, "[palette]", 12},
        {"f.gif", rgb, "", 12},
        {"g.bmp", rgb, "", 2},
        {"h.tif", rgb, "", 2},
        {"i16.tif", rgb16, "", 2},
        {"j.webp", rgb, "[Q=95]", 20},
        // HEIC and AVIF come as fixtures (the same pattern), so that no encoder is needed here.
        {"quadrants.heic", VImage(), "", 20},
        {"quadrants.avif", VImage(), "", 20},
        {"m-p3.jpg", p3, "[Q=95]", 14},
        {"o.tif", rgb.colourspace(VIPS_INTERPRETATION_LAB), "", 4},
    };
    for (const Case& c : cases) {
        const fs::path file =
            c.image.get_image() ? dir / c.file : fs::path(QUORVEL_FIXTURES) / c.file;
        if (file.extension() == ".bmp") {
            writeBytes(file, bmpBytes(detail::fromVips(c.image)));
        } else if (c.image.get_image()) {
            c.image.write_to_file(file.string().append(c.options).c_str());
        }
        const Image t = MosaicEngine::thumbnail(file, 40);
        ASSERT_FALSE(t.isNull()) << c.file;
        ASSERT_EQ(t.width(), 40) << c.file;
        ASSERT_EQ(t.height(), 30) << c.file;
        EXPECT_EQ(t.data()[3], 255) << c.file;
        struct Probe {
            int x, y;
            RGB want;
        };
        for (const Probe& p : {Probe{5, 5, {220, 30, 30}}, Probe{34, 5, {30, 30, 220}},
                               Probe{20, 27, {30, 200, 30}}}) {
            const RGB got = at(t, p.x, p.y);
            EXPECT_NEAR(got.r, p.want.r, c.tolerance) << c.file << " at " << p.x << "," << p.y;
            EXPECT_NEAR(got.g, p.want.g, c.tolerance) << c.file << " at " << p.x << "," << p.y;
            EXPECT_NEAR(got.b, p.want.b, c.tolerance) << c.file << " at " << p.x << "," << p.y;
        }
        EXPECT_EQ(MosaicCrop::sourcePixels(file), (Size{80, 60})) << c.file;
    }
}

TEST(Thumbnail, CmykIsColourManaged) {
    detail::ensureVips();
    TempFolder dir;
    // Saturated sRGB colours lie outside the CMYK gamut, so the reference is the CMYK picture
    // converted back through the same profile, not the original.
    const VImage cmyk =
        quadrants().icc_transform("cmyk", VImage::option()->set("input_profile", "srgb"));
    const VImage back = cmyk.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
    // Stripping the metadata also drops the embedded profile. The untagged file therefore has to
    // be read through a default CMYK profile that comes close to the same reference.
    for (bool tagged : {true, false}) {
        const fs::path file = dir / (tagged ? "tagged.jpg" : "untagged.jpg");
        cmyk.jpegsave(file.c_str(), VImage::option()->set("Q", 98)->set("strip", !tagged));
        // The limit equals the width of the picture, so nothing is scaled and a point has the same
        // coordinates in `t` and in `back`.
        const Image t = MosaicEngine::thumbnail(file, 80);
        ASSERT_FALSE(t.isNull()) << tagged;
        ASSERT_EQ(t.width(), 80);
        // One point each in the red, the blue and the green area.
        for (auto [x, y] : {std::pair{5, 5}, std::pair{60, 5}, std::pair{20, 55}}) {
            const std::vector<double> want = back.getpoint(x, y);
            const RGB got = at(t, x, y);
            EXPECT_NEAR(got.r, want[0], 10) << tagged << " " << x << "," << y;
            EXPECT_NEAR(got.g, want[1], 10) << tagged << " " << x << "," << y;
            EXPECT_NEAR(got.b, want[2], 10) << tagged << " " << x << "," << y;
        }
    }
}

TEST(Thumbnail, AlphaIsPremultipliedAndGreyBecomesRgb) {
    detail::ensureVips();
    TempFolder dir;
    // Straight (200, 100, 50) at alpha 128, grey with alpha, and plain grey.
    VImage straight = (VImage::black(8, 8, VImage::option()->set("bands", 4)) +
                       std::vector<double>{200, 100, 50, 128})
                          .cast(VIPS_FORMAT_UCHAR);
    straight.pngsave((dir / "alpha.png").c_str());
    const Image a = MosaicEngine::thumbnail(dir / "alpha.png", 8);
    ASSERT_FALSE(a.isNull());
    // Premultiplying scales each colour by 128 / 255: 200 becomes 100.4, 100 becomes 50.2 and 50
    // becomes 25.1. One level is left for rounding.
    EXPECT_NEAR(a.data()[0], 100, 1);
    EXPECT_NEAR(a.data()[1], 50, 1);
    EXPECT_NEAR(a.data()[2], 25, 1);
    EXPECT_EQ(a.data()[3], 128);
    // The bands are grey 90 and alpha 0. Marked as B_W, the second band counts as alpha, so the
    // picture is fully clear.
    VImage greyAlpha =
        (VImage::black(8, 8, VImage::option()->set("bands", 2)) + std::vector<double>{90, 0})
            .cast(VIPS_FORMAT_UCHAR)
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    greyAlpha.pngsave((dir / "clear.png").c_str());
    const Image clear = MosaicEngine::thumbnail(dir / "clear.png", 8);
    ASSERT_FALSE(clear.isNull());
    EXPECT_EQ(clear.data()[3], 0);
    // The premultiplied pixels of a clear picture hold no colour of their own, so the white result
    // shows that colors() lays the picture over white, whereas at() reads it as over black.
    EXPECT_EQ(MosaicEngine::colors(clear, 1, 1).at(0), (RGB{255, 255, 255}));
    VImage grey = (VImage::black(8, 8) + 90).cast(VIPS_FORMAT_UCHAR);
    grey.jpegsave((dir / "grey.jpg").c_str());
    const Image g = MosaicEngine::thumbnail(dir / "grey.jpg", 8);
    ASSERT_FALSE(g.isNull());
    EXPECT_NEAR(g.data()[0], 90, 2);
    // JPEG may shift the grey by a level or two, but the components have to stay equal to each
    // other.
    EXPECT_EQ(g.data()[0], g.data()[2]);
    EXPECT_EQ(g.data()[3], 255);
}

TEST(Thumbnail, FirstFrameOrPageOnly) {
    detail::ensureVips();
    TempFolder dir;
    const VImage rgb = quadrants();
    VImage second =
        (VImage::black(80, 60, VImage::option()->set("bands", 3)) + 250).cast(VIPS_FORMAT_UCHAR);
    // The two pictures form one strip of 80 × 120, and "page-height" tells the savers to cut it
    // into two pages of 60 rows.
    VImage pages = rgb.join(second, VIPS_DIRECTION_VERTICAL);
    pages.set("page-height", 60);
    for (const char* name : {"anim.gif", "pages.tif", "anim.webp"}) {
        pages.write_to_file((dir / name).c_str());
        // If both pages were decoded as one strip, the limit of 80 would give about 53 × 80
        // instead of 80 × 60.
        const Image t = MosaicEngine::thumbnail(dir / name, 80);
        ASSERT_FALSE(t.isNull()) << name;
        EXPECT_EQ(t.width(), 80) << name;
        EXPECT_EQ(t.height(), 60) << name;
        // The bounds are wide because the formats may change the colours. The second page has 250
        // in all components, so it would pass the test for red and fail the one for blue.
        EXPECT_GT(at(t, 5, 5).r, 150) << name;
        EXPECT_LT(at(t, 5, 5).b, 80) << name;
    }
}

TEST(Thumbnail, TakesTheFileNameLiterally) {
    detail::ensureVips();
    TempFolder dir;
    // libvips reads "[...]" at the end of a file name as load options; here it is just a name.
    const fs::path odd = dir / "photo.jpg[shrink=8]";
    quadrants().jpegsave(odd.c_str());
    const Image t = MosaicEngine::thumbnail(odd, 80);
    ASSERT_FALSE(t.isNull());
    // Taken as an option, the suffix would shrink the picture to 80 / 8 = 10 pixels, and a
    // thumbnail is not enlarged again.
    EXPECT_EQ(t.width(), 80);
    EXPECT_EQ(MosaicCrop::sourcePixels(odd), (Size{80, 60}));
}

TEST(Thumbnail, ConcurrentCallsGiveTheSameResults) {
    const fs::path dir = fs::path(QUORVEL_TESTDATA) / "exif-orientation";
    std::vector<fs::path> files;
    for (int o = 0; o <= 8; ++o) files.push_back(dir / ("Portrait_" + std::to_string(o) + ".jpg"));
    files.push_back(fs::path(QUORVEL_TESTDATA) / "face" / "face.jpg");
    struct Result {
        Image thumb, small;
        std::vector<RGB> samples;
    };
    // The lambda captures nothing, so the threads share no state of the test through it. It chains
    // the three engine calls: the other two work on the thumbnail just made.
    auto work = [](const fs::path& f) {
        Result r;
        r.thumb = MosaicEngine::thumbnail(f, 96);
        r.small = MosaicEngine::reduced(r.thumb, 20);
        r.samples = MosaicEngine::colors(r.thumb, 3, 3);
        return r;
    };
    // The reference results are computed on this thread before any other one starts.
    std::vector<Result> expected;
    for (const fs::path& f : files) expected.push_back(work(f));
    // The outer vector gets its four entries up front and is not resized later. Each thread
    // appends to its own entry, so no lock is needed.
    std::vector<std::vector<Result>> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop changes it while the threads run. What is
        // captured by reference stays alive until they are joined.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (const fs::path& f : files) got[t].push_back(work(f));
            }
        });
    }
    // Joining has to come before the comparison, which reads the vectors that the threads fill.
    for (std::thread& t : threads) t.join();
    for (const auto& results : got) {
        ASSERT_EQ(results.size(), files.size() * 3);
        for (std::size_t i = 0; i < results.size(); ++i) {
            // A thread goes through the files in order, three times. With 10 files, result 13
            // belongs to file 3 in the second round.
            const Result& e = expected[i % files.size()];
            EXPECT_TRUE(results[i].thumb.samePixels(e.thumb)) << i;
            EXPECT_TRUE(results[i].small.samePixels(e.small)) << i;
            EXPECT_EQ(results[i].samples, e.samples) << i;
        }
    }
}

// A PNG with a valid header that declares `w` × `h` pixels, followed by a short IDAT.
std::vector<std::uint8_t> pngDeclaring(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Appends one chunk: the length, the four type letters, the data and the CRC. The length
    // counts the data alone, while the CRC covers type and data, hence the separate `body`.
    auto chunk = [&](const char* type, std::vector<std::uint8_t> data) {
        const std::uint32_t n = static_cast<std::uint32_t>(data.size());
        // PNG stores numbers with the highest byte first: a length of 13 is written as 0, 0, 0,
        // 13.
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        const std::uint32_t crc = libdeflate_crc32(0, body.data(), body.size());
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(crc >> s));
    };
    std::vector<std::uint8_t> ihdr;
    for (std::uint32_t v : {w, h}) {
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> s));
    }
    // 8 bits per component, colour type 2 (RGB), then zeros for compression, filter and interlace.
    // With the two sizes this makes the 13 bytes of an IHDR.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", {0x78, 0x9c, 0x63, 0x00, 0x00});
    chunk("IEND", {});
    return out;
}

TEST(Thumbnail, BadInputGivesNothing) {
    detail::ensureVips();
    TempFolder dir;
    const VImage rgb = quadrants();
    rgb.jpegsave((dir / "good.jpg").c_str());
    rgb.pngsave((dir / "good.png").c_str());
    const std::vector<std::uint8_t> jpeg = readBytes(dir / "good.jpg");
    const std::vector<std::uint8_t> png = readBytes(dir / "good.png");
    // The case "header-only.jpg" copies the first 200 bytes, so a shorter file would be read past
    // its end.
    ASSERT_GT(jpeg.size(), 200u);

    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    // The cases fail for different reasons: no picture data, data cut short, sizes too large to
    // decode, or a format that is not accepted. "sketch.pgm" is a complete 2 × 2 picture, so it is
    // refused for its format and not for damage.
    std::vector<Case> cases{
        {"empty.jpg", {}},
        {"text.jpg", std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}},
        {"truncated.jpg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
        {"header-only.jpg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 200)},
        {"truncated.png", std::vector<std::uint8_t>(png.begin(), png.begin() + png.size() / 2)},
        {"huge.png", pngDeclaring(100000, 100000)},
        {"wide.png", pngDeclaring(1u << 30, 1)},
        {"drawing.svg", std::vector<std::uint8_t>{}},
        {"sketch.pgm", std::vector<std::uint8_t>{'P', '5', ' ', '2', ' ', '2', ' ', '2', '5', '5',
                                                 '\n', 1, 2, 3, 4}},
        {"bogus.dng", std::vector<std::uint8_t>{'I', 'I', '*', 0, 8, 0, 0, 0, 0, 0}},
        {"bogus.cr3", std::vector<std::uint8_t>(64, 0x41)},
        {"bogus.bmp", std::vector<std::uint8_t>{'B', 'M', 1, 2, 3}},
    };
    // The exclusive or with a non-zero value is certain to change the byte, while the length of
    // the file stays the same.
    std::vector<std::uint8_t> damaged = png;
    damaged[damaged.size() / 2] ^= 0x55;  // inside the IDAT
    cases.push_back({"damaged.png", damaged});
    const std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' "
        "height='10'/></svg>";
    // Index 7 is "drawing.svg", left empty in the list above. A case inserted before it would
    // shift the index and put the SVG text under another name.
    cases[7].bytes.assign(svg.begin(), svg.end());
    // A BMP header that declares 100000 × 100000 pixels.
    std::vector<std::uint8_t> bmp(54, 0);
    // The 54 bytes are a file header of 14 and an info header of 40, whose size stands at offset
    // 14. Fields that are not set stay zero, and no pixel data follows.
    bmp[0] = 'B';
    bmp[1] = 'M';
    bmp[14] = 40;
    // 100000 is 0x0186A0, and BMP stores the lowest byte first, so A0 goes to the lowest offset.
    bmp[20] = 0x01, bmp[19] = 0x86, bmp[18] = 0xA0;  // 100000 wide
    bmp[24] = 0x01, bmp[23] = 0x86, bmp[22] = 0xA0;  // 100000 high
    // One colour plane and 24 bits per pixel.
    bmp[26] = 1, bmp[28] = 24;
    cases.push_back({"huge.bmp", bmp});

    // 105 bytes of GIF (found by fuzzing) whose frames spread over a 14406 × 27207 canvas: the
    // decoder would hold that whole canvas in memory, about 1.5 GB.
    cases.push_back(
        {"huge-canvas.gif",
         {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x0c, 0x00, 0x09, 0x00, 0x80, 0x00, 0x00, 0x47,
          0x70, 0x4c, 0x5d, 0x50, 0x14, 0x21, 0xff, 0x0b, 0x4e, 0x45, 0x54, 0x53, 0x43, 0x41,
          0x40, 0x45, 0x32, 0x2e, 0x30, 0x03, 0x01, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x05,
          0x00, 0xea, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x47, 0x49, 0x46, 0x38, 0x00, 0x21, 0xf9,
          0x04, 0x05, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x09,
          0x00, 0x00, 0x02, 0x09, 0x00, 0x00, 0x0c, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x2c,
          0x00, 0xa9, 0x8c, 0x8f, 0xa9, 0xed, 0x3c, 0xcb, 0xed, 0xa3, 0xcb, 0x0f, 0x05, 0x00,
          0x3b, 0x0f, 0xa3, 0x3c, 0x05, 0x00, 0x3b}});
    for (const Case& c : cases) {
        writeBytes(dir / c.name, c.bytes);
        EXPECT_TRUE(MosaicEngine::thumbnail(dir / c.name, 64).isNull()) << c.name;
    }
    // The truncated and the huge pictures are left out here, because their headers may still state
    // a size.
    for (const char* name :
         {"empty.jpg", "text.jpg", "drawing.svg", "sketch.pgm", "bogus.dng", "bogus.cr3"}) {
        EXPECT_EQ(MosaicCrop::sourcePixels(dir / name), Size{}) << name;
    }
    EXPECT_TRUE(MosaicEngine::thumbnail(dir / "missing.jpg", 64).isNull());
    EXPECT_TRUE(MosaicEngine::thumbnail(dir / "", 64).isNull());
    // A limit of 0 leaves no pixel to return, so even a good file gives a null image.
    EXPECT_TRUE(MosaicEngine::thumbnail(dir / "good.jpg", 0).isNull());
    // The same file decodes after all the refusals, so a failed call does not spoil later ones.
    EXPECT_FALSE(MosaicEngine::thumbnail(dir / "good.jpg", 64).isNull());
    // libvips collects its messages in one buffer for the whole process, so the failed calls above
    // must not leave any text behind.
    EXPECT_EQ(vips_error_buffer()[0], '\0');
}

TEST(Thumbnail, PngSuiteDecodesOrRefuses) {
    const fs::path suite = fs::path(QUORVEL_TESTDATA) / "pngsuite" / "png";
    int decoded = 0;
    for (const auto& entry : fs::directory_iterator(suite)) {
        if (entry.path().extension() != ".png") continue;
        const std::string name = entry.path().filename().string();
        const Image t = MosaicEngine::thumbnail(entry.path(), 64);
        // In PngSuite the names of the deliberately broken files start with x. They must be
        // refused and do not count as decoded.
        if (name[0] == 'x') {
            EXPECT_TRUE(t.isNull()) << name;
            continue;
        }
        ASSERT_FALSE(t.isNull()) << name;
        EXPECT_LE(std::max(t.width(), t.height()), 64) << name;
        ++decoded;
    }
    // With an empty folder the loop would check nothing and the test would still pass, so a
    // minimum number is asked for.
    EXPECT_GT(decoded, 100);
}

TEST(Thumbnail, CameraRawFromTheSensorData) {
    TempFolder dir;
    writeBytes(dir / "tiny.dng", testing::tinyDng(64, 48));
    // The sensor data is 64 × 48, but the picture is to be turned by a quarter, so the reported
    // size is 48 × 64.
    EXPECT_EQ(MosaicCrop::sourcePixels(dir / "tiny.dng"), (Size{48, 64}));
    for (int maxSize : {64, 16}) {  // full demosaic, and half size
        const Image t = MosaicEngine::thumbnail(dir / "tiny.dng", maxSize);
        ASSERT_FALSE(t.isNull()) << maxSize;
        EXPECT_EQ(t.height(), maxSize);
        EXPECT_EQ(t.width(), maxSize * 3 / 4);
        // The probes sit in the middle column at one eighth and seven eighths of the height: rows
        // 8 and 56 of 64, or 2 and 14 of 16. The components are compared with each other, so the
        // test does not depend on the brightness that the raw conversion gives.
        const RGB top = at(t, t.width() / 2, t.height() / 8);
        const RGB bottom = at(t, t.width() / 2, t.height() * 7 / 8);
        // Not the all-green preview; the red half on top after turning.
        EXPECT_GT(top.r, top.g + 40) << maxSize;
        EXPECT_GT(top.r, top.b + 40) << maxSize;
        EXPECT_GT(bottom.b, bottom.r + 40) << maxSize;
        EXPECT_EQ(t.data()[3], 255);
    }
    // Renamed, a DNG is still recognised by its content; JPEG data under a raw extension goes
    // to the JPEG decoder.
    fs::copy_file(dir / "tiny.dng", dir / "renamed.tif");
    const Image renamed = MosaicEngine::thumbnail(dir / "renamed.tif", 64);
    ASSERT_FALSE(renamed.isNull());
    EXPECT_EQ(renamed.width(), 48);
    EXPECT_EQ(renamed.height(), 64);
    // jpegsave() writes JPEG whatever the extension says, since the format is not chosen from the
    // name.
    quadrants().jpegsave((dir / "photo.nef").c_str());
    EXPECT_FALSE(MosaicEngine::thumbnail(dir / "photo.nef", 40).isNull());
}

}  // namespace
}  // namespace quorvel

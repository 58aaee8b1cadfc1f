#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BuildFixtures.h"
#include "engine/Draw_p.h"
#include "engine/JpegDecode_p.h"
#include "engine/MosaicCrop.h"
#include "engine/MosaicEngine.h"

using namespace quorvel;
using namespace quorvel::testing;
namespace fs = std::filesystem;

namespace {

// Copies by the string's length, not up to a terminator, so zero bytes inside binary file contents
// survive.
std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// An APP1 payload holding one IFD0 entry (tag, type, count, value) in either byte order.
std::vector<std::uint8_t> exif(bool big, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                               std::uint16_t value, std::uint32_t ifdOffset = 8,
                               std::uint16_t entries = 1) {
    // The offset in the TIFF header counts from the byte order mark, not from this six-byte
    // prefix. The default of 8 therefore points right behind the mark (2), the magic (2) and the
    // offset itself (4), which is where the entry count is written below.
    std::vector<std::uint8_t> d = {'E', 'x', 'i', 'f', 0, 0};
    auto put16 = [&](std::uint16_t v) {
        if (big) {
            d.push_back(std::uint8_t(v >> 8)), d.push_back(std::uint8_t(v));
        } else {
            d.push_back(std::uint8_t(v)), d.push_back(std::uint8_t(v >> 8));
        }
    };
    auto put32 = [&](std::uint32_t v) {
        if (big) {
            put16(std::uint16_t(v >> 16)), put16(std::uint16_t(v));
        } else {
            put16(std::uint16_t(v)), put16(std::uint16_t(v >> 16));
        }
    };
    d.push_back(big ? 'M' : 'I');
    d.push_back(big ? 'M' : 'I');
    put16(42);
    put32(ifdOffset);
    put16(entries);
    put16(tag);
    put16(type);
    put32(count);
    // A 16-bit value sits in the first two bytes of the four-byte value field in both byte orders,
    // so the padding comes after it even for big-endian data.
    put16(value);
    put16(0);
    put32(0);  // next IFD
    return d;
}

// Walks a's dimensions and reads b at the same places, so callers check first that the sizes
// match. Both images need four bytes per pixel. Alpha counts too: if it agrees everywhere, a
// colour error of 4 in each channel gives a mean of 3.
double meanDifference(const Image& a, const Image& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 4; ++x) sum += std::abs(a.row(y)[x] - b.row(y)[x]);
    return sum / (double(a.width()) * a.height() * 4);
}

// The encoded file stays in the folder under the given name, and the last test relies on this: it
// reopens p.jpg to derive other files and to make a thumbnail from it.
std::vector<std::uint8_t> jpegBytes(const TempFolder& folder, const Image& image,
                                    const std::string& name = "p.jpg") {
    writePhoto(folder / name, image);
    const std::string s = readFile(folder / name);
    return bytesOf(s);
}

}  // namespace

TEST(JpegDecode, ExifOrientationOfGoodAndBadSegments) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        int expected;
    };
    // The whole block is 32 bytes: 6 prefix, 8 header, 2 entry count, 12 entry, 4 next offset.
    // Dropping 8 leaves 24, so tag, type and count are intact and the value is the first thing
    // missing.
    std::vector<std::uint8_t> truncated = exif(false, 0x0112, 3, 1, 6);
    truncated.resize(truncated.size() - 8);
    // Most broken blocks still carry the value 6, so a parser that skipped the check in question
    // would return 6 instead of the neutral 1. The offset 0xfffffff0 would wrap to a small number
    // if added up in 32 bits. The literals with zero bytes pass their length of 14, since
    // std::string would otherwise stop at the first zero.
    const Case cases[] = {
        {"little-endian 6", exif(false, 0x0112, 3, 1, 6), 6},
        {"big-endian 8", exif(true, 0x0112, 3, 1, 8), 8},
        {"other tag only", exif(false, 0x010f, 3, 1, 6), 1},
        {"value 0", exif(false, 0x0112, 3, 1, 0), 1},
        {"value 9", exif(true, 0x0112, 3, 1, 9), 1},
        {"type LONG", exif(false, 0x0112, 4, 1, 6), 1},
        {"count 0", exif(false, 0x0112, 3, 0, 6), 1},
        {"IFD offset past the end", exif(false, 0x0112, 3, 1, 6, 4000), 1},
        {"IFD offset near 4 GiB", exif(false, 0x0112, 3, 1, 6, 0xfffffff0u), 1},
        {"more entries than bytes", exif(false, 0x010f, 3, 1, 6, 8, 0xffff), 1},
        {"entry cut short", truncated, 1},
        {"bad byte order mark", bytesOf(std::string("Exif\0\0IM*\0\x08\0\0\0", 14)), 1},
        {"bad magic", bytesOf(std::string("Exif\0\0II+\0\x08\0\0\0", 14)), 1},
        {"no Exif prefix", bytesOf(std::string("Exix\0\0II*\0\x08\0\0\0", 14)), 1},
        {"header only", bytesOf(std::string("Exif\0\0", 6)), 1},
        {"empty", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, detail::exifOrientation(c.data.data(), c.data.size()));
    }
    // The size claims 100 bytes, so the null pointer itself has to be noticed before anything is
    // read.
    EXPECT_EQ(1, detail::exifOrientation(nullptr, 100));
}

// A minimal ICC profile header and tag table with one description tag.
std::vector<std::uint8_t> profile(const char* space, const std::vector<std::uint8_t>& desc) {
    std::vector<std::uint8_t> p(132 + 12, 0);
    std::memcpy(&p[16], space, 4);
    auto set32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) p[at + k] = std::uint8_t(v >> (24 - 8 * k));
    };
    set32(128, 1);
    std::memcpy(&p[132], "desc", 4);
    set32(136, std::uint32_t(p.size()));
    set32(140, std::uint32_t(desc.size()));
    for (const std::uint8_t b : desc) p.push_back(b);
    set32(0, std::uint32_t(p.size()));
    return p;
}

// A count of 0 means the true length including the terminator, 5 for "sRGB". Any other count is
// written as given, which lets a test declare more text than the tag holds.
std::vector<std::uint8_t> v2Desc(const std::string& text, std::uint32_t count = 0) {
    std::vector<std::uint8_t> d = {'d', 'e', 's', 'c', 0, 0, 0, 0};
    const std::uint32_t n = count ? count : std::uint32_t(text.size() + 1);
    for (int k = 0; k < 4; ++k) d.push_back(std::uint8_t(n >> (24 - 8 * k)));
    d.insert(d.end(), text.begin(), text.end());
    d.push_back(0);
    return d;
}

std::vector<std::uint8_t> v4Desc(const std::string& text) {
    std::vector<std::uint8_t> d = {'m', 'l', 'u', 'c', 0, 0,  0,   0,   0,   0,
                                   0,   1,   0,   0,   0, 12, 'e', 'n', 'U', 'S'};
    // The text is stored as two bytes per character, so "Display P3" declares 20 bytes. It begins
    // at 28: the 20 bytes above plus this length and this offset. The zero high byte written below
    // is right for ASCII text only.
    const std::uint32_t n = std::uint32_t(text.size() * 2), at = 28;
    for (std::uint32_t v : {n, at})
        for (int k = 0; k < 4; ++k) d.push_back(std::uint8_t(v >> (24 - 8 * k)));
    for (char c : text) d.push_back(0), d.push_back(std::uint8_t(c));
    return d;
}

TEST(JpegDecode, SrgbProfileRecognition) {
    std::vector<std::uint8_t> cut = profile("RGB ", v2Desc("sRGB IEC61966-2.1"));
    // The size field at byte 0 keeps the old length, so the profile now claims 10 bytes more than
    // it has.
    cut.resize(cut.size() - 10);
    std::vector<std::uint8_t> manyTags = profile("RGB ", v2Desc("sRGB"));
    // The low byte still holds 1, so 12 bytes per entry times this count wraps to 12 in 32-bit
    // arithmetic, exactly the size of the real table. Only a check that cannot overflow notices
    // the difference.
    manyTags[128] = 0x40;  // 2^30 tags
    std::vector<std::uint8_t> farTag = profile("RGB ", v2Desc("sRGB"));
    farTag[136] = 0x7f;  // tag offset far past the end
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        bool srgb;
    };
    const Case cases[] = {
        {"v2 sRGB IEC61966-2.1", profile("RGB ", v2Desc("sRGB IEC61966-2.1")), true},
        {"v2 sRGB", profile("RGB ", v2Desc("sRGB")), true},
        {"v4 sRGB", profile("RGB ", v4Desc("sRGB v4 ICC preference")), true},
        {"Adobe RGB", profile("RGB ", v2Desc("Adobe RGB (1998)")), false},
        {"v4 Display P3", profile("RGB ", v4Desc("Display P3")), false},
        {"grey space", profile("GRAY", v2Desc("sRGB")), false},
        {"text count past the tag", profile("RGB ", v2Desc("sRGB", 4000)), false},
        {"declared size past the data", cut, false},
        {"tag count past the data", manyTags, false},
        {"tag offset past the data", farTag, false},
        {"header only", std::vector<std::uint8_t>(131, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.srgb, detail::isSrgbProfile(c.data.data(), c.data.size()));
    }
}

TEST(JpegDecode, OrientedPhotosComeOutUprightLikeLibvips) {
    const fs::path dir = fs::path(QUORVEL_TESTDATA) / "exif-orientation";
    for (const char* kind : {"Landscape", "Portrait"}) {
        // libvips' own thumbnailer, which applies the orientation.
        const Image reference = detail::fromVips(
            vips::VImage::thumbnail((dir / (std::string(kind) + "_1.jpg")).c_str(), 200,
                                    vips::VImage::option()->set("height", 200)));
        ASSERT_FALSE(reference.isNull());
        // All variants of one kind must match the single reference made from the _1 file, whatever
        // size and direction their pixels are stored in.
        for (int o = 0; o <= 8; ++o) {
            SCOPED_TRACE(std::string(kind) + " " + std::to_string(o));
            const fs::path path = dir / (std::string(kind) + "_" + std::to_string(o) + ".jpg");
            const std::vector<std::uint8_t> file = bytesOf(readFile(path));
            const detail::JpegResult result = detail::readJpeg(file, 200);
            ASSERT_EQ(detail::JpegResult::Status::decoded, result.status);
            const Image& fast = result.image;
            // The reported size is that of the full photo after turning, not of the reduced image,
            // and has to agree with what the crop code reads from the same file.
            EXPECT_EQ(MosaicCrop::sourcePixels(path), result.uprightSize);
            // Both sizes must match before the pixel comparison below, which would otherwise read
            // outside the smaller image.
            ASSERT_EQ(reference.width(), fast.width());
            ASSERT_EQ(reference.height(), fast.height());
            EXPECT_EQ(PixelFormat::RGBA, fast.format());
            // Same picture, same way up (a wrong rotation or mirror differs by far more).
            EXPECT_LT(meanDifference(reference, fast), 4.0);
        }
    }
}

// The thumbnail is resampled from the decoder's rows as they come and written the right way up
// at once: the same pixels, to the bit, as resampling the whole decoded picture and turning the
// result.
TEST(JpegDecode, ThumbnailsResampledRowByRowAreThoseOfTheWholePicture) {
    TempFolder folder;
    const Image picture = makeImage(600, 400, [](int x, int y) {
        return std::array<std::uint8_t, 3>{std::uint8_t(x * 7), std::uint8_t(y * 3),
                                           std::uint8_t((x * y) >> 4)};
    });
    MosaicEngine::startImageLibraries();
    // The same pixels saved by the same encoder, with an EXIF orientation other than 1 or none.
    const auto withOrientation = [&](int orientation) {
        const fs::path path = folder / ("o" + std::to_string(orientation) + ".jpg");
        vips::VImage image =
            detail::toVips(picture)
                .extract_band(0, vips::VImage::option()->set("n", 3))
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        if (orientation != 1) image.set("orientation", orientation);
        image.jpegsave(path.c_str());
        return bytesOf(readFile(path));
    };
    const std::vector<std::uint8_t> plain = withOrientation(1);
    // 75 × 50 is the decoder's 1/8 scale itself; the others are resampled from it.
    const Image scaled = detail::readJpeg(plain, 75).image;
    ASSERT_EQ(75, scaled.width());
    for (const int maxSize : {60, 37, 8, 1}) {
        SCOPED_TRACE(maxSize);
        const Image streamed = detail::readJpeg(plain, maxSize).image;
        ASSERT_FALSE(streamed.isNull());
        std::vector<std::uint8_t> whole(std::size_t(streamed.width()) * streamed.height() * 4);
        ASSERT_TRUE(detail::resample(scaled, whole.data(), std::size_t(streamed.width()) * 4,
                                     streamed.width(), streamed.height(), detail::Filter::lanczos3,
                                     detail::Output::overWhite));
        EXPECT_EQ(0, std::memcmp(whole.data(), streamed.data(), whole.size()));
    }
    // The same stored pixels under each EXIF orientation: the stored thumbnail turned upright.
    const Image stored = detail::readJpeg(plain, 60).image;
    const int w = stored.width(), h = stored.height();
    for (int orientation = 2; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const Image turned = detail::readJpeg(withOrientation(orientation), 60).image;
        const bool swap = orientation >= 5;
        ASSERT_EQ(swap ? h : w, turned.width());
        ASSERT_EQ(swap ? w : h, turned.height());
        int wrong = 0;
        for (int y = 0; y < turned.height(); ++y) {
            for (int x = 0; x < turned.width(); ++x) {
                // The stored pixel shown at upright (x, y).
                const int mx = turned.width() - 1 - x, my = turned.height() - 1 - y;
                const int sx[] = {0, x, mx, mx, x, y, y, my, my};
                const int sy[] = {0, y, y, my, my, x, mx, mx, x};
                wrong += std::memcmp(turned.row(y) + 4 * x,
                                     stored.row(sy[orientation]) + 4 * sx[orientation], 4) != 0;
            }
        }
        EXPECT_EQ(0, wrong);
    }
}

TEST(JpegDecode, SizesAndFilesLeftToTheGeneralDecoder) {
    using Status = detail::JpegResult::Status;
    TempFolder folder;
    const Image picture = makeImage(600, 400, [](int x, int y) {
        return std::array<std::uint8_t, 3>{std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y)};
    });
    const std::vector<std::uint8_t> jpeg = jpegBytes(folder, picture);

    // Reduced to the longer side, never enlarged; a 1/8-scaled decode still resamples.
    struct Size {
        int maxSize, width, height;
    };
    // For a limit of 256 the short side is 400 × 256 ÷ 600 = 170.67, rounded to 171. A limit of
    // 1000 leaves 600 × 400 as it is.
    for (const Size& s :
         {Size{256, 256, 171}, Size{60, 60, 40}, Size{600, 600, 400}, Size{1000, 600, 400}}) {
        SCOPED_TRACE(s.maxSize);
        const Image image = detail::readJpeg(jpeg, s.maxSize).image;
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(s.width, image.width());
        EXPECT_EQ(s.height, image.height());
        EXPECT_EQ(255, image.row(image.height() / 2)[4 * (image.width() / 2) + 3]);
    }
    // At the photo's own size nothing is resampled, so the tolerance only has to cover the loss
    // from JPEG coding.
    const Image full = detail::readJpeg(jpeg, 600).image;
    EXPECT_LT(meanDifference(full, picture), 3.0);

    std::vector<std::uint8_t> truncated(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    std::vector<std::uint8_t> garbage = {0xff, 0xd8, 0xff, 0xe0, 0, 2, 0xde, 0xad, 0xbe, 0xef};
    std::vector<std::uint8_t> noImage = {0xff, 0xd8, 0xff, 0xd9};
    writePhoto(folder / "p.png", picture);
    const std::string png = readFile(folder / "p.png");
    vips::VImage::new_from_file((folder / "p.jpg").c_str())
        .colourspace(VIPS_INTERPRETATION_CMYK)
        .write_to_file((folder / "cmyk.jpg").c_str());
    // Inside this loop the variable hides the profile() helper above.
    for (const char* profile : {"srgb", "p3"}) {
        vips::VImage::new_from_file((folder / "p.jpg").c_str())
            .write_to_file((folder / (std::string(profile) + ".jpg")).c_str(),
                           vips::VImage::option()->set("profile", profile));
    }
    const std::string cmyk = readFile(folder / "cmyk.jpg"), p3 = readFile(folder / "p3.jpg");
    const std::string srgb = readFile(folder / "srgb.jpg");
    // An sRGB profile needs no conversion and is decoded here.
    const Image tagged = detail::readJpeg(bytesOf(srgb), 600).image;
    ASSERT_FALSE(tagged.isNull());
    EXPECT_LT(meanDifference(tagged, picture), 3.0);
    // Colours that need converting are left to libvips once the data proved sound; anything
    // else is unreadable on every path.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        Status status;
    };
    const Case cases[] = {
        {"truncated", truncated, Status::unreadable},
        {"garbage", garbage, Status::unreadable},
        {"no image", noImage, Status::unreadable},
        {"PNG", bytesOf(png), Status::unreadable},
        {"empty", {}, Status::unreadable},
        {"CMYK", bytesOf(cmyk), Status::sound},
        {"Display P3 profile", bytesOf(p3), Status::sound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A sound result carries no pixels either, so callers must go by the status and cannot
        // take a null image to mean a broken file.
        const detail::JpegResult result = detail::readJpeg(c.data, 256);
        EXPECT_EQ(c.status, result.status);
        EXPECT_TRUE(result.image.isNull());
    }
    EXPECT_EQ(Status::unreadable, detail::readJpeg(jpeg, 0).status);
    // The same bytes gave an image at this size above. With check the answer is sound, so here
    // that status doesn't mean the colours need converting.
    EXPECT_EQ(Status::sound, detail::readJpeg(jpeg, 256, detail::JpegWork::check).status);

    // From files: decoded here, left to libvips, or unreadable.
    writeText(folder / "truncated.jpg", std::string(truncated.begin(), truncated.end()));
    writeText(folder / "notes.jpg", "not a photo");
    // Exact equality rather than a tolerance, so a thumbnail that came out even slightly different
    // from readJpeg()'s image would fail.
    EXPECT_TRUE(MosaicEngine::thumbnail(folder / "p.jpg", 256)
                    .samePixels(detail::readJpeg(jpeg, 256).image));
    // p.png is among these although readJpeg() calls its bytes unreadable: for thumbnail() that
    // status must not rule out a picture in another format.
    for (const char* name : {"cmyk.jpg", "p3.jpg", "p.png"}) {
        const Image t = MosaicEngine::thumbnail(folder / name, 256);
        ASSERT_FALSE(t.isNull()) << name;
        EXPECT_EQ(256, t.width()) << name;
        EXPECT_EQ(171, t.height()) << name;
    }
    // A file that is cut short, isn't a photo or was never created must give a null image, neither
    // a partly filled picture nor an exception.
    for (const char* name : {"truncated.jpg", "notes.jpg", "missing.jpg"}) {
        EXPECT_TRUE(MosaicEngine::thumbnail(folder / name, 256).isNull()) << name;
    }
}

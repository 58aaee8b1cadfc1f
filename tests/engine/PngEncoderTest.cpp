/*
 * Checks the PNG encoder on the bytes it hands to its sink. The tests gather those bytes into one
 * buffer and examine it in two ways: a small parser splits the file into chunks and verifies
 * signature and CRCs, and libvips decodes it so that pixels and metadata can be compared with the
 * input. Input images hold premultiplied colour while PNG stores straight alpha, so the pixel
 * comparison redoes that conversion. libvips must be initialised before the first decode, which
 * the fixture does once for the suite.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>
#include <vips/vips8>

#include "engine/PngEncoder_p.h"

using namespace quorvel;

namespace {

// Noisy but reproducible pixels, so that every row filter gets chosen somewhere. `alpha` gives
// the alpha of pixel (x, y); colours are premultiplied by it.
template <typename Alpha>
Image makeImage(int width, int height, PixelFormat format, std::size_t padding, Alpha alpha) {
    // Padding bytes keep the 0xEE filler, so an encoder that read past the pixels of a row would
    // fail the pixel comparison.
    const std::size_t stride = std::size_t(width) * 4 + padding;
    std::vector<std::uint8_t> bytes(stride * height, 0xEE);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            std::uint8_t* p = &bytes[stride * y + std::size_t(x) * 4];
            const unsigned a = alpha(x, y);
            const unsigned c[3] = {unsigned(x * 3 + y) & 255, (seed >> 16) & 255,
                                   unsigned(x / 7 + y / 5) & 255};
            // Rounds to the nearest premultiplied value: 200 at alpha 128 gives (25600 + 127) /
            // 255 = 100. The result cannot exceed the alpha, since c is at most 255.
            for (int i = 0; i < 3; ++i) p[i] = std::uint8_t((c[i] * a + 127) / 255);
            // The fourth byte of an RGBX pixel is noise, so output that treated it as alpha would
            // not match the expected three bands.
            p[3] = format == PixelFormat::RGBX ? std::uint8_t(seed >> 8) : std::uint8_t(a);
        }
    }
    return Image(width, height, format, std::move(bytes), stride);
}

std::vector<std::uint8_t> encode(const Image& image, const detail::PngOptions& options) {
    std::vector<std::uint8_t> out;
    const bool ok = detail::encodePNG(image, options, [&](const std::uint8_t* d, std::size_t n) {
        out.insert(out.end(), d, d + n);
        return true;
    });
    EXPECT_TRUE(ok);
    return out;
}

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Splits a PNG file into its chunks, checking the signature and every CRC.
std::vector<Chunk> chunks(const std::vector<std::uint8_t>& file) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<Chunk> result;
    EXPECT_GE(file.size(), 8u);
    EXPECT_EQ(0, std::memcmp(file.data(), signature, 8));
    std::size_t at = 8;
    // Twelve bytes is the smallest chunk: length, type and CRC at four bytes each, with no data.
    while (at + 12 <= file.size()) {
        const std::uint32_t length = be32(&file[at]);
        // A chunk claiming more data than remains ends the loop with `at` short of the file size,
        // which the check after the loop then reports.
        if (at + 12 + length > file.size()) break;
        Chunk c{std::string(reinterpret_cast<const char*>(&file[at + 4]), 4),
                std::vector<std::uint8_t>(&file[at + 8], &file[at + 8] + length)};
        // The CRC covers the type and the data but not the length field, hence the start at offset
        // 4 and the 4 + length bytes.
        const uLong crc = crc32(0, &file[at + 4], 4 + length);
        EXPECT_EQ(crc, be32(&file[at + 8 + length])) << c.type;
        result.push_back(std::move(c));
        at += 12 + length;
    }
    EXPECT_EQ(at, file.size()) << "trailing bytes or truncated chunk";
    return result;
}

// The decoded pixels as 3- or 4-band bytes, read back by libvips.
vips::VImage decode(const std::vector<std::uint8_t>& file) {
    // libvips refers to the given bytes without copying them and decodes pixels on demand, so
    // `file` must outlive any pixel read from the returned image. With "fail" set, a damaged
    // stream raises an error instead of yielding a partly filled picture.
    return vips::VImage::new_from_buffer(file.data(), file.size(), "",
                                         vips::VImage::option()->set("fail", true));
}

class PngEncoder : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(0, VIPS_INIT("engine_tests")); }
};

}  // namespace

TEST_F(PngEncoder, PixelsRoundTripThroughADecoder) {
    const auto opaque = [](int, int) { return 255u; };
    const auto translucent = [](int x, int y) { return unsigned(x * 5 + y * 3) % 256; };
    const auto oneClear = [](int x, int y) { return x == 1 && y == 0 ? 0u : 255u; };
    struct Row {
        const char* name;
        Image image;
        int bands;
    };
    const Row rows[] = {
        {"1x1 RGBX", makeImage(1, 1, PixelFormat::RGBX, 0, opaque), 3},
        {"1x1 transparent RGBA", makeImage(1, 1, PixelFormat::RGBA, 0, [](int, int) { return 0u; }),
         4},
        {"odd RGBX with row padding", makeImage(37, 23, PixelFormat::RGBX, 12, opaque), 3},
        {"odd opaque RGBA becomes RGB", makeImage(37, 23, PixelFormat::RGBA, 0, opaque), 3},
        {"one clear pixel keeps alpha", makeImage(3, 2, PixelFormat::RGBA, 0, oneClear), 4},
        {"translucent RGBA", makeImage(41, 17, PixelFormat::RGBA, 4, translucent), 4},
        // Tall enough for many compressed bands joined into one stream.
        {"many bands RGBA", makeImage(1001, 1500, PixelFormat::RGBA, 0, translucent), 4},
        {"many bands RGBX", makeImage(2000, 900, PixelFormat::RGBX, 0, opaque), 3},
        {"one column", makeImage(1, 5000, PixelFormat::RGBX, 0, opaque), 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Image& image = row.image;
        const auto file = encode(image, {});
        const auto list = chunks(file);
        ASSERT_GE(list.size(), 3u);
        EXPECT_EQ("IHDR", list.front().type);
        // IHDR holds width and height in bytes 0 to 7, so the depth is byte 8 and the colour type
        // byte 9: 2 is RGB, 6 is RGB with alpha.
        EXPECT_EQ(row.bands == 3 ? 2 : 6, list.front().data[9]);  // colour type
        EXPECT_EQ(8, list.front().data[8]);                       // bit depth
        EXPECT_EQ("IEND", list.back().type);

        vips::VImage decoded = decode(file);
        ASSERT_EQ(image.width(), decoded.width());
        ASSERT_EQ(image.height(), decoded.height());
        ASSERT_EQ(row.bands, decoded.bands());
        ASSERT_EQ(VIPS_FORMAT_UCHAR, decoded.format());
        std::size_t size = 0;
        auto* memory = static_cast<std::uint8_t*>(decoded.write_to_memory(&size));
        // write_to_memory gives the caller a block to release with g_free, here at the end of each
        // pass of the loop.
        std::unique_ptr<std::uint8_t, decltype(&g_free)> hold(memory, g_free);
        int mismatches = 0;
        for (int y = 0; y < image.height() && mismatches < 5; ++y) {
            const std::uint8_t* in = image.row(y);
            for (int x = 0; x < image.width() && mismatches < 5; ++x) {
                const std::uint8_t* p = in + 4 * x;
                const std::uint8_t* q = memory + (std::size_t(y) * image.width() + x) * row.bands;
                std::uint8_t expected[4] = {p[0], p[1], p[2], p[3]};
                if (row.bands == 4) {
                    const unsigned a = p[3];
                    for (int c = 0; c < 3; ++c) {
                        // Undoes the premultiplication with rounding: 100 at alpha 128 gives
                        // (25500 + 64) / 128 = 199. Alpha 0 is handled apart because it would
                        // divide by zero; zeros are expected there.
                        expected[c] =
                            a == 0 ? 0 : std::uint8_t(std::min(255u, (p[c] * 255u + a / 2) / a));
                    }
                }
                if (std::memcmp(expected, q, row.bands) != 0) {
                    ADD_FAILURE() << "pixel " << x << "," << y;
                    ++mismatches;
                }
            }
        }
    }
}

TEST_F(PngEncoder, StraightAlphaValues) {
    // Premultiplied (100, 50, 0) at alpha 128 is (199, 100, 0) straight; alpha 0 stores zeros;
    // colour bytes above alpha (not validly premultiplied) clamp to 255.
    std::vector<std::uint8_t> bytes = {100, 50, 0, 128, 9, 9, 9, 0, 200, 10, 0, 100};
    const auto file = encode(Image(3, 1, PixelFormat::RGBA, bytes), {});
    vips::VImage decoded = decode(file);
    ASSERT_EQ(4, decoded.bands());
    std::size_t size = 0;
    auto* memory = static_cast<std::uint8_t*>(decoded.write_to_memory(&size));
    std::vector<std::uint8_t> got(memory, memory + size);
    g_free(memory);
    // The third pixel has alpha 100: 200 gives (51000 + 50) / 100 = 510, clamped to 255, and 10
    // gives (2550 + 50) / 100 = 26.
    const std::vector<std::uint8_t> expected = {199, 100, 0, 128, 0, 0, 0, 0, 255, 26, 0, 100};
    EXPECT_EQ(expected, got);
}

TEST_F(PngEncoder, MetadataChunksAreWrittenUncompressedBeforeTheImageData) {
    const Image image = makeImage(20, 10, PixelFormat::RGBX, 0, [](int, int) { return 255u; });
    struct Case {
        int dpi;
        std::string software;
        std::uint32_t perMetre;  // 0: no pHYs
    };
    // Dots per inch become pixels per metre by dividing by 0.0254 and rounding: 300 gives
    // 11811.02, so 11811, and 72 gives 2834.6, so 2835.
    const Case cases[] = {{300, "Quorvel", 11811}, {72, "", 2835}, {0, "Quorvel", 0}, {0, "", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        const auto list = chunks(encode(image, {c.dpi, c.software}));
        std::vector<std::string> order;
        for (const Chunk& chunk : list) {
            // Runs of one type are merged, because image data may be split over several IDAT
            // chunks. A chunk that turned up between two IDATs would still show as extra entries.
            if (order.empty() || order.back() != chunk.type) order.push_back(chunk.type);
            EXPECT_NE("zTXt", chunk.type);
            EXPECT_NE("iTXt", chunk.type);
        }
        std::vector<std::string> expected = {"IHDR"};
        if (c.perMetre) expected.push_back("pHYs");
        if (!c.software.empty()) expected.push_back("tEXt");
        expected.push_back("IDAT");
        expected.push_back("IEND");
        EXPECT_EQ(expected, order);
        for (const Chunk& chunk : list) {
            if (chunk.type == "pHYs") {
                ASSERT_EQ(9u, chunk.data.size());
                EXPECT_EQ(c.perMetre, be32(&chunk.data[0]));
                EXPECT_EQ(c.perMetre, be32(&chunk.data[4]));
                EXPECT_EQ(1, chunk.data[8]);  // metre
            }
            if (chunk.type == "tEXt") {
                const std::string text(chunk.data.begin(), chunk.data.end());
                // The length 9 keeps the NUL that ends the keyword; without it the string would
                // stop after "Software".
                EXPECT_EQ(std::string("Software\0", 9) + c.software, text);
            }
        }
    }
    // A decoder reads the resolution and the entry back.
    vips::VImage decoded = decode(encode(image, {300, "Quorvel"}));
    // libvips gives the resolution in pixels per millimetre. The stored 11811 per metre reads as
    // 11.811 against 11.81102, well within the tolerance.
    EXPECT_NEAR(300.0 / 25.4, decoded.xres(), 1e-3);
    EXPECT_STREQ("Quorvel", decoded.get_string("png-comment-0-Software"));
}

TEST_F(PngEncoder, FailsForNullImagesAndRefusingSinks) {
    const Image image = makeImage(500, 3000, PixelFormat::RGBX, 0, [](int, int) { return 255u; });
    EXPECT_FALSE(
        detail::encodePNG(Image(), {}, [](const std::uint8_t*, std::size_t) { return true; }));
    // Refusing at the first piece, in the header chunks, and in the middle of the image data.
    for (int refuseAt : {0, 2, 6, 12, 16}) {
        SCOPED_TRACE(refuseAt);
        int calls = 0;
        // The sink accepts the first `refuseAt` calls and refuses the next, so the count ends at
        // refuseAt + 1 only if the encoder stops at once. The image has to be large enough to need
        // at least 17 calls, for the case 16.
        EXPECT_FALSE(detail::encodePNG(
            image, {300, "Quorvel"},
            [&](const std::uint8_t*, std::size_t) { return calls++ < refuseAt; }));
        EXPECT_EQ(refuseAt + 1, calls) << "no data after a refusal";
    }
}

// Compares whole files rather than pixels, so a timestamp or a varying split of the compressed
// data would fail here.
TEST_F(PngEncoder, OutputIsTheSameEveryTime) {
    const Image image = makeImage(800, 2000, PixelFormat::RGBX, 0, [](int, int) { return 255u; });
    EXPECT_EQ(encode(image, {300, "Quorvel"}), encode(image, {300, "Quorvel"}));
}

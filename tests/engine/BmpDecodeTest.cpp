// The BMP reader: every variant it takes, decoded to the same pixels, and damaged or foreign
// files refused.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/BmpDecode_p.h"
#include "engine/InputFile_p.h"
#include "engine/MosaicEngine.h"
#include "support/Pictures.h"
#include "support/TempFolder.h"

using namespace quorvel;
using quorvel::testing::TempFolder;
using quorvel::testing::writeBytes;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Colour = std::array<std::uint8_t, 3>;

// A 5 × 3 picture of palette indices, top row first, and its palette.
constexpr int width = 5, height = 3;
constexpr int indices[height][width] = {{0, 1, 2, 3, 0}, {1, 1, 2, 2, 3}, {3, 2, 1, 0, 0}};
const std::vector<Colour> palette{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {250, 250, 250}};

void put16(Bytes& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

struct Spec {
    std::uint32_t headerSize = 40;
    int bits = 24;
    std::uint32_t compression = 0;
    bool topDown = false;
    std::vector<std::uint32_t> masks;  // in the header from version 2 on, else after it
    int paletteColours = 0;            // entries written, and the colours-used field
    Bytes pixels;                      // the pixel data as stored
};

// The file: file header, information header (padded to its size), masks, palette, pixels.
Bytes bmp(const Spec& s) {
    Bytes h;
    if (s.headerSize == 12) {
        put16(h, width);
        put16(h, height);
        put16(h, 1);
        put16(h, std::uint32_t(s.bits));
    } else {
        put32(h, width);
        put32(h, std::uint32_t(s.topDown ? -height : height));
        put16(h, 1);
        put16(h, std::uint32_t(s.bits));
        put32(h, s.compression);
        put32(h, std::uint32_t(s.pixels.size()));
        put32(h, 2835);
        put32(h, 2835);
        put32(h, std::uint32_t(s.paletteColours));
        put32(h, 0);
        if (s.headerSize > 40) {
            for (std::uint32_t m : s.masks) put32(h, m);
        }
        h.resize(s.headerSize - 4, 0);
    }
    Bytes after;
    if (s.headerSize == 40) {
        for (std::uint32_t m : s.masks) put32(after, m);
    }
    for (int i = 0; i < s.paletteColours; ++i) {
        const Colour& c = palette[std::size_t(i) % palette.size()];
        after.insert(after.end(), {c[2], c[1], c[0]});
        if (s.headerSize != 12) after.push_back(0);
    }
    const std::uint32_t offset = 14 + s.headerSize + std::uint32_t(after.size());
    Bytes out{'B', 'M'};
    put32(out, offset + std::uint32_t(s.pixels.size()));
    put32(out, 0);
    put32(out, offset);
    put32(out, s.headerSize);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), after.begin(), after.end());
    out.insert(out.end(), s.pixels.begin(), s.pixels.end());
    return out;
}

// Uncompressed rows in file order (bottom row first unless top-down), each padded to four
// bytes; `pixel` appends one pixel of the picture.
Bytes rows(int bits, bool topDown, const std::function<void(Bytes&, int x, int y)>& pixel) {
    Bytes out;
    for (int r = 0; r < height; ++r) {
        const int y = topDown ? r : height - 1 - r;
        Bytes row;
        if (bits <= 8) {
            std::uint32_t acc = 0;
            int held = 0;
            for (int x = 0; x < width; ++x) {
                acc = acc << bits | std::uint32_t(indices[y][x] % (1 << bits));
                held += bits;
                if (held == 8) {
                    row.push_back(std::uint8_t(acc));
                    acc = 0, held = 0;
                }
            }
            if (held > 0) row.push_back(std::uint8_t(acc << (8 - held)));
        } else {
            for (int x = 0; x < width; ++x) pixel(row, x, y);
        }
        row.resize((row.size() + 3) / 4 * 4, 0);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

Colour colourAt(int x, int y) { return palette[std::size_t(indices[y][x])]; }

// A component widened from `bits` bits as the reader does.
std::uint8_t widened(std::uint8_t c, int bits) {
    const unsigned max = (1u << bits) - 1, v = c >> (8 - bits);
    return std::uint8_t((v * 255 + max / 2) / max);
}

std::optional<detail::BmpPicture> read(const fs::path& dir, const Bytes& bytes) {
    writeBytes(dir / "photo.bmp", bytes);
    return detail::readBmp(detail::InputFile::open(dir / "photo.bmp"));
}

}  // namespace

TEST(BmpDecode, EveryVariantGivesThePicture) {
    TempFolder dir;
    const auto bgr = [](Bytes& b, int x, int y) {
        const Colour c = colourAt(x, y);
        b.insert(b.end(), {c[2], c[1], c[0]});
    };
    const auto bgrx = [](Bytes& b, int x, int y) {
        const Colour c = colourAt(x, y);
        b.insert(b.end(), {c[2], c[1], c[0], 0x55});  // the fourth byte is not alpha
    };
    const auto bgra = [](Bytes& b, int x, int y) {
        const Colour c = colourAt(x, y);
        b.insert(b.end(), {c[2], c[1], c[0], std::uint8_t(x * 60)});
    };
    const auto rgb555 = [](Bytes& b, int x, int y) {
        const Colour c = colourAt(x, y);
        put16(b, std::uint32_t(c[0] >> 3) << 10 | std::uint32_t(c[1] >> 3) << 5 | c[2] >> 3);
    };
    const auto rgb565 = [](Bytes& b, int x, int y) {
        const Colour c = colourAt(x, y);
        put16(b, std::uint32_t(c[0] >> 3) << 11 | std::uint32_t(c[1] >> 2) << 5 | c[2] >> 3);
    };
    // Run-length data, bottom row first: runs, literal runs padded to 16 bits, row ends.
    const Bytes rle8{0, 3, 3, 2, 1, 0, 2, 0, 0, 0,            // 3 2 1 | 0 0
                     2, 1, 2, 2, 1, 3, 0, 0,                  // 1 1 | 2 2 | 3
                     0, 5, 0, 1, 2, 3, 0, 0, 0, 1};           // 0 1 2 3 0, end
    const Bytes rle4{0, 5,    0x32, 0x10, 0x00, 0,    0, 0,   // 3 2 1 0 0
                     2, 0x11, 2,    0x22, 1,    0x30, 0, 0,   // 1 1 | 2 2 | 3
                     0, 5,    0x01, 0x23, 0x00, 0,    0, 1};  // 0 1 2 3 0, end
    struct Case {
        const char* name;
        Spec spec;
        int channels;
        int colourBits;  // per component, for the expected values
    };
    const Case cases[] = {
        {"24 bits", {40, 24, 0, false, {}, 0, rows(24, false, bgr)}, 3, 8},
        {"24 bits, top row first", {40, 24, 0, true, {}, 0, rows(24, true, bgr)}, 3, 8},
        {"32 bits", {40, 32, 0, false, {}, 0, rows(32, false, bgrx)}, 3, 8},
        {"32 bits with an alpha mask",
         {124, 32, 3, false, {0xff0000, 0xff00, 0xff, 0xff000000}, 0, rows(32, false, bgra)},
         4,
         8},
        {"16 bits, 5-5-5", {40, 16, 0, false, {}, 0, rows(16, false, rgb555)}, 3, 5},
        {"16 bits, 5-6-5 masks",
         {40, 16, 3, false, {0xf800, 0x07e0, 0x001f}, 0, rows(16, false, rgb565)},
         3,
         5},
        {"8-bit palette", {40, 8, 0, false, {}, 4, rows(8, false, {})}, 3, 8},
        {"4-bit palette", {40, 4, 0, false, {}, 4, rows(4, false, {})}, 3, 8},
        {"2-bit palette", {40, 2, 0, false, {}, 4, rows(2, false, {})}, 3, 8},
        {"8-bit runs", {40, 8, 1, false, {}, 4, rle8}, 3, 8},
        {"4-bit runs", {40, 4, 2, false, {}, 4, rle4}, 3, 8},
        {"the core header, 8-bit palette", {12, 8, 0, false, {}, 256, rows(8, false, {})}, 3, 8},
        {"the core header, 24 bits", {12, 24, 0, false, {}, 0, rows(24, false, bgr)}, 3, 8},
        {"a version 4 header", {108, 24, 0, false, {}, 0, rows(24, false, bgr)}, 3, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<detail::BmpPicture> p = read(dir.path(), bmp(c.spec));
        ASSERT_TRUE(p);
        ASSERT_EQ(p->width, width);
        ASSERT_EQ(p->height, height);
        ASSERT_EQ(p->alpha, c.channels == 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* got =
                    p->pixels.data() + (std::size_t(y) * width + std::size_t(x)) * 4;
                const Colour want = colourAt(x, y);
                // Premultiplied by the alpha, which is opaque unless the file has an alpha mask.
                const unsigned alpha = c.channels == 4 ? unsigned(x * 60) : 255;
                for (int k = 0; k < 3; ++k) {
                    const int bits =
                        c.colourBits == 5 && k == 1 && c.spec.compression == 3 ? 6 : c.colourBits;
                    EXPECT_EQ(got[k], (widened(want[std::size_t(k)], bits) * alpha + 127) / 255)
                        << x << "," << y;
                }
                EXPECT_EQ(got[3], alpha);
            }
        }
    }
    // The 1-bit palette: even indices are the first colour, odd ones the second.
    const std::optional<detail::BmpPicture> mono =
        read(dir.path(), bmp({40, 1, 0, false, {}, 2, rows(1, false, {})}));
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->pixels[4], 0);  // (1, 0): index 1, green
    EXPECT_EQ(mono->pixels[5], 255);
    // A move in the run-length data skips pixels, which keep the first palette entry.
    const Bytes moved{0, 2, 2, 1, 1, 3, 0, 0, 0, 1};  // from (0, 0) to (2, 1), one index 3, end
    const std::optional<detail::BmpPicture> skip =
        read(dir.path(), bmp({40, 8, 1, false, {}, 4, moved}));
    ASSERT_TRUE(skip);
    const std::uint8_t* middle = skip->pixels.data() + (std::size_t(1) * width + 2) * 4;
    EXPECT_EQ(Colour({middle[0], middle[1], middle[2]}), palette[3]);
    EXPECT_EQ(Colour({skip->pixels[0], skip->pixels[1], skip->pixels[2]}), palette[0]);

    // And the photo: upright, its colours, its size from the header.
    writeBytes(dir / "photo.bmp", bmp(cases[0].spec));
    const Image thumbnail = MosaicEngine::thumbnail(dir / "photo.bmp", 64);
    ASSERT_FALSE(thumbnail.isNull());
    EXPECT_EQ(thumbnail.width(), width);
    EXPECT_EQ(thumbnail.height(), height);
    EXPECT_EQ(thumbnail.row(0)[4 + 1], 255);  // (1, 0) is green
    EXPECT_EQ(thumbnail.row(2)[0], 250);      // (0, 2) is near-white
    // A picture 5 pixels wide and 2 million high, in a few bytes of run-length data that end
    // at once (the rest keeps the first palette entry), reduced as fast as any other.
    Bytes tall = bmp({40, 8, 1, false, {}, 4, {0, 1}});
    tall[22] = 0x80, tall[23] = 0x84, tall[24] = 0x1e;  // 2,000,000 rows
    writeBytes(dir / "tall.bmp", tall);
    const Image strip = MosaicEngine::thumbnail(dir / "tall.bmp", 256);
    ASSERT_FALSE(strip.isNull());
    EXPECT_EQ(strip.width(), 1);
    EXPECT_EQ(strip.height(), 256);
    EXPECT_EQ(strip.row(100)[0], 255);  // the first palette entry, red
}

TEST(BmpDecode, DamagedAndForeignFilesAreRefused) {
    TempFolder dir;
    const auto bgr = [](Bytes& b, int x, int y) {
        const Colour c = colourAt(x, y);
        b.insert(b.end(), {c[2], c[1], c[0]});
    };
    const Bytes good = bmp({40, 24, 0, false, {}, 0, rows(24, false, bgr)});
    const Bytes indexed = bmp({40, 8, 0, false, {}, 3, rows(8, false, {})});  // index 3 of 3
    Bytes zeroWidth = good, foreignHeader = good, jpeg = good;
    zeroWidth[18] = 0;
    foreignHeader[14] = 20;
    jpeg[30] = 4;  // JPEG data inside
    const Bytes split =
        bmp({40, 16, 3, false, {0xf00f, 0x00f0, 0x0f00}, 0, rows(16, false, [](Bytes& b, int, int) {
                 put16(b, 0);
             })});
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"pixels cut short", Bytes(good.begin(), good.end() - 10)},
        {"header only", Bytes(good.begin(), good.begin() + 54)},
        {"an index beyond the palette", indexed},
        {"no width", zeroWidth},
        {"an unknown header size", foreignHeader},
        {"JPEG inside", jpeg},
        {"a mask of two runs", split},
        {"runs past the end of a row", bmp({40, 8, 1, false, {}, 4, {6, 1, 0, 1}})},
        {"runs that end early", bmp({40, 8, 1, false, {}, 4, {5, 1, 0, 0, 5, 2}})},
        {"a move beyond the picture", bmp({40, 8, 1, false, {}, 4, {0, 2, 9, 0, 0, 1}})},
        {"runs on top-down rows", bmp({40, 8, 1, true, {}, 4, {0, 1}})},
        {"4-bit runs of an 8-bit picture", bmp({40, 8, 2, false, {}, 4, {0, 1}})},
        {"not a BMP", Bytes{'B', 'M', 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(read(dir.path(), c.bytes));
        EXPECT_TRUE(MosaicEngine::thumbnail(dir / "photo.bmp", 64).isNull());
    }
}

#include "engine/BmpDecode_p.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "engine/ByteReader_p.h"
#include "engine/InputFile_p.h"

namespace quorvel::detail {

namespace {

enum Compression : std::uint32_t {
    rgb = 0,
    rle8 = 1,
    rle4 = 2,
    bitfields = 3,
    alphaBitfields = 6,
};

std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// One colour component of a masked pixel: where it lies and how it widens to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t maximum = 0;  // the component's largest value

    static std::optional<Channel> of(std::uint32_t mask) {
        Channel c;
        c.mask = mask;
        if (mask == 0) return c;
        c.shift = std::countr_zero(mask);
        const std::uint32_t value = mask >> c.shift;
        if ((value & (value + 1)) != 0) return std::nullopt;  // not one run of bits
        c.maximum = value;
        return c;
    }

    std::uint8_t operator()(std::uint32_t pixel) const {
        if (maximum == 0) return 0;
        const std::uint64_t v = (pixel & mask) >> shift;
        return std::uint8_t((v * 255 + maximum / 2) / maximum);
    }
};

struct Layout {
    std::uint64_t dataOffset = 0;
    int width = 0;
    int height = 0;  // rows, always positive
    bool topDown = false;
    int bits = 0;
    std::uint32_t compression = rgb;
    std::array<Channel, 4> channels;  // red, green, blue, alpha for 16 and 32 bits
    bool alpha = false;
    std::uint64_t paletteOffset = 0;
    int paletteEntry = 4;  // bytes per palette entry (3 under the core header)
    int paletteSize = 0;
};

std::optional<Layout> layoutOf(const InputFile& file) {
    // The file header, the largest information header and the masks after a version 1 one.
    std::uint8_t h[14 + 124 + 16] = {};
    const std::size_t got = file.read(0, h, sizeof h);
    if (got < 26 || h[0] != 'B' || h[1] != 'M') return std::nullopt;
    Layout l;
    l.dataOffset = le32(h + 10);
    const std::uint32_t headerSize = le32(h + 14);
    std::uint32_t colours = 0;
    bool os2 = false;
    if (headerSize == 12) {  // the core header: 16-bit sizes, 3-byte palette entries
        l.width = int(le16(h + 18));
        l.height = int(le16(h + 20));
        l.bits = int(le16(h + 24));
        l.paletteEntry = 3;
    } else if (headerSize == 16 || headerSize == 40 || headerSize == 52 || headerSize == 56 ||
               headerSize == 64 || headerSize == 108 || headerSize == 124) {
        if (got < 14 + headerSize) return std::nullopt;
        os2 = headerSize == 16 || headerSize == 64;
        const auto width = std::int32_t(le32(h + 18)), height = std::int32_t(le32(h + 22));
        if (width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
        l.width = width;
        l.height = height < 0 ? -height : height;
        l.topDown = height < 0;
        l.bits = int(le16(h + 28));
        if (headerSize >= 20) l.compression = le32(h + 30);
        if (headerSize >= 36) colours = le32(h + 46);
    } else {
        return std::nullopt;
    }
    if (l.width <= 0 || l.height <= 0) return std::nullopt;

    // Which codings go with which depths; OS/2's codes 3 and 4 are other codings (Huffman,
    // 24-bit runs), which are not read.
    const std::uint32_t c = l.compression;
    const bool fits = c == rgb    ? (l.bits == 1 || l.bits == 2 || l.bits == 4 || l.bits == 8 ||
                                  l.bits == 16 || l.bits == 24 || l.bits == 32)
                      : c == rle8 ? l.bits == 8
                      : c == rle4 ? l.bits == 4
                      : c == bitfields || c == alphaBitfields
                          ? !os2 && (l.bits == 16 || l.bits == 32)
                          : false;
    if (!fits || ((c == rle8 || c == rle4) && l.topDown)) return std::nullopt;

    std::uint64_t after = 14 + headerSize;  // where the masks or the palette start
    if (l.bits == 16 || l.bits == 32) {
        std::array<std::uint32_t, 4> masks{};
        if (c == rgb) {
            masks = l.bits == 16 ? std::array<std::uint32_t, 4>{0x7c00, 0x03e0, 0x001f, 0}
                                 : std::array<std::uint32_t, 4>{0xff0000, 0xff00, 0xff, 0};
        } else {
            // In the header from version 2 on, else right after it.
            const std::size_t at = 14 + 40;
            const int count = headerSize >= 56 || c == alphaBitfields ? 4 : 3;
            if (headerSize == 40) after += std::uint64_t(count) * 4;
            for (int i = 0; i < count; ++i) masks[std::size_t(i)] = le32(h + at + 4 * i);
        }
        for (std::size_t i = 0; i < 4; ++i) {
            const std::optional<Channel> channel = Channel::of(masks[i]);
            if (!channel) return std::nullopt;
            l.channels[i] = *channel;
        }
        if (l.channels[0].mask == 0 && l.channels[1].mask == 0 && l.channels[2].mask == 0) {
            return std::nullopt;
        }
        l.alpha = l.channels[3].mask != 0;
    }
    if (l.bits <= 8) {
        const std::uint32_t full = 1u << l.bits;
        l.paletteSize = int(colours == 0 || colours > full ? full : colours);
        l.paletteOffset = after;
    }
    return l;
}

// Reads the palette as RGB triples.
std::optional<std::vector<std::uint8_t>> paletteOf(const InputFile& file, const Layout& l) {
    std::vector<std::uint8_t> raw(std::size_t(l.paletteSize) * std::size_t(l.paletteEntry));
    if (file.read(l.paletteOffset, raw.data(), raw.size()) != raw.size()) return std::nullopt;
    std::vector<std::uint8_t> rgbs(std::size_t(l.paletteSize) * 3);
    for (int i = 0; i < l.paletteSize; ++i) {
        const std::uint8_t* e = raw.data() + std::size_t(i) * std::size_t(l.paletteEntry);
        rgbs[std::size_t(i) * 3] = e[2];
        rgbs[std::size_t(i) * 3 + 1] = e[1];
        rgbs[std::size_t(i) * 3 + 2] = e[0];
    }
    return rgbs;
}

// Writes palette entry `index` at `out`, opaque; false for an index beyond the palette.
bool paint(std::uint8_t* out, unsigned index, const std::vector<std::uint8_t>& palette) {
    if (index * 3 >= palette.size()) return false;
    std::memcpy(out, palette.data() + index * 3, 3);
    out[3] = 255;
    return true;
}

// True when the file holds every row of uncompressed pixel data. The last row's padding may be
// missing; any of its pixels may not.
bool rowsComplete(const InputFile& file, const Layout& l) {
    const std::uint64_t rowBits = std::uint64_t(l.width) * std::uint64_t(l.bits);
    const std::uint64_t stride = (rowBits + 31) / 32 * 4;
    const std::uint64_t needed = stride * std::uint64_t(l.height - 1) + (rowBits + 7) / 8;
    return l.dataOffset <= file.size() && file.size() - l.dataOffset >= needed;
}

bool readRows(const InputFile& file, const Layout& l, const std::vector<std::uint8_t>& palette,
              BmpPicture& picture) {
    const std::uint64_t rowBits = std::uint64_t(l.width) * std::uint64_t(l.bits);
    const std::uint64_t stride = (rowBits + 31) / 32 * 4;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
    const std::size_t outRow = std::size_t(l.width) * 4;
    for (int r = 0; r < l.height; ++r) {
        const std::size_t got =
            file.read(l.dataOffset + stride * std::uint64_t(r), row.data(), row.size());
        if (got < (rowBits + 7) / 8) return false;
        const int y = l.topDown ? r : l.height - 1 - r;
        std::uint8_t* out = picture.pixels.data() + outRow * std::size_t(y);
        const std::uint8_t* in = row.data();
        for (int x = 0; x < l.width; ++x, out += 4) {
            switch (l.bits) {
                case 1:
                case 2:
                case 4:
                case 8: {
                    const std::uint64_t bit = std::uint64_t(x) * std::uint64_t(l.bits);
                    const unsigned shift = 8 - unsigned(l.bits) - unsigned(bit % 8);
                    const unsigned index = (in[bit / 8] >> shift) & ((1u << l.bits) - 1);
                    if (!paint(out, index, palette)) return false;
                    break;
                }
                case 24:
                    out[0] = in[3 * x + 2];
                    out[1] = in[3 * x + 1];
                    out[2] = in[3 * x];
                    out[3] = 255;
                    break;
                default: {  // 16 or 32 bits, masked
                    const std::uint32_t pixel = l.bits == 16 ? le16(in + 2 * x) : le32(in + 4 * x);
                    const unsigned a = l.alpha ? l.channels[3](pixel) : 255;
                    for (std::size_t k = 0; k < 3; ++k) {
                        out[k] = std::uint8_t((l.channels[k](pixel) * a + 127) / 255);
                    }
                    out[3] = std::uint8_t(a);
                    break;
                }
            }
        }
    }
    return true;
}

// Run-length coded rows, bottom row first: pairs of a count and a palette index (two indices
// in the nibbles for 4 bits), or an escape: end of row, end of picture, a move, or a run of
// literal indices. Pixels a move passes over keep the first palette entry.
bool readRuns(const InputFile& file, const Layout& l, const std::vector<std::uint8_t>& palette,
              BmpPicture& picture) {
    if (l.dataOffset >= file.size()) return false;
    const ReadAt read = [&file](std::uint64_t offset, std::uint8_t* to, std::size_t n) {
        return file.read(offset, to, n);
    };
    ByteReader in(read, l.dataOffset);
    const std::size_t outRow = std::size_t(l.width) * 4;
    std::uint8_t* first = picture.pixels.data();
    for (int x = 0; x < l.width; ++x) {
        if (!paint(first + std::size_t(x) * 4, 0, palette)) return false;
    }
    for (int y = 1; y < l.height; ++y) std::memcpy(first + outRow * std::size_t(y), first, outRow);
    const bool four = l.compression == rle4;
    int x = 0, y = 0;  // y counts rows from the bottom
    const auto put = [&](unsigned index) {
        if (x >= l.width || y >= l.height) return false;
        std::uint8_t* out =
            picture.pixels.data() + outRow * std::size_t(l.height - 1 - y) + std::size_t(x) * 4;
        ++x;
        return paint(out, index, palette);
    };
    for (;;) {
        const int count = in.next(), value = in.next();
        // Data that ends without its end code is complete only when every row was reached.
        if (count < 0 || value < 0) return y >= l.height || (y == l.height - 1 && x == l.width);
        if (count > 0) {
            for (int i = 0; i < count; ++i) {
                const unsigned index =
                    four ? (i % 2 == 0 ? unsigned(value) >> 4 : unsigned(value) & 15)
                         : unsigned(value);
                if (!put(index)) return false;
            }
            continue;
        }
        switch (value) {
            case 0:  // end of row
                x = 0;
                ++y;
                break;
            case 1:  // end of picture
                return true;
            case 2: {  // move right and up
                const int dx = in.next(), dy = in.next();
                if (dx < 0 || dy < 0) return false;
                x += dx;
                y += dy;
                if (x > l.width || y > l.height) return false;
                break;
            }
            default: {  // `value` literal indices, padded to a whole number of 16-bit words
                const int bytes = four ? (value + 1) / 2 : value;
                std::uint8_t literal[256];
                if (!in.take(literal, std::size_t(bytes))) return false;
                for (int i = 0; i < value; ++i) {
                    const unsigned index =
                        four ? (i % 2 == 0 ? literal[i / 2] >> 4 : literal[i / 2] & 15)
                             : literal[i];
                    if (!put(index)) return false;
                }
                if (bytes % 2 != 0 && in.next() < 0) return false;
                break;
            }
        }
    }
}

}  // namespace

std::optional<Size> bmpSize(const InputFile& file) {
    const std::optional<Layout> l = layoutOf(file);
    if (!l) return std::nullopt;
    return Size{double(l->width), double(l->height)};
}

std::optional<double> bmpResolution(const InputFile& file) {
    std::uint8_t h[14 + 40];
    if (!layoutOf(file) || file.read(0, h, sizeof h) != sizeof h || le32(h + 14) < 40) {
        return std::nullopt;
    }
    const auto perMetre = std::int32_t(le32(h + 38));
    if (perMetre <= 0) return std::nullopt;
    return perMetre * 0.0254;
}

std::optional<BmpPicture> readBmp(const InputFile& file) {
    const std::optional<Layout> l = layoutOf(file);
    if (!l) return std::nullopt;
    const bool runs = l->compression == rle8 || l->compression == rle4;
    // Pixel data cut short is refused before the picture is allocated.
    if (!runs && !rowsComplete(file, *l)) return std::nullopt;
    std::vector<std::uint8_t> palette;
    if (l->bits <= 8) {
        std::optional<std::vector<std::uint8_t>> read = paletteOf(file, *l);
        if (!read) return std::nullopt;
        palette = std::move(*read);
    }
    BmpPicture picture;
    picture.width = l->width;
    picture.height = l->height;
    picture.alpha = l->alpha;
    picture.pixels.resize(std::size_t(l->width) * std::size_t(l->height) * 4);
    const bool ok =
        runs ? readRuns(file, *l, palette, picture) : readRows(file, *l, palette, picture);
    if (!ok) return std::nullopt;
    return picture;
}

}  // namespace quorvel::detail

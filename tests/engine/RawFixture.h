/*
 * Builds a complete little-endian TIFF-style raw file in memory and returns its bytes. Small
 * lambdas encode values and directory entries; the preview and sensor bytes are made first,
 * because their sizes fix the offsets that follow. The file is then joined in the order header,
 * preview, sensor data, main directory, sub-directory, and that order must match the offsets
 * computed before.
 */
#pragma once

// A tiny camera raw file made in code, for the decoder tests.

#include <cstdint>
#include <vector>

namespace quorvel::testing {

// A tiny DNG as cameras write them: IFD0 holds a small RGB preview (all green) and the DNG
// tags, its SubIFD the sensor data (RGGB mosaic). The scene is red on the stored left half and
// blue on the right; orientation 6 turns it, so that the red half comes out on top.
inline std::vector<std::uint8_t> tinyDng(int w, int h) {
    // One directory field. `count` is the number of values, not of bytes, and `data` holds them
    // already encoded in file byte order.
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::vector<std::uint8_t> data;
    };
    auto u16 = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
        v.push_back(static_cast<std::uint8_t>(x));
        v.push_back(static_cast<std::uint8_t>(x >> 8));
    };
    auto u32 = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
        for (int s = 0; s < 32; s += 8) v.push_back(static_cast<std::uint8_t>(x >> s));
    };
    auto shorts = [&](std::uint16_t tag, std::vector<std::uint32_t> xs) {
        Entry e{tag, 3, static_cast<std::uint32_t>(xs.size()), {}};
        for (auto x : xs) u16(e.data, x);
        return e;
    };
    auto longs = [&](std::uint16_t tag, std::vector<std::uint32_t> xs) {
        Entry e{tag, 4, static_cast<std::uint32_t>(xs.size()), {}};
        for (auto x : xs) u32(e.data, x);
        return e;
    };
    auto bytes = [&](std::uint16_t tag, std::vector<std::uint8_t> xs) {
        return Entry{tag, 1, static_cast<std::uint32_t>(xs.size()), xs};
    };
    auto srationals = [&](std::uint16_t tag, std::vector<double> xs, std::uint16_t type) {
        Entry e{tag, type, static_cast<std::uint32_t>(xs.size()), {}};
        for (double x : xs) {
            // Stored as a numerator over 10000. Going through int32_t keeps negative values as
            // two's complement; converting a negative double straight to unsigned is undefined.
            u32(e.data, static_cast<std::uint32_t>(static_cast<std::int32_t>(x * 10000)));
            u32(e.data, 10000);
        }
        return e;
    };
    const int pw = 8, ph = 6;
    std::vector<std::uint8_t> preview;
    for (int i = 0; i < pw * ph; ++i) preview.insert(preview.end(), {0, 255, 0});
    std::vector<std::uint8_t> sensor;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool red = x < w / 2;
            // Position in the 2 × 2 mosaic: x = 3, y = 1 gives 1 × 2 + 1 = 3, a blue site. Tag
            // 33422 below has to describe the same layout.
            const int site = (y % 2) * 2 + x % 2;  // 0 R, 1 and 2 G, 3 B
            const int level = site == 0 ? (red ? 3600 : 200) : site == 3 ? (red ? 200 : 3600) : 300;
            u16(sensor, level);
        }
    }
    // The header takes 8 bytes and the preview 8 × 6 × 3 = 144, so the sensor data starts at 152.
    // Both blocks have even sizes, which keeps the directories on the even offsets TIFF asks for.
    const std::uint32_t previewAt = 8, sensorAt = previewAt + preview.size();
    const std::uint32_t ifd0At = sensorAt + sensor.size();
    const std::vector<double> xyzToSrgb{3.2406, -1.5372, -0.4986, -0.9689, 1.8758,
                                        0.0415, 0.0557,  -0.2040, 1.0570};
    // Entries must stay in ascending tag order, as TIFF requires. Tag 330 holds 0 for now and gets
    // the sub-directory's offset later.
    std::vector<Entry> ifd0{longs(254, {1}),
                            longs(256, {pw}),
                            longs(257, {ph}),
                            shorts(258, {8, 8, 8}),
                            shorts(259, {1}),
                            shorts(262, {2}),
                            longs(273, {previewAt}),
                            shorts(274, {6}),
                            shorts(277, {3}),
                            longs(278, {ph}),
                            longs(279, {static_cast<std::uint32_t>(preview.size())}),
                            shorts(284, {1}),
                            longs(330, {0}),
                            bytes(50706, {1, 4, 0, 0}),
                            Entry{50708, 2, 5, {'T', 'e', 's', 't', 0}},
                            srationals(50721, xyzToSrgb, 10),
                            srationals(50728, {1, 1, 1}, 5),
                            shorts(50778, {21})};
    std::vector<Entry> ifd1{longs(254, {0}),
                            longs(256, {static_cast<std::uint32_t>(w)}),
                            longs(257, {static_cast<std::uint32_t>(h)}),
                            shorts(258, {16}),
                            shorts(259, {1}),
                            shorts(262, {32803}),
                            longs(273, {sensorAt}),
                            shorts(277, {1}),
                            longs(278, {static_cast<std::uint32_t>(h)}),
                            longs(279, {static_cast<std::uint32_t>(sensor.size())}),
                            shorts(284, {1}),
                            shorts(33421, {2, 2}),
                            bytes(33422, {0, 1, 1, 2}),
                            longs(50717, {4095})};
    auto serialise = [&](std::vector<Entry>& entries, std::uint32_t at) {
        std::vector<std::uint8_t> out;
        std::vector<std::uint8_t> extra;
        // Larger values go after the directory, which takes 2 bytes for the count, 12 per entry
        // and 4 for the next-directory offset. With the 18 entries of ifd0 that is at + 222.
        const std::uint32_t extraAt = at + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
        u16(out, static_cast<std::uint32_t>(entries.size()));
        for (Entry& e : entries) {
            u16(out, e.tag);
            u16(out, e.type);
            u32(out, e.count);
            // Up to four bytes stand in the entry itself, left-justified and padded with zeros;
            // longer data is replaced by its file offset.
            if (e.data.size() <= 4) {
                std::vector<std::uint8_t> v = e.data;
                v.resize(4, 0);
                out.insert(out.end(), v.begin(), v.end());
            } else {
                u32(out, extraAt + static_cast<std::uint32_t>(extra.size()));
                extra.insert(extra.end(), e.data.begin(), e.data.end());
                // Keeps value offsets even: the five bytes of tag 50708 take up six.
                if (extra.size() % 2) extra.push_back(0);
            }
        }
        // A next-directory offset of 0 ends the chain, so the sensor directory is reached only
        // through tag 330.
        u32(out, 0);
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    };
    // Measured with the placeholder in place: a single long fits in its entry, so the size does
    // not change when the real offset is filled in.
    const std::uint32_t ifd1At =
        ifd0At + static_cast<std::uint32_t>(serialise(ifd0, ifd0At).size());
    // Index 12 is the position of tag 330 in ifd0; inserting an entry before it means changing
    // this index.
    ifd0[12] = longs(330, {ifd1At});
    std::vector<std::uint8_t> file{'I', 'I', 42, 0};
    u32(file, ifd0At);
    file.insert(file.end(), preview.begin(), preview.end());
    file.insert(file.end(), sensor.begin(), sensor.end());
    const std::vector<std::uint8_t> a = serialise(ifd0, ifd0At), b = serialise(ifd1, ifd1At);
    file.insert(file.end(), a.begin(), a.end());
    file.insert(file.end(), b.begin(), b.end());
    return file;
}

}  // namespace quorvel::testing

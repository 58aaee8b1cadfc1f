#include "support/Pictures.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <vips/vips8>

#include "engine/MosaicEngine.h"

namespace quorvel::testing {

Image painted(int width, int height, PixelFormat format,
              const std::function<Bytes(int x, int y)>& bytes) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Bytes b = bytes(x, y);
            // The index is computed as std::size_t, so y × width cannot overflow int in a large
            // picture.
            std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
            p[0] = b[0];
            p[1] = b[1];
            p[2] = b[2];
            p[3] = b[3];
        }
    return Image(width, height, format, std::move(pixels));
}

Image makeImage(int width, int height,
                const std::function<std::array<std::uint8_t, 3>(int, int)>& colour) {
    return painted(width, height, PixelFormat::RGBA, [&](int x, int y) {
        const auto c = colour(x, y);
        return Bytes{c[0], c[1], c[2], 255};
    });
}

// With alpha 128 a component of 200 is stored as 200 × 128 ÷ 255 = 100. For RGBX the alpha is not
// used at all.
Image solidImage(int width, int height, int r, int g, int b, int a, PixelFormat format) {
    const Bytes pixel = format == PixelFormat::RGBX
                            ? Bytes{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 0}
                            : Bytes{std::uint8_t(r * a / 255), std::uint8_t(g * a / 255),
                                    std::uint8_t(b * a / 255), std::uint8_t(a)};
    return painted(width, height, format, [&](int, int) { return pixel; });
}

Image patternImage(int width, int height, PixelFormat format) {
    // The narrowing casts do the wrapping: x = 40 gives 280, stored as 24.
    return painted(width, height, format, [](int x, int y) {
        return Bytes{std::uint8_t(x * 7), std::uint8_t(y * 5), std::uint8_t(x + y), 255};
    });
}

std::vector<std::uint8_t> bmpBytes(const Image& image) {
    const std::size_t stride = (std::size_t(image.width()) * 3 + 3) / 4 * 4;
    const std::size_t size = 54 + stride * std::size_t(image.height());
    std::vector<std::uint8_t> out(54, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, std::uint32_t(size));
    put32(10, 54);
    put32(14, 40);
    put32(18, std::uint32_t(image.width()));
    put32(22, std::uint32_t(image.height()));
    out[26] = 1;
    out[28] = 24;
    for (int y = image.height() - 1; y >= 0; --y) {
        const std::uint8_t* p = image.row(y);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            out.push_back(p[2]);
            out.push_back(p[1]);
            out.push_back(p[0]);
        }
        out.resize(out.size() + stride - std::size_t(image.width()) * 3, 0);
    }
    return out;
}

std::vector<std::uint8_t> uniformGif(int width, int height) {
    // Codes of minimum size 2: clear 4, end 5; after a clear, one pixel (code 0), then codes
    // 6, 7, … for strings of 2, 3, … pixels until the table is full.
    struct Code {
        int value, bits;
    };
    std::vector<Code> codes{{4, 3}};
    const std::int64_t total = std::int64_t(width) * height;
    std::int64_t done = 0;
    int bits = 3, next = 6, run = 0;
    while (done < total) {
        if (run == 0) {
            codes.push_back({0, bits});
            done += 1;
            run = 2;
        } else if (next == 4096 || total - done < run) {
            codes.push_back({4, bits});
            bits = 3, next = 6, run = 0;
        } else {
            codes.push_back({5 + run - 1, bits});
            done += run;
            ++run;
            if (++next == 1 << bits && bits < 12) ++bits;
        }
    }
    codes.push_back({5, bits});
    std::vector<std::uint8_t> packed;
    std::uint32_t acc = 0;
    int held = 0;
    for (const Code& c : codes) {
        acc |= std::uint32_t(c.value) << held;
        held += c.bits;
        for (; held >= 8; held -= 8, acc >>= 8) packed.push_back(std::uint8_t(acc));
    }
    if (held > 0) packed.push_back(std::uint8_t(acc));
    const auto u16 = [](int v) {
        return std::vector<std::uint8_t>{std::uint8_t(v), std::uint8_t(v >> 8)};
    };
    std::vector<std::uint8_t> out{'G', 'I', 'F', '8', '9', 'a'};
    for (const auto& part : {u16(width), u16(height)})
        out.insert(out.end(), part.begin(), part.end());
    out.insert(out.end(), {0x81, 0, 0, 200, 60, 40, 10, 10, 10, 0, 0, 0, 255, 255, 255, ','});
    for (const auto& part : {u16(0), u16(0), u16(width), u16(height)})
        out.insert(out.end(), part.begin(), part.end());
    out.insert(out.end(), {0, 2});
    for (std::size_t at = 0; at < packed.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), packed.begin() + std::ptrdiff_t(at),
                   packed.begin() + std::ptrdiff_t(at + n));
    }
    out.insert(out.end(), {0, ';'});
    return out;
}

void writePhoto(const std::filesystem::path& path, const Image& image, int dpi) {
    MosaicEngine::startImageLibraries();
    std::filesystem::create_directories(path.parent_path());
    if (path.extension() == ".bmp") {
        writeBytes(path, bmpBytes(image));
        return;
    }
    vips::VImage v =
        vips::VImage::new_from_memory(const_cast<std::uint8_t*>(image.data()), image.byteCount(),
                                      image.width(), image.height(), 4, VIPS_FORMAT_UCHAR)
            .extract_band(0, vips::VImage::option()->set("n", 3))
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    if (dpi > 0) {
        v = v.copy(vips::VImage::option()->set("xres", dpi / 25.4)->set("yres", dpi / 25.4));
    }
    v.write_to_file(path.c_str());
}

void writeTestPhoto(const std::filesystem::path& path, std::uint8_t r, std::uint8_t g,
                    std::uint8_t b, int width, int height) {
    // Halving before adding 128 keeps the lighter value within a byte: 40 becomes 148 and 255
    // stays 255.
    writePhoto(path, makeImage(width, height, [=](int x, int y) {
                   if (x < width / 2 && y < height / 2)
                       return std::array<std::uint8_t, 3>{std::uint8_t(r / 2 + 128),
                                                          std::uint8_t(g / 2 + 128),
                                                          std::uint8_t(b / 2 + 128)};
                   return std::array<std::uint8_t, 3>{r, g, b};
               }));
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The parent folder must exist already, unlike for writeText.
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quorvel::testing

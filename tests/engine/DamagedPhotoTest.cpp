// Damaged, hostile and special photo files, on every path that decodes a photo: the tile
// analysis and the render cache (the scaled JPEG path) and the main image
// (MosaicEngine::thumbnail).

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "BuildFixtures.h"
#include "RawFixture.h"
#include "engine/Draw_p.h"
#include "engine/ImageBytes.h"
#include "engine/MosaicCrop.h"
#include "engine/MosaicEngine.h"
#include "engine/Thumbnail_p.h"
#include "engine/TileLibrary_p.h"

using namespace quorvel;
using namespace quorvel::testing;
namespace fs = std::filesystem;
using vips::VImage;

namespace {

const fs::path photo = fs::path(QUORVEL_TESTDATA) / "exif-orientation" / "Landscape_1.jpg";

std::string bytesOf(const VImage& image, const char* suffix) {
    void* data = nullptr;
    std::size_t size = 0;
    vips_image_write_to_buffer(image.get_image(), suffix, &data, &size, nullptr);
    std::string out(static_cast<const char*>(data), size);
    g_free(data);
    return out;
}

// True when a build takes `file` as a tile: the only photo of a folder of its own.
bool tileDecodes(const fs::path& file) {
    const fs::path folder = file.parent_path() / ("tiles-" + file.filename().string());
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(file, folder / file.filename());
    const fs::path main = file.parent_path() / "main-image.png";
    if (!fs::exists(main)) writeTestPhoto(main, 200, 120, 40, 40, 30);
    const BuildRun run = build(main, folder);
    fs::remove_all(folder);
    if (run.error) {
        EXPECT_EQ(MosaicError::noUsableTiles, *run.error);
    }
    return !run.error;
}

bool mainDecodes(const fs::path& path) { return !MosaicEngine::thumbnail(path, 1000).isNull(); }

// Where the image data starts: after the JPEG start-of-scan header, else mid-file (inside the
// PNG image data, the GIF frame).
std::size_t dataStart(const std::string& bytes) {
    const std::size_t sos = bytes.find("\xff\xda");
    return sos != std::string::npos && bytes.compare(0, 2, "\xff\xd8") == 0 ? sos + 600
                                                                            : bytes.size() / 2;
}

std::string scrambled(std::string bytes) {
    std::mt19937 random(7);
    const std::size_t at = dataStart(bytes);
    for (std::size_t i = at; i < at + 64 && i < bytes.size(); ++i) bytes[i] = char(random());
    return bytes;
}

}  // namespace

// Every format the scan accepts, made from one real photo; each cut short in its data, and
// those whose data carries its own checks (JPEG, PNG, GIF) also with bytes scrambled after the
// start of the image data. WebP, HEIF, TIFF, BMP and raw data without checks decode scrambled
// bytes as whatever their codecs make of them; only their truncation is detectable.
TEST(DamagedPhotos, AreUnreadableOnEveryPath) {
    detail::ensureVips();
    TempFolder dir;
    const VImage picture = VImage::thumbnail(photo.c_str(), 600).copy_memory();
    struct Format {
        const char* name;
        std::string bytes;
        bool checked;  // damage inside the data is detectable
    };
    const std::vector<Format> formats{
        {"camera.jpg", readFile(photo), true},
        {"progressive.jpg", bytesOf(picture, ".jpg[interlace,Q=90]"), true},
        {"photo.png", bytesOf(picture, ".png"), true},
        {"interlaced.png", bytesOf(picture, ".png[interlace]"), true},
        {"photo.gif", bytesOf(picture, ".gif"), true},
        {"photo.webp", bytesOf(picture, ".webp[Q=80]"), false},
        {"photo.tif", bytesOf(picture, ".tif[compression=deflate]"), false},
        {"photo.bmp",
         [&] {
             const std::vector<std::uint8_t> b = bmpBytes(detail::fromVips(picture));
             return std::string(b.begin(), b.end());
         }(),
         false},
        {"photo.heic", readFile(fs::path(QUORVEL_FIXTURES) / "landscape.heic"), false},
        {"photo.avif", readFile(fs::path(QUORVEL_FIXTURES) / "landscape.avif"), false},
        {"photo.dng",
         [] {
             const std::vector<std::uint8_t> d = tinyDng(64, 48);
             return std::string(d.begin(), d.end());
         }(),
         false},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        ASSERT_GT(f.bytes.size(), 2048u);
        writeText(dir / f.name, f.bytes);
        ASSERT_TRUE(tileDecodes(dir / f.name));
        ASSERT_TRUE(mainDecodes(dir / f.name));
        struct Damage {
            std::string name;
            std::string bytes;
        };
        std::vector<Damage> damages{
            {"2 KB", f.bytes.substr(0, 2048)},
            {"half", f.bytes.substr(0, f.bytes.size() / 2)},
            {"99 %", f.bytes.substr(0, f.bytes.size() * 99 / 100)},
        };
        if (f.bytes.size() > 40000) damages.push_back({"20 KB", f.bytes.substr(0, 20000)});
        if (f.checked) damages.push_back({"scrambled", scrambled(f.bytes)});
        for (const Damage& d : damages) {
            SCOPED_TRACE(d.name);
            const fs::path damaged = dir / ("damaged-" + std::string(f.name));
            writeText(damaged, d.bytes);
            EXPECT_FALSE(tileDecodes(damaged));
            EXPECT_FALSE(mainDecodes(damaged));
        }
    }
}

// Extraneous bytes before a marker, as some cameras and editors leave them: the pixels are
// complete and come out the same as without them.
TEST(DamagedPhotos, HarmlessWarningsStillLoad) {
    TempFolder dir;
    const std::string clean = readFile(photo);
    const std::size_t quantisation = clean.find("\xff\xdb");
    ASSERT_NE(std::string::npos, quantisation);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"before a header marker", clean.substr(0, quantisation) +
                                       std::string("\x00\x11\x22\x33", 4) +
                                       clean.substr(quantisation)},
        {"before the end marker",
         clean.substr(0, clean.size() - 2) + std::string("\x00\x44\x55", 3) + "\xff\xd9"},
    };
    writeText(dir / "clean/photo.jpg", clean);
    writeTestPhoto(dir / "main.png", 200, 120, 40, 40, 30);
    const BuildRun tile = build(dir / "main.png", dir / "clean");
    ASSERT_FALSE(tile.error);
    const Image main = MosaicEngine::thumbnail(dir / "clean/photo.jpg", 256);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(dir / "odd/photo.jpg", c.bytes);
        const BuildRun odd = build(dir / "main.png", dir / "odd");
        ASSERT_FALSE(odd.error);
        EXPECT_TRUE(tile.image.samePixels(odd.image));
        EXPECT_TRUE(main.samePixels(MosaicEngine::thumbnail(dir / "odd/photo.jpg", 256)));
    }
}

namespace {

// What every path that decodes a photo makes of one file: the tile analysis, the render
// cache's new rendering of a tile (the same decode at the tile thumbnail size), the main image
// and the inspector (MosaicEngine::thumbnail), and a project's picture, decoded and checked.
struct Verdicts {
    bool tile, cache, main, project, projectCheck;
    friend bool operator==(const Verdicts&, const Verdicts&) = default;
};

Verdicts verdicts(const fs::path& file) {
    const std::string bytes = readFile(file);
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    const ImageBytes::Limits limits{40000, 1e8};
    return Verdicts{tileDecodes(file), !detail::decodeThumbnail(file, 256).isNull(),
                    mainDecodes(file), !ImageBytes::decode(data, limits).isNull(),
                    ImageBytes::check(data, limits) == ImageBytes::Check::sound};
}

std::string flipped(std::string bytes, std::size_t at, int bit) {
    bytes[at] = char(bytes[at] ^ (1 << bit));
    return bytes;
}

}  // namespace

// A JPEG whose entropy-coded data is damaged decodes without an error in libjpeg-turbo, which
// only warns, and its fast Huffman decoder does not even warn about a code of no table. Where the
// decoder stopped tells: a flipped bit makes it lose its place, so that it finishes the blocks
// with data left over or runs into the end marker. Bytes after the end marker are never read.
TEST(DamagedPhotos, DamagedJpegDataIsUnreadableOnEveryPathAndTrailingBytesAreNot) {
    TempFolder dir;
    const std::string clean = readFile(photo);
    const std::size_t scan = clean.find("\xff\xda"), end = clean.rfind("\xff\xd9");
    ASSERT_NE(std::string::npos, scan);
    const std::size_t third = scan + (end - scan) / 3;
    std::string ones = clean, zeros = clean;
    for (std::size_t i = 0; i < 32; ++i) ones.replace(third + 2 * i, 2, "\xff\x00", 2);
    std::fill(zeros.begin() + std::ptrdiff_t(third), zeros.begin() + std::ptrdiff_t(end), '\0');
    const std::size_t header = clean.find("\xff\xdb");
    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
    };
    const Case cases[] = {
        {"a flipped bit: blocks complete before the data", flipped(clean, 104544, 3), false},
        {"another one, later in the scan", flipped(clean, 139227, 1), false},
        {"a flipped bit: a code of no table", flipped(clean, 243276, 0), false},
        {"a flipped bit: the data runs into the end marker", flipped(clean, 69861, 2), false},
        {"codes of all ones at a third", ones, false},
        {"zeros after a third", zeros, false},
        {"sound", clean, true},
        {"garbage after the end marker", clean + std::string(300, 'g') + "\xff\xd8", true},
        {"padding between header segments",
         clean.substr(0, header) + std::string(5, '\0') + clean.substr(header), true},
    };
    const bool yes = true, no = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(dir / "photo.jpg", c.bytes);
        const Verdicts all =
            c.loads ? Verdicts{yes, yes, yes, yes, yes} : Verdicts{no, no, no, no, no};
        EXPECT_EQ(verdicts(dir / "photo.jpg"), all);
    }
    writeText(dir / "clean.jpg", clean);
    writeText(dir / "trailing.jpg", cases[7].bytes);
    EXPECT_TRUE(MosaicEngine::thumbnail(dir / "clean.jpg", 256)
                    .samePixels(MosaicEngine::thumbnail(dir / "trailing.jpg", 256)));
}

// The GIF decoder leaves what a frame's data lacks blank: a GIF cut short is refused by its
// codes, which make fewer pixels than the frame has, before its picture is allocated.
TEST(DamagedPhotos, CutShortGifsAreUnreadableOnEveryPath) {
    TempFolder dir;
    const std::vector<std::uint8_t> gif = uniformGif(300, 200);
    const std::string whole(gif.begin(), gif.end());
    // The frame's data ends with its last sub-block, then the terminator and the trailer.
    const std::string unterminated = whole.substr(0, whole.size() - 2);
    // The first of its sub-blocks (they start after the header, the palette, the frame's
    // descriptor and its code size), then the terminator and the trailer: a file whose blocks
    // are all closed.
    std::size_t at = 13 + 12 + 10 + 1;
    at += 1 + std::uint8_t(whole[at]);  // the first of its two sub-blocks
    const std::string closed = whole.substr(0, at) + std::string("\0;", 2);
    std::vector<std::uint8_t> bomb(gif.begin(), gif.begin() + 13 + 12 + 11);
    bomb[6] = bomb[12 + 13 + 5] = 0xf8, bomb[7] = bomb[12 + 13 + 6] = 0x2a;  // 11000 wide
    bomb[8] = bomb[12 + 13 + 7] = 0xf8, bomb[9] = bomb[12 + 13 + 8] = 0x2a;  // 11000 high
    bomb.insert(bomb.end(), {2, 0x44, 0x01, 0, ';'});
    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
    };
    const Case cases[] = {
        {"whole", whole, true},
        {"cut after its last sub-block", unterminated, false},
        {"cut in half", whole.substr(0, whole.size() / 2), false},
        {"its data ending early, its blocks closed", closed, false},
        {"cut before its last data bytes", whole.substr(0, whole.size() - 8), false},
        {"a few bytes declaring 11000 x 11000", std::string(bomb.begin(), bomb.end()), false},
    };
    const bool yes = true, no = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(dir / "photo.gif", c.bytes);
        const Verdicts all =
            c.loads ? Verdicts{yes, yes, yes, yes, yes} : Verdicts{no, no, no, no, no};
        EXPECT_EQ(verdicts(dir / "photo.gif"), all);
    }
}

namespace {

// Runs `call` on its own thread and fails when it has not returned within a few seconds, as a
// reader blocked in opening `fifo` would not; opening the pipe for writing then releases it.
void expectPrompt(const fs::path& fifo, const std::function<void()>& call) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "still waiting for " << fifo;
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    done.get();
}

}  // namespace

// A pipe, a socket or a device where a photo is expected is skipped like an unreadable photo,
// at once; so is a photo replaced by a pipe after the folder scan.
TEST(DamagedPhotos, OnlyRegularFilesAreOpened) {
    TempFolder dir;
    ASSERT_EQ(0, ::mkfifo((dir / "pipe.png").c_str(), 0600));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "socket.jpg").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(0, ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));
    for (const fs::path& path : {dir / "pipe.png", fs::path(socketPath), fs::path("/dev/zero")}) {
        SCOPED_TRACE(path.string());
        expectPrompt(dir / "pipe.png", [&] {
            EXPECT_FALSE(MosaicEngine::isGeneratedMosaic(path));
            EXPECT_FALSE(mainDecodes(path));
            EXPECT_EQ(Size{}, MosaicCrop::sourcePixels(path));
        });
    }
    ::close(sock);

    writeTestPhoto(dir / "tiles/a.png", 10, 200, 30);
    writeTestPhoto(dir / "tiles/b.png", 200, 10, 30);
    const auto candidates = detail::scanFolder(dir / "tiles", dir / "main.png");
    ASSERT_TRUE(candidates);
    ASSERT_EQ(2u, candidates->size());
    fs::remove(dir / "tiles/b.png");
    ASSERT_EQ(0, ::mkfifo((dir / "tiles/b.png").c_str(), 0600));
    expectPrompt(dir / "tiles/b.png", [&] {
        detail::RenderCache cache;
        const detail::AnalysisSettings settings{40, 30, 256, 4.0 / 3.0, false};
        const std::vector<Tile> tiles = detail::analyseAll(*candidates, settings, cache, {}, 4);
        ASSERT_EQ(1u, tiles.size());
        EXPECT_EQ(dir / "tiles/a.png", tiles[0].url);
    });
}

namespace {

// A sound progressive JPEG of `width` × `height` grey pixels, three components at full
// resolution, with nothing but its first scan (every DC difference 0, coded in one bit): a
// few hundred kilobytes for a picture whose coefficients alone take over a gigabyte.
std::string progressiveGrey(int width, int height) {
    std::string out = "\xff\xd8";
    const auto marker = [&](unsigned char code, const std::string& body) {
        out += '\xff';
        out += char(code);
        const std::size_t n = body.size() + 2;
        out += char(n >> 8);
        out += char(n & 0xff);
        out += body;
    };
    marker(0xdb, std::string(1, '\0') + std::string(64, '\x01'));  // quantisation table 0
    std::string frame = {
        8, char(height >> 8), char(height & 0xff), char(width >> 8), char(width & 0xff), 3};
    for (char id : {1, 2, 3}) frame += std::string{id, 0x11, 0};
    marker(0xc2, frame);
    std::string table(1, '\0');  // DC table 0: one code of one bit, for difference 0
    table += '\x01';
    table += std::string(15, '\0');
    table += '\0';
    marker(0xc4, table);
    marker(0xda, std::string{3, 1, 0, 2, 0, 3, 0, 0, 0, 0});  // DC first scan
    const std::size_t blocks = std::size_t((width + 7) / 8) * ((height + 7) / 8);
    out += std::string((3 * blocks + 7) / 8, '\0');
    out += "\xff\xd9";
    return out;
}

}  // namespace

// Declared sizes and decoder memory are judged alike on every path: a progressive JPEG whose
// coefficients need more than the decoder limit is refused as a tile and as the main image,
// and one within it is read on both.
TEST(DecoderLimits, AreTheSameOnEveryPath) {
    TempFolder dir;
    writeText(dir / "small.jpg", progressiveGrey(2000, 1500));
    EXPECT_TRUE(tileDecodes(dir / "small.jpg"));
    EXPECT_TRUE(mainDecodes(dir / "small.jpg"));
    writeText(dir / "huge.jpg", progressiveGrey(13400, 13400));
    EXPECT_FALSE(tileDecodes(dir / "huge.jpg"));
    EXPECT_FALSE(mainDecodes(dir / "huge.jpg"));
}

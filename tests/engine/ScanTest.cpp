#include <gtest/gtest.h>
#include <libdeflate.h>

#include "BuildFixtures.h"
#include "engine/Draw_p.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicExport.h"
#include "engine/PhotoFormats.h"
#include "engine/TileLibrary_p.h"

using namespace quorvel;
using quorvel::testing::TempFolder;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> relativeNames(const std::vector<fs::path>& paths, const fs::path& root) {
    std::vector<std::string> names;
    // The comparison is purely lexical and resolves no links, so the base must be absolute and
    // normalised like the scanned paths.
    const fs::path base = fs::absolute(root).lexically_normal();
    for (const fs::path& p : paths) names.push_back(p.lexically_relative(base).string());
    return names;
}

// Builds a PNG chunk: length, type, data and checksum, with numbers in big-endian order. The
// length counts the data alone, while the checksum covers type and data, so both are needed for a
// reader to accept it.
std::string chunk(const std::string& type, const std::string& data) {
    std::string out;
    const std::uint32_t n = std::uint32_t(data.size());
    out += char(n >> 24);
    out += char(n >> 16);
    out += char(n >> 8);
    out += char(n);
    const std::string body = type + data;
    out += body;
    const std::uint32_t crc = libdeflate_crc32(0, body.data(), body.size());
    out += char(crc >> 24);
    out += char(crc >> 16);
    out += char(crc >> 8);
    out += char(crc);
    return out;
}

// Writes the density twice, for x and y, then the unit, 9 bytes in all. Unit 1 means per metre, so
// DPI is perMetre × 0.0254; unit 0 gives only an aspect ratio.
std::string pHYs(std::uint32_t perMetre, char unit = 1) {
    std::string d;
    for (int k = 0; k < 2; ++k)
        for (int shift = 24; shift >= 0; shift -= 8) d += char(perMetre >> shift);
    d += unit;
    return chunk("pHYs", d);
}

std::string zlib(const std::string& text) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    // The buffer starts at the worst-case size and is then cut to the length actually written;
    // leftover zero bytes would otherwise end up in the chunk.
    std::string out(libdeflate_zlib_compress_bound(c, text.size()), '\0');
    out.resize(libdeflate_zlib_compress(c, text.data(), text.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// A valid 4 × 3 PNG with `extra` chunks right after IHDR.
std::string pngWith(const std::string& extra) {
    detail::ensureVips();
    const Image image = quorvel::testing::solidImage(4, 3, 9, 8, 7);
    // libvips reads these pixels in place without a copy, so the image has to stay alive until the
    // PNG is written.
    vips::VImage v = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(image.data()),
                                                   image.byteCount(), 4, 3, 4, VIPS_FORMAT_UCHAR);
    void* buffer = nullptr;
    std::size_t size = 0;
    // Stripping metadata leaves `extra` as the only source of text or density marks.
    v.write_to_buffer(".png", &buffer, &size, vips::VImage::option()->set("strip", true));
    std::string png(static_cast<char*>(buffer), size);
    g_free(buffer);
    // Byte 33 is the end of IHDR: 8 bytes of signature plus 4 length, 4 type, 13 data and 4
    // checksum.
    return png.substr(0, 33) + extra + png.substr(33);
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    quorvel::testing::writeText(path, bytes);
}

}  // namespace

TEST(Scan, RulesForNamesFoldersAndLinks) {
    TempFolder dir;
    const fs::path t = dir / "tiles";
    for (const char* name :
         {"IMG_0001.JPG", "notes.txt", "photo", ".hidden.jpg", ".secret/in.jpg",
          "sub/sub2/deep.png", "Holiday.app/in.jpg", "Lib.photoslibrary/x/in.jpg",
          "Kit.framework/in.jpg", "Z.jpg", "a.jpg", "b/1.jpg", "a/2.jpg", "main.jpg", "raw.CR2",
          "scan.TiFF", "x.webp", "e\xcc\x81.jpg", "f.jpg"}) {
        writeBytes(t / name, "bytes");  // the scan looks at names only
    }
    fs::create_directories(t / "folder.jpg");  // a folder with a photo's name
    fs::create_symlink(t / "IMG_0001.JPG", t / "link.jpg");
    fs::create_symlink(t / "sub", t / "linked-folder");
    writeBytes(dir / "outside/far.jpg", "bytes");
    fs::create_symlink(dir / "outside", t / "outside-link");

    // The second argument names a file to leave out. It is spelled with a detour through "sub/.."
    // and must still match main.jpg.
    const auto found = detail::scanFolder(t, t / "sub/../main.jpg");
    ASSERT_TRUE(found);
    // Sorted on NFC code points, case-sensitive: upper case first, and the decomposed "é"
    // (composed to U+00E9) after "f".
    const std::vector<std::string> expected = {"IMG_0001.JPG", "Z.jpg",        "a.jpg",
                                               "a/2.jpg",      "b/1.jpg",      "f.jpg",
                                               "raw.CR2",      "scan.TiFF",    "sub/sub2/deep.png",
                                               "x.webp",       "e\xcc\x81.jpg"};
    // Hidden entries, the app, photoslibrary and framework folders, and all links are missing.
    // "a.jpg" comes before "a/2.jpg" because '.' (0x2E) sorts before '/' (0x2F), so whole paths
    // are compared, not folder by folder.
    EXPECT_EQ(relativeNames(*found, t), expected);
    for (const fs::path& p : *found) EXPECT_TRUE(p.is_absolute());

    // Relative paths name the same files.
    const fs::path cwd = fs::current_path();
    // The working directory belongs to the whole process, so it is restored before any assertion
    // can leave the test early.
    fs::current_path(dir.path());
    const auto relative = detail::scanFolder("tiles/./sub/..", "tiles/main.jpg");
    fs::current_path(cwd);
    ASSERT_TRUE(relative);
    // The working directory has changed back by now, so this holds only if the scan already
    // returned absolute paths.
    EXPECT_EQ(relativeNames(*relative, t), expected);
}

TEST(Scan, PhotoExtensions) {
    struct Case {
        const char* path;
        bool photo, raw;
    };
    // Matching ignores case and looks at the last extension only, so "g.jpg.txt" fails. "/p/.jpg"
    // is a hidden file without an extension. Every raw format here is also a photo.
    const Case cases[] = {
        {"/p/a.jpg", true, false},      {"/p/IMG_1.JPEG", true, false}, {"/p/b.Tiff", true, false},
        {"/p/c.avif", true, false},     {"/p/d.DNG", true, true},       {"/p/e.rw2", true, true},
        {"/p/f.Cr3", true, true},       {"/p/jpg", false, false},       {"/p/.jpg", false, false},
        {"/p/g.jpg.txt", false, false}, {"/p/h.", false, false},        {"/p/i.jp", false, false},
        {"/p/j.pdf", false, false},     {"/p/k.svg", false, false},     {"/p/l.jpgx", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PhotoFormats::isPhoto(c.path), c.photo) << c.path;
        EXPECT_EQ(PhotoFormats::isRaw(c.path), c.raw) << c.path;
    }
    EXPECT_EQ(PhotoFormats::rawExtensions().size(), 8u);
    EXPECT_EQ(PhotoFormats::rawExtensions().front(), "dng");
}

TEST(Scan, FoldersThatCannotBeEnumerated) {
    TempFolder dir;
    writeBytes(dir / "file.jpg", "x");
    EXPECT_FALSE(detail::scanFolder(dir / "missing", dir / "m.jpg"));
    EXPECT_FALSE(detail::scanFolder(dir / "file.jpg", dir / "m.jpg"));
    // The folder holds only the file left out, so the scan succeeds with an empty list, which
    // differs from the failures above.
    const auto empty = detail::scanFolder(dir.path(), dir / "file.jpg");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    if (::geteuid() != 0) {  // root reads every folder
        writeBytes(dir / "locked/in.jpg", "x");
        writeBytes(dir / "open.jpg", "x");
        fs::permissions(dir / "locked", fs::perms::none);
        const auto partial = detail::scanFolder(dir.path(), dir / "file.jpg");
        // Access is given back before the assertions, so a failed one does not leave a folder
        // behind that cannot be opened.
        fs::permissions(dir / "locked", fs::perms::owner_all);
        ASSERT_TRUE(partial);
        // An unreadable subfolder is skipped without failing the whole scan.
        EXPECT_EQ(relativeNames(*partial, dir.path()), std::vector<std::string>{"open.jpg"});
    }
}

TEST(Scan, PathOrder) {
    EXPECT_TRUE(detail::pathLess("/p/Z.jpg", "/p/a.jpg"));
    EXPECT_TRUE(detail::pathLess("/p/a/2.jpg", "/p/b/1.jpg"));
    EXPECT_TRUE(detail::pathLess("/p/f.jpg", "/p/e\xcc\x81.jpg"));  // é composes to U+00E9
    // Both spellings of é compose to the same character. Whatever the order, each must not be less
    // than the other at once, since sorting relies on that.
    EXPECT_FALSE(detail::pathLess("/p/e\xcc\x81.jpg", "/p/\xc3\xa9.jpg") &&
                 detail::pathLess("/p/\xc3\xa9.jpg", "/p/e\xcc\x81.jpg"));
    // Two different names with invalid bytes must not count as equal, or their order would be left
    // open.
    EXPECT_TRUE(detail::pathLess("/p/\xff.jpg", "/p/\xfe\xff.jpg") ||
                detail::pathLess("/p/\xfe\xff.jpg", "/p/\xff.jpg"));  // invalid UTF-8 still ordered
}

TEST(GeneratedMosaic, MarksAndNames) {
    TempFolder dir;
    const Image image = quorvel::testing::solidImage(8, 6, 100, 100, 100);
    MosaicExport::savePNG(image, dir / "export.png");
    quorvel::testing::writePhoto(dir / "Quorvel.png", image, 300);
    quorvel::testing::writePhoto(dir / "Quorvel_12.png", image, 300);
    quorvel::testing::writePhoto(dir / "Quorvel - 3.png", image, 300);
    quorvel::testing::writePhoto(dir / "72/Quorvel.png", image, 72);
    quorvel::testing::writePhoto(dir / "my Quorvel.png", image, 300);
    quorvel::testing::writePhoto(dir / "quorvel.png", image, 300);  // case-sensitive
    quorvel::testing::writePhoto(dir / "Quorvel 2.jpg", image, 300);
    quorvel::testing::writePhoto(dir / "jpg72/Quorvel 2.jpg", image, 72);
    quorvel::testing::writePhoto(dir / "Quorvel.tif", image, 300);
    writeBytes(dir / "ztxt.png",
               pngWith(chunk("zTXt", std::string("Software\0\0", 10) + zlib("Quorvel"))));
    writeBytes(dir / "itxt.png",
               pngWith(chunk("iTXt", std::string("Software\0\0\0en\0\0", 15) + "Quorvel")));
    writeBytes(dir / "itxtz.png",
               pngWith(chunk("iTXt", std::string("Software\0\1\0\0\0", 13) + zlib("Quorvel"))));
    writeBytes(dir / "other.png",
               pngWith(chunk("tEXt", std::string("Software\0", 9) + "Quorvel 2")));
    writeBytes(dir / "comment.png",
               pngWith(chunk("tEXt", std::string("Comment\0", 8) + "Quorvel")));
    writeBytes(dir / "Quorvel7.png", pngWith(pHYs(11811)));     // 299.9994 rounds to 300
    writeBytes(dir / "Quorvel8.png", pngWith(pHYs(11811, 0)));  // no unit: no DPI
    writeBytes(dir / "Quorvel9.png", pngWith(pHYs(11830)));     // 300.48 rounds to 300
    writeBytes(dir / "Quorvel10.png", pngWith(pHYs(11850)));    // 300.99 rounds to 301
    writeBytes(dir / "Quorvel.jpg", "not an image");
    // BMPs state their resolution in pixels per metre.
    for (const auto& [name, perMetre] :
         {std::pair{"Quorvel 4.bmp", 11811}, {"Quorvel 5.bmp", 2835}}) {
        std::vector<std::uint8_t> bmp =
            quorvel::testing::bmpBytes(quorvel::testing::solidImage(4, 3, 1, 2, 3));
        for (int i = 0; i < 4; ++i) bmp[38 + std::size_t(i)] = std::uint8_t(perMetre >> (8 * i));
        quorvel::testing::writeBytes(dir / name, bmp);
    }

    const std::pair<const char*, bool> cases[] = {
        {"export.png", true},      {"Quorvel.png", true},     {"Quorvel_12.png", true},
        {"Quorvel - 3.png", true}, {"72/Quorvel.png", false}, {"my Quorvel.png", false},
        {"quorvel.png", false},    {"Quorvel 2.jpg", true},   {"jpg72/Quorvel 2.jpg", false},
        {"Quorvel.tif", true},     {"ztxt.png", true},        {"itxt.png", true},
        {"itxtz.png", true},       {"other.png", false},      {"comment.png", false},
        {"Quorvel7.png", true},    {"Quorvel8.png", false},   {"Quorvel9.png", true},
        {"Quorvel10.png", false},  {"Quorvel.jpg", false},    {"missing.png", false},
        {"Quorvel 4.bmp", true},   {"Quorvel 5.bmp", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(MosaicEngine::isGeneratedMosaic(dir / name), expected) << name;
}

TEST(GeneratedMosaic, BadPngHeadersAreReadSafely) {
    const std::string sig = pngWith("").substr(0, 8);
    const std::string ihdr = pngWith("").substr(8, 25);
    struct Case {
        const char* name;
        std::string bytes;
        bool isPng;
        bool hasSoftware;
        bool hasDpi;
    };
    const Case cases[] = {
        {"empty", "", false, false, false},
        {"short signature", sig.substr(0, 5), false, false, false},
        {"signature only", sig, true, false, false},
        {"chunk longer than the file", sig + std::string("\x7f\xff\xff\xfftEXtSoftware", 16), true,
         false, false},
        {"truncated chunk header", sig + std::string("\0\0\0", 3), true, false, false},
        {"text without separator", sig + chunk("tEXt", "SoftwareQuorvel"), true, false, false},
        {"zTXt not deflate", sig + chunk("zTXt", std::string("Software\0\0garbage", 17)), true,
         false, false},
        {"zTXt bad method", sig + chunk("zTXt", std::string("Software\0\7", 10) + zlib("Quorvel")),
         true, false, false},
        {"iTXt cut short", sig + chunk("iTXt", std::string("Software\0\0", 10)), true, false,
         false},
        {"pHYs too short", sig + chunk("pHYs", "12345678"), true, false, false},
        {"after IDAT ignored",
         sig + ihdr + chunk("IDAT", "x") + chunk("tEXt", std::string("Software\0Quorvel", 16)),
         true, false, false},
        {"good", sig + ihdr + chunk("tEXt", std::string("Software\0Quorvel", 16)) + pHYs(11811),
         true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto marks = detail::readPngMarks(
            reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(marks.isPng, c.isPng);
        EXPECT_EQ(marks.software.has_value(), c.hasSoftware);
        EXPECT_EQ(marks.dpi.has_value(), c.hasDpi);
        if (c.hasSoftware) {
            EXPECT_EQ(*marks.software, "Quorvel");
        }
        if (c.hasDpi) {
            EXPECT_EQ(*marks.dpi, 300);
        }
    }
    EXPECT_FALSE(detail::readPngMarks(nullptr, 0).isPng);
}

TEST(Scan, AnalysisSkipsWhatItCannotUse) {
    TempFolder dir;
    quorvel::testing::writeTestPhoto(dir / "good.png", 30, 60, 90);
    writeBytes(dir / "text.jpg", "a text file that only looks like a photo");
    MosaicExport::savePNG(quorvel::testing::solidImage(8, 8, 1, 1, 1), dir / "Quorvel.png");
    // The first two values are the cell size, and 1.2 is its ratio, 12 / 10.
    const detail::AnalysisSettings settings{12, 10, 256, 1.2, false};
    EXPECT_TRUE(detail::analyse(dir / "good.png", settings));
    // A scan would accept this file by its extension; only decoding shows that it is no picture.
    EXPECT_FALSE(detail::analyse(dir / "text.jpg", settings));
    EXPECT_FALSE(detail::analyse(dir / "Quorvel.png", settings));
    EXPECT_FALSE(detail::analyse(dir / "missing.png", settings));

    // Indices of later tiles shift down past the skipped ones; progress counts every candidate.
    const std::vector<fs::path> candidates = {dir / "Quorvel.png", dir / "good.png",
                                              dir / "text.jpg", dir / "good.png"};
    detail::RenderCache cache;
    std::vector<double> progress;
    const auto tiles =
        detail::analyseAll(candidates, settings, cache, [&](double v) { progress.push_back(v); });
    // The same photo appears twice among the candidates and gives two tiles, so duplicates are not
    // merged.
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0].url, dir / "good.png");
    EXPECT_EQ(cache.count(), 2u);  // one rendering per tile
    // The share is taken of the four candidates, not of the two tiles: 0.45 / 4 = 0.1125. One
    // report is expected for the whole run.
    EXPECT_EQ(progress, std::vector<double>{0.45 / 4});
}

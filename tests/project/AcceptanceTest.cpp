// Which files open and which are refused, and with which failure.

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include <vips/vips8>

#include "ProjectTestSupport.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Checks which project files and embedded pictures are accepted, and which kind of failure is
// reported for the rest. A test starts from the sample project, edits its property-list tree, its
// fields or its raw bytes, writes the result into a temporary folder and lets open() reduce
// loading to one outcome, compared by name. Among the edited projects, a tree that does not decode
// (missing key, wrong type, malformed URL) counts as a format failure, while one that decodes but
// breaks a rule is invalid. The setter helpers change the tree in place and hand their new nodes
// over to it. The picture tests call MosaicProject::image() directly, where refusal means a null
// image.
enum class Outcome { opens, invalid, format, fileSystem };

// Outcomes are compared as text so that a failed check prints words instead of numbers. The
// strings are literals, so the returned pointer stays valid after the call. The last return is
// reached only by a value outside the enumeration.
const char* name(Outcome o) {
    switch (o) {
        case Outcome::opens:
            return "opens";
        case Outcome::invalid:
            return "invalid";
        case Outcome::format:
            return "decoder failure";
        case Outcome::fileSystem:
            return "file-system failure";
    }
    return "";
}

Outcome open(const fs::path& file) {
    try {
        MosaicProject::load(file);
        return Outcome::opens;
    } catch (const MosaicProject::ProjectError& e) {
        switch (e.kind()) {
            case MosaicProject::ProjectError::Kind::invalid:
                return Outcome::invalid;
            case MosaicProject::ProjectError::Kind::format:
                return Outcome::format;
            case MosaicProject::ProjectError::Kind::fileSystem:
                return Outcome::fileSystem;
        }
    }
    return Outcome::opens;
}

// The dictionary takes ownership of the new node and frees the one it replaces. A negative value
// is stored as the unsigned number with the same bits, so −1 becomes 2⁶⁴ − 1, and the rows that
// use it expect a refusal.
void setInteger(plist_t dict, const char* key, std::int64_t v) {
    plist_dict_set_item(dict, key, plist_new_uint(static_cast<std::uint64_t>(v)));
}
// The settings are a dictionary nested in the root. Keys such as "speed" and "version" sit in the
// root itself and go through setInteger() directly.
void setSetting(plist_t root, const char* key, std::int64_t v) {
    setInteger(plist_dict_get_item(root, "settings"), key, v);
}
// A location is stored as a dictionary, not as a bare string, which is why the "relative URL with
// base" case can add a second entry to it.
void setURL(plist_t dict, const char* key, const char* url) {
    plist_dict_set_item(dict, key, locationNode(url));
}
// A rectangle is stored as two nested arrays, [[x, y], [width, height]]. Each append passes
// ownership to the parent and the last call passes the whole to `dict`, so nothing is freed here.
void setRect(plist_t dict, const char* key, Rect r) {
    plist_t node = plist_new_array(), origin = plist_new_array(), size = plist_new_array();
    plist_array_append_item(origin, plist_new_real(r.x));
    plist_array_append_item(origin, plist_new_real(r.y));
    plist_array_append_item(size, plist_new_real(r.width));
    plist_array_append_item(size, plist_new_real(r.height));
    plist_array_append_item(node, origin);
    plist_array_append_item(node, size);
    plist_dict_set_item(dict, key, node);
}
// Always edits the record at index 3, the fourth tile, and leaves the others as they were.
void setDPI(plist_t root, double dpi) {
    plist_dict_set_item(tileNode(root, 3), "effectiveDPI", plist_new_real(dpi));
}
// Replaces the tiles with `count` copies of the first one, numbered 1, 2, 3, …
void setRecordCount(plist_t root, unsigned count) {
    plist_t tiles = plist_dict_get_item(root, "tiles");
    // The first tile has to be copied before the array is replaced, because setting "tiles" frees
    // the old array and its items. This copy never joins the tree and is freed separately. With a
    // count of 0 the loop does nothing and an empty array is stored.
    plist_t first = plist_copy(plist_array_get_item(tiles, 0));
    plist_t fresh = plist_new_array();
    for (unsigned i = 0; i < count; ++i) {
        plist_t tile = plist_copy(first);
        setInteger(tile, "id", i + 1);
        plist_array_append_item(fresh, tile);
    }
    plist_free(first);
    plist_dict_set_item(root, "tiles", fresh);
}

// Computes the CRC-32 that PNG uses, bit by bit with the reflected polynomial: the register starts
// as all ones and the result is inverted. The nine ASCII bytes "123456789" give 0xCBF43926.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        c ^= data[i];
        // The subtraction yields all ones when the lowest bit is set and 0 otherwise, so the
        // polynomial is applied only when a 1 is shifted out.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A PNG signature, an IHDR chunk claiming width × height (8-bit RGB) and IEND: no pixels.
std::vector<std::uint8_t> pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // PNG stores numbers with the highest byte first: 300 becomes 00 00 01 2C.
    auto put32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) png.push_back(std::uint8_t(v >> s));
    };
    // A chunk is length, type, data and checksum. The length counts the data alone, while the
    // checksum covers type and data, so `start` is taken after the length has been written. A
    // wrong checksum would get the header itself refused and hide the claimed size from the test.
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        put32(std::uint32_t(data.size()));
        const std::size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        put32(crc32(png.data() + start, png.size() - start));
    };
    std::vector<std::uint8_t> ihdr;
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(std::uint8_t(v >> s));
    // After width and height come bit depth 8, colour type 2 (RGB) and zeros for compression,
    // filter and interlacing, which completes the 13 bytes of an IHDR.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IEND", {});
    return png;
}

// Each case edits the parsed tree (`edit`) or, for large changes, the project before it is
// encoded (`change`).
struct Case {
    // Shown with a failed check, so it has to identify the row on its own.
    const char* what;
    // May be null, in which case the project is encoded unedited.
    std::function<void(plist_t)> edit;
    Outcome expected;
    // When this is set it replaces `edit`, which is then not called. The default lets ordinary
    // rows end after the expected outcome.
    std::function<void(MosaicProject&)> change = nullptr;
};

// Needs at least one tile to copy from. The new ids run from 1 without gaps, because repeated or
// descending ids would be refused for a reason other than the count.
void setRecordCount(MosaicProject& p, std::size_t count) {
    p.tiles.resize(count, p.tiles[0]);
    for (std::size_t i = 0; i < count; ++i) p.tiles[i].id = std::int64_t(i) + 1;
}

}  // namespace

TEST(ProjectAcceptance, EditedProjects) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"unchanged", nullptr, Outcome::opens},
        // Decoding
        {"missing key", [](plist_t r) { plist_dict_remove_item(r, "speed"); }, Outcome::format},
        {"missing setting",
         [](plist_t r) {
             plist_dict_remove_item(plist_dict_get_item(r, "settings"), "faceCropping");
         },
         Outcome::format},
        {"missing record key", [](plist_t r) { plist_dict_remove_item(tileNode(r, 1), "crop"); },
         Outcome::format},
        {"version as string",
         [](plist_t r) { plist_dict_set_item(r, "version", plist_new_string("1")); },
         Outcome::format},
        {"faceCropping as integer", [](plist_t r) { setSetting(r, "faceCropping", 1); },
         Outcome::format},
        {"columns as real",
         [](plist_t r) {
             plist_dict_set_item(plist_dict_get_item(r, "settings"), "columns", plist_new_real(40));
         },
         Outcome::format},
        {"mosaicPNG as string",
         [](plist_t r) { plist_dict_set_item(r, "mosaicPNG", plist_new_string("png")); },
         Outcome::format},
        {"DPI as string",
         [](plist_t r) {
             plist_dict_set_item(tileNode(r, 0), "effectiveDPI", plist_new_string("300"));
         },
         Outcome::format},
        {"rect with three parts",
         [](plist_t r) {
             plist_array_append_item(plist_dict_get_item(tileNode(r, 0), "rect"),
                                     plist_new_real(1));
         },
         Outcome::format},
        {"URL with a space", [](plist_t r) { setURL(r, "mainURL", "file:///a b.jpg"); },
         Outcome::format},
        {"URL with a broken escape", [](plist_t r) { setURL(r, "mainURL", "file:///a%2.jpg"); },
         Outcome::format},
        {"empty URL", [](plist_t r) { setURL(tileNode(r, 2), "sourceURL", ""); }, Outcome::format},
        {"URL with a bad scheme", [](plist_t r) { setURL(r, "folderURL", "1file:///a/"); },
         Outcome::format},
        {"location without relative",
         [](plist_t r) { plist_dict_set_item(r, "mainURL", plist_new_dict()); }, Outcome::format},
        // Version, settings, speed
        {"version 2", [](plist_t r) { setInteger(r, "version", 2); }, Outcome::invalid},
        {"columns 29", [](plist_t r) { setSetting(r, "columns", 29); }, Outcome::invalid},
        {"columns 30", [](plist_t r) { setSetting(r, "columns", 30); }, Outcome::opens},
        {"columns 100", [](plist_t r) { setSetting(r, "columns", 100); }, Outcome::opens},
        {"columns 101", [](plist_t r) { setSetting(r, "columns", 101); }, Outcome::invalid},
        {"clarity -1", [](plist_t r) { setSetting(r, "clarity", -1); }, Outcome::invalid},
        {"clarity 101", [](plist_t r) { setSetting(r, "clarity", 101); }, Outcome::invalid},
        {"inches 16", [](plist_t r) { setSetting(r, "inches", 16); }, Outcome::invalid},
        {"inches 8", [](plist_t r) { setSetting(r, "inches", 8); }, Outcome::opens},
        {"maxUses 0", [](plist_t r) { setSetting(r, "maxUses", 0); }, Outcome::opens},
        {"maxUses 20", [](plist_t r) { setSetting(r, "maxUses", 20); }, Outcome::invalid},
        {"repeatGap 4", [](plist_t r) { setSetting(r, "repeatGap", 4); }, Outcome::invalid},
        // The matching: absent is standard, a name this program does not know is refused.
        {"matching fine",
         [](plist_t r) {
             plist_dict_set_item(plist_dict_get_item(r, "settings"), "matching",
                                 plist_new_string("fine"));
         },
         Outcome::opens},
        {"matching standard",
         [](plist_t r) {
             plist_dict_set_item(plist_dict_get_item(r, "settings"), "matching",
                                 plist_new_string("standard"));
         },
         Outcome::opens},
        {"matching unknown",
         [](plist_t r) {
             plist_dict_set_item(plist_dict_get_item(r, "settings"), "matching",
                                 plist_new_string("Fine"));
         },
         Outcome::invalid},
        {"matching as integer", [](plist_t r) { setSetting(r, "matching", 1); }, Outcome::format},
        {"speed 0", [](plist_t r) { setInteger(r, "speed", 0); }, Outcome::opens},
        {"speed 3", [](plist_t r) { setInteger(r, "speed", 3); }, Outcome::invalid},
        {"speed -1", [](plist_t r) { setInteger(r, "speed", -1); }, Outcome::invalid},
        // Locations
        {"web main URL", [](plist_t r) { setURL(r, "mainURL", "https://example.com/a.jpg"); },
         Outcome::invalid},
        {"relative folder URL without base", [](plist_t r) { setURL(r, "folderURL", "tiles/"); },
         Outcome::invalid},
        {"file URL on another host", [](plist_t r) { setURL(r, "mainURL", "file://server/a.jpg"); },
         Outcome::invalid},
        {"localhost file URL", [](plist_t r) { setURL(r, "mainURL", "file://localhost/a.jpg"); },
         Outcome::opens},
        {"relative URL with base",
         [](plist_t r) {
             plist_t loc = locationNode("../b.jpg");
             plist_dict_set_item(loc, "base", locationNode("file:///x/y/"));
             plist_dict_set_item(r, "mainURL", loc);
         },
         Outcome::opens},
        {"web source URL", [](plist_t r) { setURL(tileNode(r, 5), "sourceURL", "http://a/b.jpg"); },
         Outcome::invalid},
        // Images
        {"mosaic header claims 40,001 pixels of width",
         [](plist_t r) {
             auto png = pngHeaderOnly(40'001, 1);
             plist_dict_set_item(r, "mosaicPNG",
                                 plist_new_data((const char*)png.data(), png.size()));
         },
         Outcome::invalid},
        {"mosaic header claims 10,001 × 10,000 pixels",
         [](plist_t r) {
             auto png = pngHeaderOnly(10'001, 10'000);
             plist_dict_set_item(r, "mosaicPNG",
                                 plist_new_data((const char*)png.data(), png.size()));
         },
         Outcome::invalid},
        {"mosaic header without pixels",
         [](plist_t r) {
             auto png = pngHeaderOnly(300, 200);
             plist_dict_set_item(r, "mosaicPNG",
                                 plist_new_data((const char*)png.data(), png.size()));
         },
         Outcome::invalid},
        {"main image is not an image",
         [](plist_t r) { plist_dict_set_item(r, "mainPNG", plist_new_data("hello", 5)); },
         Outcome::invalid},
        {"empty mosaic data",
         [](plist_t r) { plist_dict_set_item(r, "mosaicPNG", plist_new_data("", 0)); },
         Outcome::invalid},
        {"SVG as main image",
         [](plist_t r) {
             const char svg[] =
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>";
             plist_dict_set_item(r, "mainPNG", plist_new_data(svg, sizeof svg - 1));
         },
         Outcome::invalid},
        // Records
        {"no records", [](plist_t r) { setRecordCount(r, 0); }, Outcome::invalid},
        {"20,000 records", nullptr, Outcome::opens,
         [](MosaicProject& p) { setRecordCount(p, 20'000); }},
        {"20,001 records", nullptr, Outcome::invalid,
         [](MosaicProject& p) { setRecordCount(p, 20'001); }},
        {"records out of order",
         [](plist_t r) {
             setInteger(tileNode(r, 0), "id", 2);
             setInteger(tileNode(r, 1), "id", 1);
         },
         Outcome::invalid},
        {"repeated id", [](plist_t r) { setInteger(tileNode(r, 1), "id", 1); }, Outcome::invalid},
        {"first id 0", [](plist_t r) { setInteger(tileNode(r, 0), "id", 0); }, Outcome::invalid},
        {"a missing cell",
         [](plist_t r) { plist_array_remove_item(plist_dict_get_item(r, "tiles"), 2); },
         Outcome::opens},
        {"rect touching right and top",
         [](plist_t r) {
             setRect(tileNode(r, 2), "rect", {200, 100, 100, 100});
         },
         Outcome::opens},
        {"rect one pixel beyond the right",
         [](plist_t r) {
             setRect(tileNode(r, 2), "rect", {201, 100, 100, 100});
         },
         Outcome::invalid},
        {"rect one pixel beyond the top",
         [](plist_t r) {
             setRect(tileNode(r, 2), "rect", {200, 101, 100, 100});
         },
         Outcome::invalid},
        {"rect below the bottom",
         [](plist_t r) {
             setRect(tileNode(r, 4), "rect", {100, -1, 100, 100});
         },
         Outcome::invalid},
        {"empty rect",
         [](plist_t r) {
             setRect(tileNode(r, 0), "rect", {0, 100, 0, 100});
         },
         Outcome::invalid},
        {"NaN rect",
         [nan](plist_t r) {
             setRect(tileNode(r, 0), "rect", {nan, 100, 100, 100});
         },
         Outcome::invalid},
        {"crop beyond the unit square",
         [](plist_t r) {
             setRect(tileNode(r, 0), "crop", {0.5, 0, 0.6, 1});
         },
         Outcome::invalid},
        {"whole crop",
         [](plist_t r) {
             setRect(tileNode(r, 0), "crop", {0, 0, 1, 1});
         },
         Outcome::opens},
        {"empty crop",
         [](plist_t r) {
             setRect(tileNode(r, 0), "crop", {0, 0, 1, 0});
         },
         Outcome::invalid},
        {"NaN DPI", [nan](plist_t r) { setDPI(r, nan); }, Outcome::invalid},
        {"infinite DPI", [inf](plist_t r) { setDPI(r, inf); }, Outcome::invalid},
        {"negative DPI", [](plist_t r) { setDPI(r, -1); }, Outcome::invalid},
        {"DPI 0 (photo without size metadata)", [](plist_t r) { setDPI(r, 0); }, Outcome::opens},
        {"tiny positive DPI", [](plist_t r) { setDPI(r, 1e-300); }, Outcome::opens},
        {"integer DPI (the format has a real)",
         [](plist_t r) { setInteger(tileNode(r, 0), "effectiveDPI", 300); }, Outcome::format},
    };

    TempFolder dir;
    const MosaicProject project = sampleProject();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "case.qvrz";
        if (c.change) {
            MosaicProject changed = project;
            c.change(changed);
            writeBytes(file, detail::encodeProject(changed));
        } else {
            writeBytes(file, editedPlist(project, c.edit));
        }
        EXPECT_STREQ(name(open(file)), name(c.expected));
        // Opening leaves nothing behind, whatever the outcome.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"case.qvrz"});
    }
}

TEST(ProjectAcceptance, DamagedFiles) {
    TempFolder dir;
    const auto valid = editedPlist(sampleProject(), nullptr);
    const fs::path file = dir / "f.qvrz";
    // Overwrites the same file each time, so a case must not rely on what the previous one left
    // there. The returned name is a literal and outlives the call.
    auto outcome = [&](const std::vector<std::uint8_t>& bytes) {
        writeBytes(file, bytes);
        return name(open(file));
    };
    // An empty file is reported as invalid, unlike the truncated ones below, which are decoder
    // failures.
    EXPECT_STREQ(outcome({}), name(Outcome::invalid));
    EXPECT_STREQ(
        outcome(std::vector<std::uint8_t>(valid.begin(), valid.begin() + valid.size() / 2)),
        name(Outcome::format));
    // A binary property list is read starting from the trailer at its end, so losing a single byte
    // is enough to spoil it.
    EXPECT_STREQ(outcome(std::vector<std::uint8_t>(valid.begin(), valid.end() - 1)),
                 name(Outcome::format));
    const std::string text = "this is not a property list";
    EXPECT_STREQ(outcome(std::vector<std::uint8_t>(text.begin(), text.end())),
                 name(Outcome::format));
    {
        // The bytes form a proper property list, but its root is an array where a project needs a
        // dictionary.
        plist_t array = plist_new_array();
        plist_array_append_item(array, plist_new_uint(1));
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(array, &bytes, &length);
        EXPECT_STREQ(outcome(std::vector<std::uint8_t>(bytes, bytes + length)),
                     name(Outcome::format));
        // The bytes were copied into a vector for the check, so the library's buffer can go. It
        // needs libplist's own release function, and the tree is freed separately.
        plist_to_bin_free(bytes);
        plist_free(array);
    }
    // A NUL character inside a location string, raw (ASCII and UTF-16 strings) or escaped,
    // is refused instead of cutting the path short.
    for (const char* url : {"file:///a/mainQ.jpg", "file:///a/mainQ\xC3\xA9.jpg"}) {
        SCOPED_TRACE(url);
        // A string beyond ASCII is stored as UTF-16 with the high byte first, so its Q appears as
        // the bytes 00 51. The accented letter in the second URL exists to force that form.
        const bool wide = std::string(url).find('\xC3') != std::string::npos;
        auto bytes = editedPlist(sampleProject(), [&](plist_t r) { setURL(r, "mainURL", url); });
        // The wide marker begins with a NUL, so its length of 2 has to be given, or the string
        // would come out empty.
        const std::string marker = wide ? std::string("\0Q", 2) : "mainQ";
        const std::string raw(bytes.begin(), bytes.end());
        const std::size_t at = raw.find(marker);
        ASSERT_NE(at, std::string::npos);
        // The last byte of the marker is the Q in both forms, and zeroing it produces a NUL
        // character. Patching one byte in place keeps the file's length and internal offsets
        // valid, so the string's content is the only thing that changed.
        bytes[at + marker.size() - 1] = 0;
        EXPECT_STREQ(outcome(bytes), name(Outcome::format));
    }
    // An escaped NUL is well-formed URL text, so decoding succeeds. The refusal comes afterwards
    // and is reported as invalid instead of as a decoder failure.
    EXPECT_STREQ(
        outcome(editedPlist(sampleProject(),
                            [](plist_t r) { setURL(r, "mainURL", "file:///a/m%00.jpg"); })),
        name(Outcome::invalid));
    const std::string json = "{\"version\": 1}";
    EXPECT_STREQ(outcome(std::vector<std::uint8_t>(json.begin(), json.end())),
                 name(Outcome::format));

    // Larger than 512 MiB (a sparse file): refused before anything is read.
    writeBytes(file, valid);
    // The size is 512 × 1024 × 1024 + 1, one byte over the limit. The file begins with the valid
    // project, and resizing pads it with zeros.
    fs::resize_file(file, 536'870'913);
    EXPECT_STREQ(name(open(file)), name(Outcome::invalid));

    EXPECT_STREQ(name(open(dir / "missing.qvrz")), name(Outcome::fileSystem));
    // A folder exists and can be found, so it counts as invalid rather than as a file-system
    // failure like the missing file above.
    fs::create_directory(dir / "folder.qvrz");
    EXPECT_STREQ(name(open(dir / "folder.qvrz")), name(Outcome::invalid));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f.qvrz", "folder.qvrz"}));
}

TEST(ProjectAcceptance, FailuresDescribeThemselves) {
    TempFolder dir;
    try {
        MosaicProject::load(dir / "gone.qvrz");
        FAIL();
    } catch (const MosaicProject::ProjectError& e) {
        EXPECT_EQ(description(e),
                  "The project \xE2\x80\x9Cgone.qvrz\xE2\x80\x9D could not be opened: No such file "
                  "or directory.");
    }
    writeBytes(dir / "k.qvrz",
               editedPlist(sampleProject(), [](plist_t r) { plist_dict_remove_item(r, "tiles"); }));
    try {
        MosaicProject::load(dir / "k.qvrz");
        FAIL();
    } catch (const MosaicProject::ProjectError& e) {
        EXPECT_NE(description(e).find("tiles"), std::string::npos) << description(e);
    }
}

TEST(ProjectImage, SizeLimitsAndFormats) {
    // 40,000 pixels a side is the largest width accepted.
    const auto wide = MosaicProject::png(patternImage(40'000, 1));
    const Image decoded = MosaicProject::image(wide);
    // A hard assertion, because the checks that follow make no sense on a null image.
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.width(), 40'000);
    // The limit is tried on each axis separately, followed by a width of 0 and by no data at all.
    // All four have to give a null image rather than an exception.
    EXPECT_TRUE(MosaicProject::image(pngHeaderOnly(40'001, 1)).isNull());
    EXPECT_TRUE(MosaicProject::image(pngHeaderOnly(1, 40'001)).isNull());
    EXPECT_TRUE(MosaicProject::image(pngHeaderOnly(0, 1)).isNull());
    EXPECT_TRUE(MosaicProject::image({}).isNull());

    // Damaged image data is refused rather than shown with rows that were never decoded.
    auto damaged = MosaicProject::png(patternImage(64, 64));
    // The closing IEND chunk takes 12 bytes and the checksum before it 4, so an offset of 20 from
    // the end falls among the last four data bytes. XOR with a nonzero value is certain to change
    // the byte.
    damaged[damaged.size() - 20] ^= 0x5A;  // inside the last IDAT chunk
    EXPECT_TRUE(MosaicProject::image(damaged).isNull());

    // Transparency comes back premultiplied.
    std::vector<std::uint8_t> px = {100, 50, 0, 128, 255, 255, 255, 255};
    // The colours are already multiplied by their alpha, so none exceeds it. PNG stores them
    // unmultiplied: 100 at alpha 128 is written as about 199 and comes back as 199 × 128 ÷ 255,
    // about 99.9. Rounding on the way explains the tolerance of 1.
    const Image translucent(2, 1, PixelFormat::RGBA, px);
    const Image back = MosaicProject::image(MosaicProject::png(translucent));
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.format(), PixelFormat::RGBA);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(back.data()[i], px[i], 1) << i;
}

// Pictures in the other formats a project may hold: refused when damaged, and each judged by
// its own decode while other threads leave messages in libvips' shared error buffer and clear
// it.
TEST(ProjectImage, EachDecodeIsJudgedByItsOwnResult) {
    // libvips computes pixels on demand, so the copy into memory lets the later encodings reuse
    // one decoded picture instead of reading the file again. The thumbnail measures at most 300
    // pixels a side, which keeps the many decodes quick.
    vips::VImage photo =
        vips::VImage::thumbnail(QUORVEL_TESTDATA "/exif-orientation/Landscape_1.jpg", 300)
            .copy_memory();
    // The suffix selects the encoder, with its options in square brackets. libvips allocates the
    // buffer, which is copied into a vector and then released with g_free().
    auto encoded = [&](const char* suffix) {
        void* data = nullptr;
        std::size_t size = 0;
        photo.write_to_buffer(suffix, &data, &size);
        std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(data),
                                        static_cast<std::uint8_t*>(data) + size);
        g_free(data);
        return bytes;
    };
    // Keeps the first three quarters, so the header is still readable and the loss shows only
    // while the pixels are being decoded. The argument is taken by value, so the caller's bytes
    // stay whole.
    const auto cut = [](std::vector<std::uint8_t> bytes) {
        bytes.resize(bytes.size() * 3 / 4);
        return bytes;
    };
    std::vector<std::uint8_t> scrambled = encoded(".jpg");
    // Overwrites 32 bytes from the middle on with a fixed pattern. The length is unchanged, so
    // this picture differs from the ones cut short: its end is present and the damage lies inside.
    for (std::size_t i = scrambled.size() / 2; i < scrambled.size() / 2 + 32; ++i) {
        scrambled[i] = std::uint8_t(i * 97);
    }
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool opens;
    };
    const std::vector<Case> cases{
        {"JPEG", encoded(".jpg"), true},
        {"progressive JPEG", encoded(".jpg[interlace]"), true},
        {"GIF", encoded(".gif"), true},
        {"TIFF", encoded(".tif[compression=deflate]"), true},
        {"WebP", encoded(".webp"), true},
        {"JPEG cut short", cut(encoded(".jpg")), false},
        {"JPEG with corrupt data", scrambled, false},
        {"progressive JPEG cut short", cut(encoded(".jpg[interlace]")), false},
        {"GIF cut short", cut(encoded(".gif")), false},
        {"TIFF cut short", cut(encoded(".tif[compression=deflate]")), false},
        {"WebP cut short", cut(encoded(".webp")), false},
    };
    std::atomic<bool> done = false;
    // The thread keeps filling and emptying the error buffer that libvips shares across the
    // process. A decode that judged itself by that buffer would now and then refuse a good picture
    // because of a foreign message, or accept a damaged one because its own had been cleared.
    std::thread noise([&] {
        while (!done) {
            vips_error("noise", "a message of another thread's decode");
            // Yielding between the two calls gives the decoding thread a chance to run while the
            // foreign message is in the buffer.
            std::this_thread::yield();
            vips_error_clear();
        }
    });
    // Which decode meets which message is a matter of timing, so the 11 pictures are each decoded
    // 20 times.
    for (int round = 0; round < 20; ++round) {
        for (const Case& c : cases) {
            // A non-fatal check on purpose: returning from here would destroy a thread that has
            // not been joined, and that ends the whole program.
            EXPECT_EQ(c.opens, !MosaicProject::image(c.bytes).isNull()) << c.name;
        }
    }
    // The flag has to be set before joining, since the thread runs until it sees it. Joining here
    // also keeps `done`, which the thread uses by reference, alive long enough.
    done = true;
    noise.join();
}

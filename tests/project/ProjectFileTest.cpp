// Saving and opening projects: the round trip, independent readers and writers, other image
// formats, and atomic saves.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include <vips/vips8>

#include "ProjectTestSupport.h"
#include "support/AddressSpaceLimit.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Runs `command` and gives its standard output, or nothing when it cannot run.
std::optional<std::string> run(const std::string& command) {
    // popen hands the command to a shell, so file names inside it must go through shellQuoted.
    // Standard error is not captured.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // A missing program still gives a valid pipe, because the shell itself starts; it shows up
    // here as a non-zero status. Output read from a failed command is discarded.
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

// Imports plistlib rather than just starting Python, so a missing module also counts as
// unavailable.
bool havePython() { return std::system("python3 -c 'import plistlib' >/dev/null 2>&1") == 0; }

std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Parses the "key=value" lines printed by the checking script. Lines without "=" are ignored, and
// a repeated key keeps its last value.
std::map<std::string, std::string> keyValues(const std::string& text) {
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack a newline; it then runs to the end of the text, and start moves
        // past the end, which stops the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (const auto eq = line.find('='); eq != std::string::npos) {
            // Splits at the first "=", so the value may contain more of them.
            values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        start = end + 1;
    }
    return values;
}

}  // namespace

TEST(ProjectFile, RoundTripKeepsEveryField) {
    TempFolder dir;
    const MosaicProject project = sampleProject();
    const fs::path file = dir / "My Mosaic.qvrz";
    project.save(file);
    // The folder holds the project and nothing else, so no temporary file stays behind after a
    // successful save.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"My Mosaic.qvrz"});

    const MosaicProject::Loaded loaded = MosaicProject::load(file);
    EXPECT_EQ(loaded.project, project);
    // These fields are compared again on their own so that a failure shows which one differs.
    EXPECT_EQ(loaded.project.mainURL, project.mainURL);
    EXPECT_EQ(loaded.project.folderURL, project.folderURL);
    EXPECT_EQ(loaded.project.tiles, project.tiles);

    // The two pictures come back in different formats: the mosaic as RGBX, the main image as RGBA
    // with its alpha kept.
    EXPECT_EQ(loaded.mosaic.format(), PixelFormat::RGBX);
    EXPECT_TRUE(loaded.mosaic.samePixels(patternImage(300, 200)));
    EXPECT_EQ(loaded.main.format(), PixelFormat::RGBA);
    EXPECT_TRUE(loaded.main.samePixels(patternImage(120, 80, PixelFormat::RGBA)));
}

TEST(ProjectFile, MatchingIsStoredOnlyWhenFine) {
    // A standard project is the file it was before the matching could be chosen: its settings
    // hold no matching key. A fine one holds the key and opens as fine.
    TempFolder dir;
    for (const MosaicSettings::Matching matching : MosaicSettings::matchingValues) {
        MosaicProject project = sampleProject();
        project.settings.matching = matching;
        const fs::path file = dir / "project.qvrz";
        project.save(file);
        EXPECT_EQ(MosaicProject::load(file).project.settings, project.settings);

        const std::vector<std::uint8_t> bytes = readBytes(file);
        plist_t root = nullptr;
        plist_from_bin(reinterpret_cast<const char*>(bytes.data()), std::uint32_t(bytes.size()),
                       &root);
        ASSERT_NE(root, nullptr);
        plist_t settings = plist_dict_get_item(root, "settings");
        EXPECT_EQ(plist_dict_get_size(settings),
                  matching == MosaicSettings::Matching::fine ? 7u : 6u);
        plist_t stored = plist_dict_get_item(settings, "matching");
        if (matching == MosaicSettings::Matching::fine) {
            ASSERT_NE(stored, nullptr);
            char* text = nullptr;
            plist_get_string_val(stored, &text);
            EXPECT_STREQ(text, "fine");
            std::free(text);
        } else {
            EXPECT_EQ(stored, nullptr);
        }
        plist_free(root);
    }
}

TEST(ProjectFile, AssembledFromAFinishedBuild) {
    const MosaicProject sample = sampleProject();
    const MosaicProject project = MosaicProject::assemble(
        sample.settings, MosaicAnimationSpeed::ten, sample.mainURL, sample.folderURL,
        patternImage(120, 80, PixelFormat::RGBA), patternImage(300, 200), sample.tiles);
    EXPECT_EQ(project, sample);
    // The automatic speed is stored as 0. An empty tile list gets through assemble, although save
    // refuses one, as SaveRefusesWhatOpeningWouldRefuse shows.
    EXPECT_EQ(
        MosaicProject::assemble(sample.settings, MosaicAnimationSpeed::automatic, sample.mainURL,
                                sample.folderURL, patternImage(4, 4), patternImage(4, 4), {})
            .speed,
        0);
    // A picture that cannot be encoded fails the whole document.
    for (const bool mainMissing : {true, false}) {
        EXPECT_THROW(
            MosaicProject::assemble(sample.settings, MosaicAnimationSpeed::ten, sample.mainURL,
                                    sample.folderURL, mainMissing ? Image() : patternImage(4, 4),
                                    mainMissing ? patternImage(4, 4) : Image(), {}),
            MosaicProject::ProjectError);
    }
}

TEST(ProjectFile, SavedProjectReadsBackWithAnIndependentReader) {
    if (!havePython()) GTEST_SKIP() << "python3 with plistlib is not available";
    TempFolder dir;
    // The apostrophe and spaces in the name would break the command line if shellQuoted did not
    // handle them.
    const fs::path file = dir / "it's a project.qvrz";
    sampleProject().save(file);
    const auto out =
        run("python3 " +
            shellQuoted(std::string(QUORVEL_FIXTURES) + "/project/check_saved_project.py") + " " +
            shellQuoted(file.string()));
    // Empty when the script exits with an error, so the test must stop before dereferencing it.
    ASSERT_TRUE(out.has_value());
    const auto values = keyValues(*out);
    EXPECT_EQ(values.at("format"), "binary");
    EXPECT_EQ(values.at("types"), "ok");
    // The file holds percent-encoded URLs, with a trailing slash for the folder, while a loaded
    // project gives plain paths, as the next test shows.
    EXPECT_EQ(values.at("mainURL"), "file:///home/someone/Pictures/main%20image%20%C3%A9.jpg");
    EXPECT_EQ(values.at("folderURL"), "file:///home/someone/Pictures/Tile%20folder/");
    EXPECT_EQ(values.at("tile0"),
              "file:///home/someone/Pictures/Tile%20folder/photo%20%230%25.jpg");
    EXPECT_EQ(values.at("tiles"), "6");
}

TEST(ProjectFile, ProjectFromAnIndependentWriterOpens) {
    // Written by tests/fixtures/project/make_plistlib_project.py (Python's plistlib, binary).
    const auto loaded =
        MosaicProject::load(fs::path(QUORVEL_FIXTURES) / "project/plistlib-binary.qvrz");
    const MosaicProject& p = loaded.project;
    EXPECT_EQ(p.version, 1);
    EXPECT_EQ(p.settings, (MosaicSettings{30, 100, 24, 5, 1, true}));
    EXPECT_EQ(p.speed, 0);
    EXPECT_EQ(p.mainURL, "/srv/photos/Main Picture.png");
    EXPECT_EQ(p.folderURL, "/srv/photos/Tiles \xC3\xA9t\xC3\xA9");
    // Stops the test before the indexing below if the count is wrong.
    ASSERT_EQ(p.tiles.size(), 2u);
    EXPECT_EQ(p.tiles[0].sourceURL, "/srv/photos/Tiles \xC3\xA9t\xC3\xA9/a.jpg");
    EXPECT_EQ(p.tiles[0].rect, (Rect{0, 0, 20, 20}));
    EXPECT_EQ(p.tiles[0].crop, (Rect{0, 0.25, 1, 0.5}));
    // 212.5, like the crop fractions above, is exact in binary, so comparing without a tolerance
    // works.
    EXPECT_EQ(p.tiles[0].effectiveDPI, 212.5);
    // Resolved against its "base" location.
    EXPECT_EQ(p.tiles[1].sourceURL, "/srv/photos/Tiles \xC3\xA9t\xC3\xA9/b c.heic");
    EXPECT_EQ(p.tiles[1].id, 2);
    EXPECT_EQ(loaded.mosaic.width(), 40);
    EXPECT_EQ(loaded.mosaic.height(), 20);
    // Pixels take four bytes, so x = 3 starts at byte 12: red is byte 12 and green byte 13. Rows 0
    // and 2 together would expose swapped channels or axes.
    EXPECT_EQ(loaded.mosaic.row(0)[4 * 3 + 0], 18);  // red = 6 x at x = 3
    EXPECT_EQ(loaded.mosaic.row(2)[4 * 3 + 1], 24);  // green = 12 y at y = 2
    EXPECT_EQ(loaded.main.width(), 16);
    EXPECT_EQ(loaded.main.format(), PixelFormat::RGBA);
}

TEST(ProjectFile, XMLPropertyListOpens) {
    TempFolder dir;
    const MosaicProject project = sampleProject();
    // Saving writes the binary form, so the XML version comes from the test helper, with no edit
    // applied.
    writeBytes(dir / "xml.qvrz", editedPlist(project, nullptr, /*xml=*/true));
    EXPECT_EQ(MosaicProject::load(dir / "xml.qvrz").project, project);
}

TEST(ProjectFile, JPEGStoredAsMosaicImageOpens) {
    TempFolder dir;
    MosaicProject project = sampleProject();
    // A uniform grey of the same 300 by 200 size as the sample mosaic, so the tile rectangles
    // still fit the picture.
    vips::VImage jpeg =
        vips::VImage::black(300, 200, vips::VImage::option()->set("bands", 3)) + 128;
    void* buffer = nullptr;
    std::size_t size = 0;
    // Adding a constant in vips gives floating-point pixels, hence the cast back to 8 bits before
    // encoding.
    jpeg.cast(VIPS_FORMAT_UCHAR).write_to_buffer(".jpg", &buffer, &size);
    // Despite its name the field now holds JPEG bytes, and both save and load must accept them.
    // They are copied here because the vips buffer is released right after.
    project.mosaicPNG.assign(static_cast<std::uint8_t*>(buffer),
                             static_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    project.save(dir / "jpeg.qvrz");
    const auto loaded = MosaicProject::load(dir / "jpeg.qvrz");
    EXPECT_EQ(loaded.mosaic.width(), 300);
    EXPECT_EQ(loaded.mosaic.height(), 200);
    EXPECT_EQ(loaded.mosaic.format(), PixelFormat::RGBX);
    // Samples the red byte of the pixel at x = 150, y = 100. JPEG is lossy, so a difference of 2
    // is allowed.
    EXPECT_NEAR(loaded.mosaic.row(100)[4 * 150], 128, 2);
}

// The engine gives effective DPI 0 for a photo without size metadata and no record for a cell
// whose tile copy failed; such projects must open again after saving.
TEST(ProjectFile, ProjectsTheEngineCanProduceReopen) {
    TempFolder dir;
    MosaicProject project = sampleProject();
    project.tiles[2].effectiveDPI = 0;
    project.tiles.erase(project.tiles.begin() + 4);  // ids 1, 2, 3, 4, 6
    project.save(dir / "gaps.qvrz");
    const auto loaded = MosaicProject::load(dir / "gaps.qvrz");
    // The gap in the ids must survive: records are neither renumbered nor rejected for it.
    EXPECT_EQ(loaded.project, project);
    // An effective DPI of 0 counts as low resolution.
    EXPECT_TRUE(loaded.project.tiles[2].isLowResolution());
}

TEST(ProjectFile, SaveRefusesWhatOpeningWouldRefuse) {
    TempFolder dir;
    const fs::path file = dir / "kept.qvrz";
    sampleProject().save(file);
    const auto before = readBytes(file);

    std::vector<std::function<void(MosaicProject&)>> edits = {
        [](MosaicProject& p) {
            p.tiles.resize(20'001, p.tiles[0]);
            for (std::size_t i = 0; i < p.tiles.size(); ++i) p.tiles[i].id = std::int64_t(i) + 1;
        },
        [](MosaicProject& p) { p.tiles.clear(); },
        [](MosaicProject& p) { p.settings.inches = 16; },
        [](MosaicProject& p) { p.speed = 3; },
        [](MosaicProject& p) { p.tiles[1].rect.x = 201; },
        [](MosaicProject& p) {
            p.mosaicPNG = {1, 2, 3};
        },
        [](MosaicProject& p) { p.mainPNG.clear(); },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        SCOPED_TRACE(i);
        MosaicProject p = sampleProject();
        edits[i](p);
        EXPECT_EQ(failureOf([&] { p.save(file); }), MosaicProject::ProjectError::Kind::invalid);
        EXPECT_EQ(readBytes(file), before);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept.qvrz"});
    }
}

TEST(ProjectFile, FailedWritesLeaveTheOldFileAndNoTemporaryFile) {
    TempFolder dir;
    const MosaicProject project = sampleProject();

    // Replacing works and leaves only the new file.
    const fs::path file = dir / "p.qvrz";
    writeBytes(file, {'o', 'l', 'd'});
    project.save(file);
    EXPECT_EQ(MosaicProject::load(file).project, project);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.qvrz"});

    // A folder in the way: the rename fails after the temporary file was written.
    fs::create_directory(dir / "taken.qvrz");
    try {
        project.save(dir / "taken.qvrz");
        ADD_FAILURE() << "saving over a folder succeeded";
    } catch (const MosaicProject::ProjectError& e) {
        EXPECT_EQ(e.kind(), MosaicProject::ProjectError::Kind::fileSystem);
        EXPECT_NE(description(e).find("taken.qvrz"), std::string::npos) << description(e);
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"p.qvrz", "taken.qvrz"}));
    EXPECT_TRUE(fs::is_empty(dir / "taken.qvrz"));

    // A missing folder.
    EXPECT_EQ(failureOf([&] { project.save(dir / "missing" / "p.qvrz"); }),
              MosaicProject::ProjectError::Kind::fileSystem);

    // A folder that cannot be written (permissions do not bind the superuser).
    if (::geteuid() != 0) {
        const auto before = readBytes(file);
        fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(failureOf([&] { sampleProject().save(file); }),
                  MosaicProject::ProjectError::Kind::fileSystem);
        fs::permissions(dir.path(), fs::perms::owner_all);
        EXPECT_EQ(readBytes(file), before);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"p.qvrz", "taken.qvrz"}));
    }
}

TEST(ProjectFile, PNGOfANullImageIsRefused) {
    EXPECT_EQ(failureOf([] { MosaicProject::png(Image()); }),
              MosaicProject::ProjectError::Kind::invalid);
    const auto bytes = MosaicProject::png(patternImage(3, 2));
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(bytes[1], 'P');
    EXPECT_EQ(description(MosaicProject::ProjectError::invalid),
              "This project is damaged or uses an unsupported format.");
}

// A picture that cannot be decoded for want of memory is no damaged project.
TEST(ProjectFile, RunningOutOfMemoryWhileOpeningIsReportedAsSuch) {
    TempFolder dir;
    MosaicProject project = sampleProject();
    // 48 MB decoded, made without holding the picture (which would leave the memory reserved).
    void* data = nullptr;
    std::size_t size = 0;
    (vips::VImage::black(4000, 3000, vips::VImage::option()->set("bands", 3)) + 90)
        .cast(VIPS_FORMAT_UCHAR)
        .write_to_buffer(".png", &data, &size);
    // The picture is one flat colour, so its PNG is small while decoding needs 4000 x 3000 pixels
    // of four bytes, 48,000,000 in all.
    project.mosaicPNG.assign(static_cast<std::uint8_t*>(data),
                             static_cast<std::uint8_t*>(data) + size);
    g_free(data);
    for (MosaicTileRecord& record : project.tiles) record.rect.x += 1;
    project.save(dir / "large.qvrz");
    bool outOfMemory = false;
    {
        // 16 << 20 is 16,777,216 bytes, about a third of what the decoded mosaic needs. The
        // enclosing block ends the limit's lifetime before the final checks, which need memory
        // again.
        quorvel::testing::AddressSpaceLimit limit(16 << 20);
        if (!limit.available()) GTEST_SKIP() << "no address-space limit here";
        // Only std::bad_alloc sets the flag. Other exceptions are swallowed, leaving it false, so
        // a ProjectError for a damaged file fails the check after the block instead of ending the
        // test here.
        try {
            MosaicProject::load(dir / "large.qvrz");
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        } catch (...) {
        }
    }
    EXPECT_TRUE(outOfMemory);
    // The same file opens once the limit is gone, which shows that the failure came from memory
    // and not from the contents.
    EXPECT_EQ(MosaicProject::load(dir / "large.qvrz").project, project);
}

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BuildFixtures.h"
#include "engine/FaceStore_p.h"
#include "engine/MosaicAnalysisCache.h"
#include "engine/MosaicEngine.h"

using namespace quorvel;
using namespace quorvel::testing;
namespace fs = std::filesystem;

namespace {

// Files just written are not taken by their identity (their times may still change within the
// same clock tick); photos in a real folder are older. The tests date theirs back.
void age(const fs::path& path) {
    // An hour is far longer than any clock tick, so the file can be taken by its identity.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// A main image and a folder of photos: a portrait with a face, coloured photos, one stored
// rotated, and a file that is skipped.
class AnalysisCache : public ::testing::Test {
  protected:
    // Also called by hand between the cases of a test below. copy_file refuses to overwrite, so
    // the tiles folder has to be removed before a second call.
    void SetUp() override {
        writePhoto(dir_ / "main.png", makeImage(90, 60, [](int x, int y) {
                       return std::array<std::uint8_t, 3>{std::uint8_t(x * 2), std::uint8_t(y * 4),
                                                          std::uint8_t(200 - x)};
                   }));
        fs::create_directories(tiles());
        fs::copy_file(fs::path(QUORVEL_TESTDATA) / "face" / "face.jpg", tiles() / "face.jpg");
        // Each photo has its own colour and width, from 40 to 48 pixels. The colour values stay
        // within a byte up to the last one, where i = 8 gives 224, 40 and 210.
        for (int i = 0; i < 9; ++i)
            writeTestPhoto(tiles() / ("photo-" + std::to_string(i) + ".png"), std::uint8_t(i * 28),
                           std::uint8_t(200 - i * 20), std::uint8_t(90 + i * 15), 40 + i, 30);
        writeText(tiles() / "notes.jpg", "not a photo");
        // Without this no file would be taken by its identity, and the tests that expect a reuse
        // would fail.
        for (const auto& entry : fs::directory_iterator(tiles())) age(entry.path());
    }

    fs::path tiles() const { return dir_ / "tiles"; }
    fs::path main() const { return dir_ / "main.png"; }
    fs::path faces() const { return dir_ / "cache" / "faces"; }

    // A null cache gives the reference build that the cached ones are compared with. The default
    // arguments keep two calls comparable when only the cache differs.
    BuildRun run(MosaicAnalysisCache* cache, double strength = 0.8, int columns = 6,
                 bool faces = true) {
        BuildOptions o;
        o.columns = columns;
        o.strength = strength;
        o.repeatGap = 1;
        o.faces = faces;
        o.cache = cache;
        return build(main(), tiles(), o);
    }

    TempFolder dir_;
};

TEST_F(AnalysisCache, SecondBuildTakesTheLibraryAndGivesTheSameResult) {
    MosaicAnalysisCache cache(faces());
    // The reference is built without the cache, so it leaves the counters below untouched.
    const BuildRun cold = run(nullptr);
    ASSERT_FALSE(cold.error);
    const BuildRun first = run(&cache);
    expectSame(cold, first);
    EXPECT_EQ(cache.counts().libraryReuses, 0);
    EXPECT_EQ(cache.counts().facesDetected, 10);  // the photos that decode
    EXPECT_EQ(cache.counts().libraries, 1u);

    // Again, and with other settings that leave the analysis as it was.
    expectSame(cold, run(&cache));
    // The strength is not part of what the cache keeps, so each of these builds must reuse the
    // library and still match an uncached build of the same strength.
    for (const double strength : {0.0, 0.35, 1.0}) {
        SCOPED_TRACE(strength);
        expectSame(run(nullptr, strength), run(&cache, strength));
    }
    // One reuse from the repeated build and three from the strengths; the first build only filled
    // the cache. Detection stays at the ten photos of that first build.
    EXPECT_EQ(cache.counts().libraryReuses, 4);
    EXPECT_EQ(cache.counts().facesDetected, 10);
}

TEST_F(AnalysisCache, ANewProcessTakesTheFacesFromDisk) {
    const BuildRun cold = run(nullptr);
    {
        MosaicAnalysisCache first(faces());
        expectSame(cold, run(&first));
    }
    ASSERT_TRUE(fs::exists(faces()));
    MosaicAnalysisCache second(faces());
    expectSame(cold, run(&second));
    EXPECT_EQ(second.counts().libraryReuses, 0);
    EXPECT_EQ(second.counts().facesRead, 10);
    EXPECT_EQ(second.counts().facesDetected, 0);

    // Removing the folder only costs the detection.
    fs::remove_all(faces());
    MosaicAnalysisCache third(faces());
    expectSame(cold, run(&third));
    EXPECT_EQ(third.counts().facesDetected, 10);

    // Cells of another shape at the same thumbnail size (7 columns make cells of 1.07 : 1, 6
    // square ones): the detector looks for the faces that can move those crops, so the faces
    // kept for the square cells are not taken for them.
    MosaicAnalysisCache fourth(faces());
    expectSame(run(nullptr, 0.8, 7), run(&fourth, 0.8, 7));
    EXPECT_EQ(fourth.counts().facesRead, 0);
    EXPECT_EQ(fourth.counts().facesDetected, 10);
}

TEST_F(AnalysisCache, OtherGeometryOrFaceCroppingAnalysesAgain) {
    MosaicAnalysisCache cache(faces());
    run(&cache);
    expectSame(run(nullptr, 0.8, 9), run(&cache, 0.8, 9));  // other tile size
    expectSame(run(nullptr, 0.8, 6, false), run(&cache, 0.8, 6, false));
    EXPECT_EQ(cache.counts().libraryReuses, 0);
    // At most two libraries are kept, the most recent ones.
    EXPECT_EQ(cache.counts().libraries, 2u);
    // Three libraries were built in turn: 6 columns, 9 columns, and 6 columns without faces. The
    // first was dropped for the third, so 9 columns is still there and gives the one reuse.
    run(&cache, 0.5, 9);
    EXPECT_EQ(cache.counts().libraryReuses, 1);
    // Six columns with faces is the dropped one, so it is analysed again and the count stays at 1.
    run(&cache, 0.5, 6, true);
    EXPECT_EQ(cache.counts().libraryReuses, 1);
}

TEST_F(AnalysisCache, AChangedReplacedAddedOrDeletedPhotoIsNeverServedStale) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
    };
    const std::vector<Case> cases = {
        {"changed in place, same size",
         [](const fs::path& t) {
             // The new time is one second after the old one, which is still about an hour ago. The
             // file therefore counts as old enough to be taken by its identity, and only the
             // changed identity can reveal the new pixels.
             const fs::file_time_type before = fs::last_write_time(t / "photo-3.png");
             writeTestPhoto(t / "photo-3.png", 250, 10, 10, 43, 30);
             fs::last_write_time(t / "photo-3.png", before + std::chrono::seconds(1));
         }},
        {"replaced by another file with the same times",
         [](const fs::path& t) {
             // The replacement carries the old write time, so that time alone cannot give the
             // change away; another part of the identity has to differ.
             const fs::file_time_type before = fs::last_write_time(t / "photo-4.png");
             writeTestPhoto(t / "other.png", 10, 250, 10, 44, 30);
             fs::last_write_time(t / "other.png", before);
             fs::rename(t / "other.png", t / "photo-4.png");
         }},
        {"deleted", [](const fs::path& t) { fs::remove(t / "photo-5.png"); }},
        {"added",
         [](const fs::path& t) {
             writeTestPhoto(t / "photo-9.png", 10, 10, 250, 50, 30);
             // Dated back so that the new file itself, and not its fresh time, is what makes the
             // cache analyse again.
             age(t / "photo-9.png");
         }},
        {"the damaged file repaired",
         [](const fs::path& t) {
             writeTestPhoto(t / "notes.jpg", 90, 120, 110, 30, 30);
             age(t / "notes.jpg");
         }},
        {"changed just now, times unchanged",
         [](const fs::path& t) {
             // Written again now: its identity may not change within the clock's tick, so it is
             // never taken by it.
             writeTestPhoto(t / "photo-6.png", 10, 250, 250, 46, 30);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the untouched folder, because the changes would otherwise pile up.
        fs::remove_all(tiles());
        SetUp();
        // A cache folder for each case keeps the faces stored by one from reaching the next.
        MosaicAnalysisCache cache(dir_ / c.what);
        const BuildRun before = run(&cache);
        ASSERT_FALSE(before.error);
        c.change(tiles());
        // Built after the change and without a cache, so it shows what the folder holds now.
        const BuildRun cold = run(nullptr);
        expectSame(cold, run(&cache));
        EXPECT_EQ(cache.counts().libraryReuses, 0);
        // A change that left the mosaic as it was would let a stale result pass the comparison
        // above. A different number of events is enough; otherwise the records and pixels are
        // compared up to the first difference.
        bool differs = cold.events.size() != before.events.size();
        for (std::size_t i = 0; !differs && i < cold.events.size(); ++i)
            differs = !(cold.events[i].record == before.events[i].record) ||
                      !cold.events[i].image.samePixels(before.events[i].image);
        EXPECT_TRUE(differs) << "the change does not show in the mosaic";
        // A fresh process with only the faces on disk agrees too.
        MosaicAnalysisCache fresh(dir_ / c.what);
        expectSame(cold, run(&fresh));
    }
}

TEST_F(AnalysisCache, LibrariesAreBoundedByBytes) {
    // A library larger than the whole limit of 1000 bytes is not kept at all, but the build that
    // made it still gives the right result.
    MosaicAnalysisCache small(faces(), 1000);
    expectSame(run(nullptr), run(&small));
    EXPECT_EQ(small.counts().libraries, 0u);
    run(&small);
    EXPECT_EQ(small.counts().libraryReuses, 0);

    MosaicAnalysisCache cache(faces());
    run(&cache);
    const std::size_t bytes = cache.counts().libraryBytes;
    // Ten renderings of 50 × 50 and ten fallbacks of at most 48 × 48, besides the numbers.
    EXPECT_GE(bytes, std::size_t(10 * 50 * 50 * 4));
    // The bounds come to 100000 and 208544 bytes, the upper one with 16 KiB for the numbers.
    EXPECT_LT(bytes, std::size_t(10 * (50 * 50 + 48 * 48) * 4 + 16 * 1024));
    cache.clear();
    EXPECT_EQ(cache.counts().libraries, 0u);
}

// --- the face files --------------------------------------------------------------------------

detail::FaceEntry entry(const std::string& path, std::int64_t used, int faces = 1) {
    detail::FaceEntry e;
    e.path = path;
    e.identity = {1, 2, 3, 4, 5};
    e.thumbnailSize = 256;
    e.cellAspect = 1;
    e.lastUsed = used;
    for (int i = 0; i < faces; ++i) e.faces.push_back(Rect{0.25, 0.5, 0.125 * (i + 1), 0.25});
    return e;
}

// Paths that all fall in one bucket, so that one file holds them.
std::vector<std::string> pathsOfOneBucket(int count, int& bucket) {
    std::vector<std::string> out;
    // The first path tried sets the bucket, so it is also the first match and comes out as element
    // 0. The loop has no limit of its own: it runs until enough paths have fallen in that bucket.
    bucket = detail::FaceStore::bucketOf("/photos/100000.jpg");
    for (int i = 0; int(out.size()) < count; ++i) {
        // One length for all, so that every entry takes as many bytes.
        std::string p = "/photos/" + std::to_string(100000 + i) + ".jpg";
        if (detail::FaceStore::bucketOf(p) == bucket) out.push_back(p);
    }
    return out;
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    // Lowest byte first: 0xfffffff0 is written as f0 ff ff ff. The four bytes must already exist,
    // since they are overwritten and not appended.
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

TEST(FaceStore, FilesRoundTripAndDamagedOrForeignPartsAreLeftOut) {
    int bucket = 0;
    const std::vector<std::string> paths = pathsOfOneBucket(3, bucket);
    const std::vector<detail::FaceEntry> entries = {entry(paths[0], 10, 0), entry(paths[1], 20, 2),
                                                    entry(paths[2], 30, 1)};
    const std::vector<std::uint8_t> good = detail::FaceStore::serialise(entries, bucket);
    bool damaged = true;
    EXPECT_EQ(detail::FaceStore::parse(good, bucket, &damaged), entries);
    EXPECT_FALSE(damaged);

    // The first entry's body starts at 20 (16 bytes of header, 4 of length); its path at 84.
    const std::size_t first = 16, pathAt = 20 + 64;
    const std::size_t firstSize = 8 + 64 + paths[0].size() + 4;
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        std::size_t kept;  // entries still read
    };
    const std::vector<Case> cases = {
        {"empty file", [](auto& b) { b.clear(); }, 0},
        {"another program's file", [](auto& b) { b[0] = 'X'; }, 0},
        {"the version before", [](auto& b) { b[8] = 1; }, 0},
        {"another bucket's file", [](auto& b) { b[12] ^= 1; }, 0},
        {"header only", [](auto& b) { b.resize(16); }, 0},
        {"cut inside the last entry", [](auto& b) { b.resize(b.size() - 5); }, 2},
        {"cut inside a length", [=](auto& b) { b.resize(first + firstSize + 2); }, 1},
        {"a flipped bit in a path", [=](auto& b) { b[pathAt] ^= 4; }, 2},
        {"a length past the end", [=](auto& b) { put32(b, first, 0xfffffff0u); }, 0},
        {"a length of zero", [=](auto& b) { put32(b, first, 0); }, 0},
        {"a checksum that does not match", [=](auto& b) { b[first + firstSize - 1] ^= 1; }, 2},
        {"trailing garbage",
         [](auto& b) {
             b.insert(b.end(), {1, 2, 3});
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        damaged = false;
        const auto parsed = detail::FaceStore::parse(bytes, bucket, &damaged);
        EXPECT_EQ(parsed.size(), c.kept);
        EXPECT_EQ(damaged, !bytes.empty() && bytes.size() != 16);  // a bare header is empty
        for (const auto& e : parsed)
            EXPECT_NE(std::find(entries.begin(), entries.end(), e), entries.end());
    }

    // Entries with a valid checksum whose contents are not what this program writes.
    struct Bad {
        const char* what;
        std::function<void(detail::FaceEntry&)> spoil;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Bad> bad = {
        {"face not a number", [=](auto& e) { e.faces[0].x = nan; }},
        {"face outside the picture", [](auto& e) { e.faces[0].width = 0.9; }},
        {"empty face", [](auto& e) { e.faces[0].height = 0; }},
        {"negative face", [](auto& e) { e.faces[0].y = -0.1; }},
        {"thumbnail size 0", [](auto& e) { e.thumbnailSize = 0; }},
        {"thumbnail size huge", [](auto& e) { e.thumbnailSize = 1 << 20; }},
        {"cell aspect 0", [](auto& e) { e.cellAspect = 0; }},
        {"cell aspect not a number", [=](auto& e) { e.cellAspect = nan; }},
        {"path with a NUL", [](auto& e) { e.path[3] = '\0'; }},
        {"path of another bucket",
         [&](auto& e) {
             for (int i = 0; detail::FaceStore::bucketOf(e.path) == bucket; ++i)
                 e.path = "/elsewhere/" + std::to_string(i);
         }},
        {"path too long", [](auto& e) { e.path = std::string(5000, 'a'); }},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.what);
        std::vector<detail::FaceEntry> spoilt = entries;
        c.spoil(spoilt[1]);
        damaged = false;
        const auto parsed = detail::FaceStore::parse(detail::FaceStore::serialise(spoilt, bucket),
                                                     bucket, &damaged);
        EXPECT_TRUE(damaged);
        EXPECT_EQ(parsed, (std::vector<detail::FaceEntry>{entries[0], entries[2]}));
    }

    // A key twice: the first one counts.
    std::vector<detail::FaceEntry> twice = entries;
    twice.push_back(entry(paths[0], 99, 3));
    EXPECT_EQ(
        detail::FaceStore::parse(detail::FaceStore::serialise(twice, bucket), bucket, &damaged),
        entries);
    EXPECT_TRUE(damaged);
}

TEST(FaceStore, FindsOnlyTheSameVersionAndRewritesDamagedFiles) {
    TempFolder dir;
    detail::FaceStore store(dir / "faces");
    detail::FaceEntry e = entry("/photos/a.jpg", 0, 2);
    store.save({e}, 1000);
    const std::vector<fs::path> paths = {"/photos/a.jpg", "/photos/a.jpg", "/photos/b.jpg",
                                         "/photos/a.jpg"};
    detail::FileIdentity other = e.identity;
    other.modifiedNs += 1;
    const auto found =
        store.find(paths, {e.identity, other, e.identity, std::nullopt}, e.thumbnailSize, 1);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0], e.faces);
    EXPECT_FALSE(found[1]);  // another version of the file
    EXPECT_FALSE(found[2]);
    EXPECT_FALSE(found[3]);
    EXPECT_FALSE(store.find({"/photos/a.jpg"}, {e.identity}, 512, 1)[0]);  // another size
    // Another cell aspect: the detector looks for other faces there.
    EXPECT_FALSE(store.find({"/photos/a.jpg"}, {e.identity}, e.thumbnailSize, 1.5)[0]);

    // A damaged file is ignored, and the next save writes it whole again.
    const fs::path file = store.bucketPath(detail::FaceStore::bucketOf(e.path));
    std::vector<std::uint8_t> bytes = readBytes(file);
    bytes.back() ^= 0xff;
    writeBytes(file, bytes);
    EXPECT_FALSE(store.find({e.path}, {e.identity}, e.thumbnailSize, 1)[0]);
    store.save({}, 2000);
    bool damaged = true;
    EXPECT_TRUE(
        detail::FaceStore::parse(readBytes(file), detail::FaceStore::bucketOf(e.path), &damaged)
            .empty());
    EXPECT_FALSE(damaged);
    // A link planted in a file's place is not followed.
    fs::remove(file);
    writeBytes(dir / "elsewhere", detail::FaceStore::serialise({e}, 0));
    fs::create_symlink(dir / "elsewhere", file);
    EXPECT_FALSE(store.find({e.path}, {e.identity}, e.thumbnailSize, 1)[0]);
}

TEST(FaceStore, DropsTheLeastRecentlyUsedEntriesBeyondItsLimit) {
    TempFolder dir;
    int bucket = 0;
    const std::vector<std::string> paths = pathsOfOneBucket(6, bucket);
    const std::size_t one = detail::FaceStore::serialise({entry(paths[0], 0)}, bucket).size() - 16;
    // Room for three entries in each file.
    detail::FaceStore store(dir / "faces", (16 + 3 * one) * detail::FaceStore::bucketCount);
    const auto identity = entry("", 0).identity;
    store.save({entry(paths[0], 0), entry(paths[1], 0)}, 100);
    store.save({entry(paths[2], 0)}, 200);
    // paths[0] is used again long after: it becomes the most recent.
    EXPECT_TRUE(store.find({paths[0]}, {identity}, 256, 1)[0]);
    store.save({entry(paths[3], 0)}, 100 + 2 * detail::FaceStore::refreshSeconds);
    std::vector<bool> kept;
    for (int i = 0; i < 4; ++i)
        kept.push_back(bool(store.find({paths[std::size_t(i)]}, {identity}, 256, 1)[0]));
    EXPECT_EQ(kept, (std::vector<bool>{true, false, true, true}));
    EXPECT_LE(fs::file_size(store.bucketPath(bucket)), 16 + 3 * one);
}

TEST(FaceStore, TwoWritersAtOnceKeepEachOthersEntries) {
    TempFolder dir;
    int bucket = 0;
    const std::vector<std::string> paths = pathsOfOneBucket(80, bucket);
    // Two stores on one folder stand for two processes: each opens and locks the files itself.
    auto writer = [&](int first) {
        detail::FaceStore store(dir / "faces");
        for (int i = first; i < 80; i += 2) store.save({entry(paths[std::size_t(i)], 0)}, 100 + i);
    };
    // What a writer killed in the middle of a write left behind: the next write takes it over.
    fs::create_directories(dir / "faces");
    writeBytes(fs::path(detail::FaceStore(dir / "faces").bucketPath(bucket).string() + ".pending"),
               {1, 2, 3});
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    detail::FaceStore reader(dir / "faces");
    const std::vector<fs::path> all(paths.begin(), paths.end());
    const auto found = reader.find(
        all, std::vector<std::optional<detail::FileIdentity>>(80, entry("", 0).identity), 256, 1);
    for (int i = 0; i < 80; ++i) EXPECT_TRUE(found[std::size_t(i)]) << paths[std::size_t(i)];
    for (const auto& name : fs::directory_iterator(dir / "faces"))
        EXPECT_EQ(name.path().filename().string().find('.'), std::string::npos)
            << "left behind: " << name.path();
}

TEST(FaceStore, TheDefaultFolderFollowsTheXdgCacheHome) {
    const char* saved = std::getenv("XDG_CACHE_HOME");
    // Copied because the setenv() calls below may invalidate the pointer that getenv() returned.
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_CACHE_HOME", "/somewhere/cache", 1);
    EXPECT_EQ(MosaicAnalysisCache::defaultFolder(), fs::path("/somewhere/cache/Quorvel"));
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);  // not absolute: ignored
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(MosaicAnalysisCache::defaultFolder(), fs::path("/home/someone/.cache/Quorvel"));
    // A variable that was not set before is removed again, because setting it to an empty string
    // would not be the same state.
    if (saved)
        ::setenv("XDG_CACHE_HOME", keep.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "engine/Draw_p.h"
#include "engine/FaceDetector_p.h"
#include "engine/MosaicCrop.h"
#include "engine/MosaicEngine.h"
#include "support/TempFolder.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

void expectRect(const Rect& got, const Rect& want, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, 1e-9) << what;
    EXPECT_NEAR(got.y, want.y, 1e-9) << what;
    EXPECT_NEAR(got.width, want.width, 1e-9) << what;
    EXPECT_NEAR(got.height, want.height, 1e-9) << what;
}

// The crop is the largest rectangle of the wanted aspect, moved towards the faces and held inside
// the picture. For 400 × 300 at aspect 1 it is 300 / 400 = 0.75 wide and starts at 0.125 when
// centred. A face centred at 0.8 asks for a start of 0.8 - 0.375 = 0.425, which is held at 0.25.
TEST(CropRegion, CentredOrOnTheFaces) {
    struct Case {
        const char* what;
        Size size;
        double aspect;
        std::vector<Rect> faces;
        Rect want;
    };
    // The face at the top is centred 0.8 above the bottom edge, so 0.2 below the top: 0.2 - 0.375
    // is negative and the crop starts at 0. The faces on both sides centre on 0.45, and a crop 200
    // / 800 = 0.25 wide starts at 0.45 - 0.125 = 0.325, although it then holds neither face.
    const std::vector<Case> cases{
        {"no faces", {400, 300}, 1, {}, {0.125, 0, 0.75, 1}},
        {"face pushes right", {400, 300}, 1, {{0.7, 0.5, 0.2, 0.3}}, {0.25, 0, 0.75, 1}},
        {"face at the top", {300, 400}, 1, {{0.4, 0.7, 0.2, 0.2}}, {0, 0, 1, 0.75}},
        {"face at the bottom", {300, 400}, 1, {{0.4, 0.0, 0.2, 0.2}}, {0, 0.25, 1, 0.75}},
        {"faces on both sides",
         {800, 200},
         1,
         {{0.0, 0.4, 0.1, 0.2}, {0.8, 0.4, 0.1, 0.2}},
         {0.325, 0, 0.25, 1}},
        {"own aspect", {400, 300}, 4.0 / 3.0, {{0.9, 0.9, 0.1, 0.1}}, {0, 0, 1, 1}},
        {"wide crop of a tall photo", {300, 600}, 2, {}, {0, 0.375, 1, 0.25}},
    };
    for (const Case& c : cases) {
        expectRect(MosaicCrop::region(c.size, c.aspect, c.faces), c.want, c.what);
    }
}

TEST(CropApply, WidensToWholePixelsAndIntersects) {
    std::vector<std::uint8_t> px(10 * 8 * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        // Each pixel stores its own column and row, so the first pixel of a cut tells where the
        // cut began.
        px[i] = static_cast<std::uint8_t>(i / 4 % 10);      // x
        px[i + 1] = static_cast<std::uint8_t>(i / 4 / 10);  // y
        px[i + 3] = 255;
    }
    const Image image(10, 8, PixelFormat::RGBA, std::move(px));
    struct Case {
        Rect region;
        int x, y, w, h;  // expected pixel rectangle; w 0 = null
    };
    // Edges round outwards: on 10 columns, 0.125 to 0.875 is 1.25 to 8.75 and takes columns 1 to
    // 8. The region from -0.5 ends at 0.1 and keeps one column; one beyond the right edge or
    // without area gives a null image.
    for (const Case& c : std::vector<Case>{{{0, 0, 1, 1}, 0, 0, 10, 8},
                                           {{0.125, 0, 0.75, 1}, 1, 0, 8, 8},
                                           {{0.25, 0.25, 0.5, 0.5}, 2, 2, 6, 4},
                                           {{0.05, 0.3, 0.01, 0.01}, 0, 2, 1, 1},
                                           {{0.8, 0.8, 0.5, 0.5}, 8, 6, 2, 2},
                                           {{-0.5, 0, 0.6, 1}, 0, 0, 1, 8},
                                           {{1.2, 0, 0.5, 1}, 0, 0, 0, 0},
                                           {{0.5, 0.5, 0, 0}, 0, 0, 0, 0}}) {
        const Image cut = MosaicCrop::apply(image, c.region);
        const std::string what = std::to_string(c.region.x) + "," + std::to_string(c.region.y);
        if (c.w == 0) {
            EXPECT_TRUE(cut.isNull()) << what;
            continue;
        }
        ASSERT_FALSE(cut.isNull()) << what;
        EXPECT_EQ(cut.width(), c.w) << what;
        EXPECT_EQ(cut.height(), c.h) << what;
        EXPECT_EQ(cut.row(0)[0], c.x) << what;
        EXPECT_EQ(cut.row(0)[1], c.y) << what;
    }
    EXPECT_TRUE(MosaicCrop::apply(Image(), {0, 0, 1, 1}).isNull());
}

TEST(SourcePixels, MetadataSizeUprightOrUnknown) {
    detail::ensureVips();
    TempFolder dir;
    ASSERT_FALSE(dir.path().empty());
    // Stored 40 × 30 with orientation 6 reads as 30 × 40; 3 keeps the axes.
    vips::VImage stored =
        (vips::VImage::black(40, 30, vips::VImage::option()->set("bands", 3)) + 128)
            .cast(VIPS_FORMAT_UCHAR);
    for (int orientation : {1, 3, 5, 6, 7, 8}) {
        // The tag goes on a copy, so that one orientation does not carry over to the next or into
        // the PNG saved below.
        vips::VImage tagged = stored.copy();
        tagged.set(VIPS_META_ORIENTATION, orientation);
        const fs::path file = dir.path() / ("o" + std::to_string(orientation) + ".jpg");
        tagged.jpegsave(file.c_str());
        const Size s = MosaicCrop::sourcePixels(file);
        const bool turned = orientation >= 5;
        EXPECT_EQ(s, (Size{turned ? 30.0 : 40.0, turned ? 40.0 : 30.0})) << orientation;
    }
    stored.pngsave((dir.path() / "p.png").c_str());
    EXPECT_EQ(MosaicCrop::sourcePixels(dir.path() / "p.png"), (Size{40, 30}));
    const fs::path text = dir.path() / "t.jpg";
    std::FILE* f = std::fopen(text.c_str(), "w");
    std::fputs("not a picture", f);
    std::fclose(f);
    EXPECT_EQ(MosaicCrop::sourcePixels(text), Size{});
    EXPECT_EQ(MosaicCrop::sourcePixels(dir.path() / "missing.jpg"), Size{});
    EXPECT_EQ(MosaicCrop::sourcePixels(dir.path()), Size{});
}

TEST(Faces, FindsTheFaceAndNoneInALandscape) {
    const Image portrait =
        MosaicEngine::thumbnail(fs::path(QUORVEL_TESTDATA) / "face" / "face.jpg", 256);
    ASSERT_FALSE(portrait.isNull());
    const std::vector<Rect> found = MosaicCrop::faces(portrait);
    ASSERT_EQ(found.size(), 1u);
    // The astronaut's face: upper middle of the picture (bottom-left convention).
    const Rect& f = found[0];
    // The centre is tested rather than the edges, which leaves the detector room in how tightly it
    // frames the face.
    const double cx = f.x + f.width / 2, cy = f.y + f.height / 2;
    EXPECT_GT(cx, 0.35);
    EXPECT_LT(cx, 0.65);
    EXPECT_GT(cy, 0.55);
    EXPECT_LT(cy, 0.9);
    EXPECT_GT(f.width, 0.1);
    EXPECT_LT(f.width, 0.5);

    const Image landscape = MosaicEngine::thumbnail(
        fs::path(QUORVEL_TESTDATA) / "exif-orientation" / "Landscape_1.jpg", 256);
    ASSERT_FALSE(landscape.isNull());
    EXPECT_TRUE(MosaicCrop::faces(landscape).empty());
    EXPECT_TRUE(MosaicCrop::faces(Image()).empty());
    // Pictures smaller than the detector's window simply have no faces.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{5, 300}, std::pair{40, 40}}) {
        const Image tiny(w, h, PixelFormat::RGBA,
                         std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 128));
        EXPECT_TRUE(MosaicCrop::faces(tiny).empty()) << w << "x" << h;
    }
}

// `photo` with the face of `face` (whose face box is `box`, unit, origin top-left) pasted so
// that its face box is a square of `side` pixels with its top-left corner at (x, y); a margin of a
// quarter of the side around the box comes along.
Image withFace(const Image& photo, const Image& face, const Rect& box, int side, int x, int y) {
    const double scale = side / (box.width * face.width());
    const int fw = int(std::lround(face.width() * scale)),
              fh = int(std::lround(face.height() * scale));
    const Image small = detail::drawOverWhite(face, fw, fh);
    const int ox = x - int(std::lround(box.x * fw)), oy = y - int(std::lround(box.y * fh));
    std::vector<std::uint8_t> bytes(std::size_t(photo.width()) * photo.height() * 4);
    for (int row = 0; row < photo.height(); ++row) {
        for (int col = 0; col < photo.width(); ++col) {
            const int fx = col - ox, fy = row - oy, margin = side / 4;
            const bool pasted = fx >= 0 && fy >= 0 && fx < fw && fy < fh && col >= x - margin &&
                                col < x + side + margin && row >= y - margin &&
                                row < y + side + margin;
            const std::uint8_t* p = pasted ? small.row(fy) + fx * 4 : photo.row(row) + col * 4;
            std::copy(p, p + 4, bytes.data() + (std::size_t(row) * photo.width() + col) * 4);
        }
    }
    return Image(photo.width(), photo.height(), PixelFormat::RGBA, std::move(bytes));
}

TEST(Faces, SmallFacesNearAnEdgeAreKept) {
    // A landscape photo at the smallest tile thumbnail size with a face of 10 to 40 % of its
    // shorter side pasted near its left or right edge, outside the centred crop of a square cell:
    // the crop moves to keep it.
    const Image face =
        MosaicEngine::thumbnail(fs::path(QUORVEL_TESTDATA) / "face" / "face.jpg", 320);
    const Image photo = MosaicEngine::thumbnail(
        fs::path(QUORVEL_TESTDATA) / "exif-orientation" / "Landscape_1.jpg", 256);
    ASSERT_FALSE(face.isNull());
    ASSERT_FALSE(photo.isNull());
    const std::vector<Rect> found = MosaicCrop::faces(face);
    ASSERT_EQ(found.size(), 1u);
    const Rect box = toTopLeft(found[0], 1);
    const int w = photo.width(), h = photo.height();
    for (const auto& [share, left] :
         {std::pair{0.10, true}, std::pair{0.10, false}, std::pair{0.15, true},
          std::pair{0.15, false}, std::pair{0.40, false}}) {
        SCOPED_TRACE(std::to_string(share) + (left ? " left" : " right"));
        const int side = int(std::lround(share * h));
        const int x = left ? 4 : w - side - 4, y = (h - side) / 3;
        const Size size{double(w), double(h)};
        const Rect pasted{double(x) / w, double(y) / h, double(side) / w, double(side) / h};
        const Rect centred = MosaicCrop::region(size, 1, {});
        ASSERT_FALSE(centred.contains(pasted));
        const Rect crop =
            MosaicCrop::region(size, 1, MosaicCrop::faces(withFace(photo, face, box, side, x, y)));
        EXPECT_TRUE(crop.contains(pasted));
    }
}

TEST(Faces, TheCellsShapeDecidesWhereFacesAreLookedFor) {
    // A 15 % face pasted near an end of the axis along which the crop of a cell can move, where
    // the centred crop cuts it off: found and kept for every shape of cell.
    const Image face =
        MosaicEngine::thumbnail(fs::path(QUORVEL_TESTDATA) / "face" / "face.jpg", 320);
    const Image photo = MosaicEngine::thumbnail(
        fs::path(QUORVEL_TESTDATA) / "exif-orientation" / "Landscape_1.jpg", 256);
    ASSERT_FALSE(face.isNull());
    ASSERT_FALSE(photo.isNull());
    const Rect box = toTopLeft(MosaicCrop::faces(face).at(0), 1);
    const int w = photo.width(), h = photo.height();  // 256 × 171
    const Size size{double(w), double(h)};
    const int side = int(std::lround(0.15 * h));
    struct Case {
        const char* what;
        double aspect;
        int x, y;
    };
    const std::vector<Case> cases = {
        {"square cells, face at the left", 1, 4, (h - side) / 3},
        {"square cells, face at the right", 1, w - side - 4, (h - side) / 3},
        {"upright cells, face at the right", 0.8, w - side - 4, h / 2},
        {"cells wider than the photo, face at the top", 2.2, w / 3, 3},
        {"cells wider than the photo, face at the bottom", 2.2, w / 2, h - side - 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Rect pasted{double(c.x) / w, double(c.y) / h, double(side) / w, double(side) / h};
        ASSERT_FALSE(MosaicCrop::region(size, c.aspect, {}).contains(pasted));
        const Image picture = withFace(photo, face, box, side, c.x, c.y);
        EXPECT_TRUE(MosaicCrop::region(size, c.aspect, MosaicCrop::faces(picture, c.aspect))
                        .contains(pasted));
    }

    // A small face inside the centred crop is kept by it, whether it is found or not.
    const Image middle = withFace(photo, face, box, side, (w - side) / 2 + 10, h / 3);
    const Rect inside{double((w - side) / 2 + 10) / w, 1.0 / 3, double(side) / w, double(side) / h};
    EXPECT_TRUE(MosaicCrop::region(size, 1, MosaicCrop::faces(middle, 1)).contains(inside));

    // Pictures of the cell's own shape: whatever faces they hold, the crop is the whole picture,
    // so nothing is looked for, and the crop is the one that the faces found in the whole
    // picture give.
    const Image withOne = withFace(photo, face, box, side, 4, 4);
    for (const auto& [cw, ch] : {std::pair{256, 128}, std::pair{128, 128}, std::pair{96, 128}}) {
        SCOPED_TRACE(std::to_string(cw) + " x " + std::to_string(ch));
        const Image cut = withOne.cropped(0, 0, cw, ch);
        const double aspect = double(cw) / ch;
        const Size cutSize{double(cw), double(ch)};
        EXPECT_TRUE(MosaicCrop::faces(cut, aspect).empty());
        EXPECT_FALSE(MosaicCrop::faces(cut).empty());
        EXPECT_EQ(MosaicCrop::region(cutSize, aspect, MosaicCrop::faces(cut)),
                  MosaicCrop::region(cutSize, aspect, {}));
    }
}

// The detector's builds for the processor's instruction sets find the same faces with the same
// scores, down to the last bit; compared on every box scored above -1, far below the faces
// taken, at two sizes that are enlarged by different factors before detection.
TEST(Faces, EveryInstructionSetScoresAlike) {
    using detail::FaceCode;
    if (!detail::faceCodeRuns(FaceCode::avx2)) GTEST_SKIP() << "no AVX2 build or processor";
    EXPECT_EQ(FaceCode::avx2, detail::fastestFaceCode());
    const fs::path data = fs::path(QUORVEL_TESTDATA);
    std::size_t scored = 0;
    for (const fs::path& photo :
         {data / "face" / "face.jpg", data / "exif-orientation" / "Portrait_6.jpg"}) {
        // Only the ends of the axis along which a crop of cells of 3 : 4 moves, and the whole
        // picture.
        for (const auto& [size, aspect] : {std::pair{256, 0.75}, std::pair{400, 0.0}}) {
            SCOPED_TRACE(photo.filename().string() + " at " + std::to_string(size));
            const Image picture = MosaicEngine::thumbnail(photo, size);
            ASSERT_FALSE(picture.isNull());
            const auto baseline = detail::scoredFaces(picture, FaceCode::baseline, -1, aspect);
            EXPECT_EQ(baseline, detail::scoredFaces(picture, FaceCode::avx2, -1, aspect));
            EXPECT_EQ(detail::detectFaces(picture, FaceCode::baseline, aspect),
                      detail::detectFaces(picture, FaceCode::avx2, aspect));
            scored += baseline.size();
        }
    }
    EXPECT_GE(scored, 5u);  // the comparison is not between empty lists
}

}  // namespace
}  // namespace quorvel

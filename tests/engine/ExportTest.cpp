#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "BuildFixtures.h"
#include "engine/Draw_p.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicExport.h"
#include "engine/TileLibrary_p.h"

using namespace quorvel;
using quorvel::testing::TempFolder;
namespace fs = std::filesystem;

namespace {

Image printImage(int width, int height) {
    // The fourth byte of an RGBX canvas is ignored: 0 here.
    return quorvel::testing::painted(width, height, PixelFormat::RGBX, [](int x, int y) {
        return quorvel::testing::Bytes{std::uint8_t(x * 3), std::uint8_t(y * 5),
                                       std::uint8_t(x ^ y), 0};
    });
}

std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The media box of a one-page PDF: its four numbers.
std::vector<double> mediaBox(const std::string& pdf) {
    std::smatch m;
    const std::regex box(
        R"(/MediaBox\s*\[\s*([-0-9.]+)\s+([-0-9.]+)\s+([-0-9.]+)\s+([-0-9.]+)\s*\])");
    if (!std::regex_search(pdf, m, box)) return {};
    return {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace

TEST(Export, PngCarriesDensitySoftwareAndThePixels) {
    TempFolder dir;
    const Image image = printImage(60, 40);
    MosaicExport::savePNG(image, dir / "print.png");
    const std::string png = quorvel::testing::readFile(dir / "print.png");
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 2);  // colour type RGB, no alpha
    const auto marks =
        detail::readPngMarks(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    ASSERT_TRUE(marks.software);
    EXPECT_EQ(*marks.software, "Quorvel");
    EXPECT_NE(png.find(std::string("tEXtSoftware\0Quorvel", 20)),
              std::string::npos);  // uncompressed
    EXPECT_NE(png.find(std::string("pHYs\0\0\x2e\x23\0\0\x2e\x23\x01", 13)),
              std::string::npos);  // 11811 px/m
    EXPECT_TRUE(MosaicEngine::isGeneratedMosaic(dir / "print.png"));

    detail::ensureVips();
    vips::VImage back = vips::VImage::new_from_file((dir / "print.png").c_str());
    EXPECT_EQ(back.width(), 60);
    EXPECT_EQ(back.height(), 40);
    EXPECT_EQ(back.bands(), 3);
    std::size_t size = 0;
    auto* pixels = static_cast<std::uint8_t*>(back.write_to_memory(&size));
    int wrong = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            for (int c = 0; c < 3; ++c)
                wrong += pixels[(y * 60 + x) * 3 + c] != image.row(y)[4 * x + c];
    g_free(pixels);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"print.png"});

    struct stat st;
    ASSERT_EQ(::stat((dir / "print.png").c_str(), &st), 0);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);  // like any new file, not the temporary's 0600
}

TEST(Export, PdfPageIsThePrintSizeWithTheRasterOnce) {
    TempFolder dir;
    struct Case {
        int width, height, dpi;
        double pageWidth, pageHeight;
    };
    // 54 × 72 at 3 DPI is the 5400 × 7200-at-300 page, 1296 × 1728 points, at a hundredth the size.
    for (const Case& c :
         {Case{600, 300, 300, 144, 72}, Case{54, 72, 3, 1296, 1728}, Case{7, 5, 300, 1.68, 1.2}}) {
        SCOPED_TRACE(c.width);
        MosaicExport::savePDF(printImage(c.width, c.height), dir / "print.pdf", c.dpi);
        const std::string pdf = quorvel::testing::readFile(dir / "print.pdf");
        ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
        const auto box = mediaBox(pdf);
        ASSERT_EQ(box.size(), 4u);
        EXPECT_EQ(box[0], 0);
        EXPECT_EQ(box[1], 0);
        EXPECT_NEAR(box[2], c.pageWidth, 1e-3);
        EXPECT_NEAR(box[3], c.pageHeight, 1e-3);
        EXPECT_EQ(count(pdf, "/Type /Page\n") + count(pdf, "/Type /Page "), 1u);
        EXPECT_EQ(count(pdf, "/Subtype /Image"), 1u);
        EXPECT_NE(pdf.find("/Width " + std::to_string(c.width)), std::string::npos);
        EXPECT_NE(pdf.find("/Height " + std::to_string(c.height)), std::string::npos);
    }
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"print.pdf"});

    if (std::system("command -v pdfinfo >/dev/null 2>&1") == 0) {
        MosaicExport::savePDF(printImage(600, 300), dir / "print.pdf");
        const std::string command = "pdfinfo '" + (dir / "print.pdf").string() + "' > '" +
                                    (dir / "info.txt").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string info = quorvel::testing::readFile(dir / "info.txt");
        EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+1\n)"))) << info;
        EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page size:\s+144 x 72 pts)"))) << info;
    }
}

TEST(Export, FailuresLeaveNoFileAndKeepTheOldOne) {
    TempFolder dir;
    const Image image = printImage(20, 10);
    quorvel::testing::writeText(dir / "old.png", "previous export");
    fs::create_directories(dir / "a-folder.png");
    struct Case {
        const char* name;
        Image image;
        fs::path path;
        int dpi;
    };
    const Case cases[] = {
        {"missing folder", image, dir / "missing/print.png", 300},
        {"destination is a folder", image, dir / "a-folder.png", 300},
        {"no file name", image, dir.path() / "", 300},
        {"null image", Image(), dir / "old.png", 300},
        {"dpi 0", image, dir / "old.png", 0},
        {"unwritable place", image, "/proc/quorvel-print.png", 300},
    };
    for (const Case& c : cases) {
        for (bool pdf : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pdf ? " (pdf)" : " (png)"));
            try {
                if (pdf)
                    MosaicExport::savePDF(c.image, c.path, c.dpi);
                else
                    MosaicExport::savePNG(c.image, c.path, c.dpi);
                ADD_FAILURE() << "no error";
            } catch (MosaicExport::ExportError e) {
                EXPECT_EQ(e, MosaicExport::ExportError::cannotSave);
            }
        }
    }
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a-folder.png", "old.png"}));
    EXPECT_EQ(quorvel::testing::readFile(dir / "old.png"), "previous export");
    EXPECT_STREQ(description(MosaicExport::ExportError::cannotSave),
                 "The print file could not be saved.");

    // A successful export replaces the old file in one step.
    MosaicExport::savePNG(image, dir / "old.png");
    EXPECT_TRUE(MosaicEngine::isGeneratedMosaic(dir / "old.png"));
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a-folder.png", "old.png"}));
}

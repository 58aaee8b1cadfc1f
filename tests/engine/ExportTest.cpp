#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <regex>
#include <stop_token>

#include <gtest/gtest.h>

#include "BuildFixtures.h"
#include "engine/AtomicFile.h"
#include "engine/Draw_p.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicExport.h"
#include "engine/TileLibrary_p.h"

using namespace quorvel;
using quorvel::testing::TempFolder;
namespace fs = std::filesystem;

namespace {

// An RGBX print; `padding` bytes after every row.
Image printImage(int width, int height, std::size_t padding = 0) {
    // The stride counts the padding too: 37 pixels with 12 bytes of padding take 37 * 4 + 12 = 160
    // bytes a row. Code that steps by width * 4 instead reads the wrong pixels from the second row
    // on.
    const std::size_t stride = std::size_t(width) * 4 + padding;
    // The fill value stays in the padding only, so padding taken for pixels shows up as a
    // mismatch.
    std::vector<std::uint8_t> bytes(stride * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &bytes[stride * y + std::size_t(x) * 4];
            // The cast keeps the low byte, so the colours repeat on wide prints: column 86 gives
            // 258, stored as 2.
            p[0] = std::uint8_t(x * 3);
            p[1] = std::uint8_t(y * 5);
            p[2] = std::uint8_t(x ^ y);
            p[3] = 0;  // ignored byte of an RGBX canvas
        }
    return Image(width, height, PixelFormat::RGBX, std::move(bytes), stride);
}

// Directory order is unspecified, hence the sort. Subfolders and hidden files are listed as well,
// so a temporary file left behind by an export makes a comparison with the expected names fail.
std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The media box of a one-page PDF: its four numbers.
std::vector<double> mediaBox(const std::string& pdf) {
    // Takes the first media box in the file, and returns an empty list when there is none, so
    // callers check the size before they index it.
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

// Reads four bytes, most significant first, as PNG stores its lengths. The caller makes sure that
// they exist. Each byte is widened to unsigned before the shift, since a byte of 0x80 or more
// shifted by 24 would not fit a signed int.
std::uint32_t be32(const std::string& s, std::size_t at) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data() + at);
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The data of a PNG's IDAT chunks, joined: its zlib stream.
std::string imageData(const std::string& png) {
    std::string data;
    // Starts after the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a
    // 4-byte checksum, so it takes 12 bytes more than its data, and the loop condition keeps the
    // reads of length and type inside the file.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = be32(png, at);
        if (png.compare(at + 4, 4, "IDAT") == 0) data += png.substr(at + 8, length);
        at += 12 + length;
    }
    return data;
}

// The dictionary and the data of the PDF's image stream (the first object whose dictionary says
// /Subtype /Image), read by its /Length.
std::pair<std::string, std::string> imageStream(const std::string& pdf) {
    // Searches backwards from the image entry to the start of its object and forwards to its
    // stream keyword; the text between them is the dictionary. Both strings come back empty when
    // any of the pieces is not found.
    const std::size_t subtype = pdf.find("/Subtype /Image");
    if (subtype == std::string::npos) return {};
    const std::size_t begin = pdf.rfind(" obj", subtype);
    const std::size_t stream = pdf.find("stream", subtype);
    if (begin == std::string::npos || stream == std::string::npos) return {};
    const std::string dict = pdf.substr(begin, stream - begin);
    std::smatch m;
    // The length has to stand in the dictionary as a plain number. It is used instead of a search
    // for the end keyword, because compressed data may hold any bytes.
    if (!std::regex_search(dict, m, std::regex(R"(/Length (\d+))"))) return {};
    // Skips the six letters of the keyword and then exactly one line end. Any further byte already
    // belongs to the data, even if it looks like a newline.
    std::size_t data = stream + 6;
    if (pdf.compare(data, 2, "\r\n") == 0)
        data += 2;
    else if (pdf.compare(data, 1, "\n") == 0)
        data += 1;
    return {dict, pdf.substr(data, std::stoul(m[1]))};
}

// Runs a command of fixed words and paths made by the test (no quotes in them).
int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

TEST(Export, PngCarriesDensitySoftwareAndThePixels) {
    TempFolder dir;
    const Image image = printImage(60, 40);
    MosaicExport::savePNG(image, dir / "print.png");
    const std::string png = quorvel::testing::readFile(dir / "print.png");
    // The signature takes 8 bytes and the whole IHDR chunk 25, so the fixed offsets below lie
    // inside the file: the type at 8 + 4 = 12, then width and height at 16 and 20, bit depth at 24
    // and colour type at 25.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 2);  // colour type RGB, no alpha
    const auto marks =
        detail::readPngMarks(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    ASSERT_TRUE(marks.software);
    EXPECT_EQ(*marks.software, "Quorvel");
    // The explicit length of 20 is needed because the text holds a zero byte, at which a plain
    // literal would end: 4 for the chunk type, 8 for the keyword, 1 for the zero and 7 for the
    // value.
    EXPECT_NE(png.find(std::string("tEXtSoftware\0Quorvel", 20)),
              std::string::npos);  // uncompressed
    // 300 dots per inch is 300 / 0.0254, about 11811 per metre, or 0x2e23, given once for each
    // axis. The final 1 sets the unit to the metre.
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
    // Mismatches are counted and checked once, so a broken export gives one failure and not up to
    // 60 * 40 * 3 = 7200. The file has 3 bytes a pixel and the source 4, hence the two index
    // formulas.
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
    // The mask can only be read by setting it, so a temporary value goes in and the old one is put
    // back at once. With a mask of 022 the file should have mode 0644.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);  // like any new file, not the temporary's 0600
}

// A page side in points is pixels * 72 / dpi: 600 pixels at 300 give 144, and 7 pixels give 1.68,
// so pages are not rounded to whole points.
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
        // The character after the word keeps the page tree node, /Type /Pages, out of the count.
        EXPECT_EQ(count(pdf, "/Type /Page\n") + count(pdf, "/Type /Page "), 1u);
        EXPECT_EQ(count(pdf, "/Subtype /Image"), 1u);
        EXPECT_NE(pdf.find("/Width " + std::to_string(c.width)), std::string::npos);
        EXPECT_NE(pdf.find("/Height " + std::to_string(c.height)), std::string::npos);
    }
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"print.pdf"});

    // This part runs only where pdfinfo is installed. It also leaves out the resolution, and the
    // 144 × 72 page shows that the default is 300.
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

// The system's reason goes with the failure, for the caller to name; a null image saved to a
// file fails with EINVAL, and written to a sink (no file, no system call) with no reason.
TEST(Export, FailuresCarryTheSystemsReason) {
    TempFolder dir;
    const Image image = printImage(20, 10);
    fs::create_directories(dir / "a-folder.png");
    struct Case {
        const char* name;
        Image image;
        fs::path path;
        int error;
    };
    const Case cases[] = {
        {"missing folder", image, dir / "missing/print.png", ENOENT},
        {"destination is a folder", image, dir / "a-folder.png", EISDIR},
        {"null image", Image(), dir / "print.png", EINVAL},
    };
    for (const Case& c : cases) {
        for (bool pdf : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pdf ? " (pdf)" : " (png)"));
            int error = -1;
            try {
                if (pdf)
                    MosaicExport::savePDF(c.image, c.path);
                else
                    MosaicExport::savePNG(c.image, c.path);
            } catch (const MosaicExport::ExportError& e) {
                error = e.systemError();
            }
            EXPECT_EQ(error, c.error);
        }
    }
    int error = -1;
    try {
        MosaicExport::writePNG(Image(), [](const std::uint8_t*, std::size_t) { return true; });
    } catch (const MosaicExport::ExportError& e) {
        error = e.systemError();
    }
    EXPECT_EQ(error, 0);
}

TEST(Export, FailuresLeaveNoFileAndKeepTheOldOne) {
    TempFolder dir;
    const Image image = printImage(20, 10);
    quorvel::testing::writeText(dir / "old.png", "previous export");
    // A folder already stands under the destination's name, so the finished file cannot take its
    // place.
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
                // Reached only when the export returned without throwing.
                ADD_FAILURE() << "no error";
            } catch (MosaicExport::ExportError e) {
                EXPECT_EQ(e, MosaicExport::ExportError::cannotSave);
            }
        }
    }
    // Checked after all cases in both formats, so one leftover from any of them would show here.
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a-folder.png", "old.png"}));
    EXPECT_EQ(quorvel::testing::readFile(dir / "old.png"), "previous export");
    EXPECT_STREQ(description(MosaicExport::ExportError::cannotSave),
                 "The print file could not be saved.");

    // A successful export replaces the old file in one step.
    MosaicExport::savePNG(image, dir / "old.png");
    // The old content was plain text, so being recognised as a mosaic proves that the new file
    // took its place.
    EXPECT_TRUE(MosaicEngine::isGeneratedMosaic(dir / "old.png"));
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a-folder.png", "old.png"}));
}

TEST(Export, PdfImageIsThePngImageDataAndReadsBackAsThePrint) {
    // Unlike pdfinfo above, this tool is required: without it the test fails.
    ASSERT_EQ(run("command -v pdfimages >/dev/null 2>&1"), 0) << "pdfimages (poppler-utils)";
    TempFolder dir;
    detail::ensureVips();
    struct Case {
        const char* name;
        Image image;
    };
    // Between them the cases cover the smallest print, rows with padding, a print large enough for
    // several bands, and RGBA input in place of RGBX.
    const Case cases[] = {
        {"one pixel", printImage(1, 1)},
        {"odd size with row padding", printImage(37, 23, 12)},
        // More than one compressed band: the stream is joined from parallel pieces.
        {"several bands", printImage(1000, 700)},
        {"opaque RGBA", quorvel::testing::makeImage(
                            41, 17,
                            [](int x, int y) {
                                return std::array<std::uint8_t, 3>{
                                    std::uint8_t(x * 7), std::uint8_t(y * 11), std::uint8_t(x * y)};
                            })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image& image = c.image;
        MosaicExport::savePNG(image, dir / "print.png");
        MosaicExport::savePDF(image, dir / "print.pdf");
        const std::string pdf = quorvel::testing::readFile(dir / "print.pdf");
        const auto [dict, data] = imageStream(pdf);
        const std::string w = std::to_string(image.width()), h = std::to_string(image.height());
        // Predictor 15 means that each row starts with a PNG filter byte, which is why a PNG's
        // compressed rows can serve as the PDF stream unchanged. Columns must equal the width for
        // a reader to find the row starts: 37 pixels make rows of 1 + 37 * 3 = 112 bytes.
        for (const std::string& entry : std::vector<std::string>{
                 "/Filter /FlateDecode", "/Predictor 15", "/Colors 3", "/BitsPerComponent 8",
                 "/ColorSpace /DeviceRGB", "/Columns " + w, "/Width " + w, "/Height " + h}) {
            EXPECT_NE(dict.find(entry), std::string::npos) << entry << " in " << dict;
        }
        // The PNG's compressed rows, byte for byte.
        EXPECT_TRUE(data == imageData(quorvel::testing::readFile(dir / "print.png")));

        // A PDF reader gets the print's pixels at the print's resolution.
        const std::string list = (dir / "list.txt").string();
        ASSERT_EQ(run("pdfimages -list " + (dir / "print.pdf").string() + " > " + list), 0);
        const std::string listed = quorvel::testing::readFile(list);
        // Expects the line for page 1, image 0: the print's width and height, three components of
        // 8 bits, and 300 pixels per inch both ways.
        EXPECT_TRUE(std::regex_search(
            listed, std::regex(R"(\n\s*1\s+0\s+image\s+)" + w + R"(\s+)" + h +
                               R"(\s+rgb\s+3\s+8\s+image\s+no\s+\S+\s+\S+\s+300\s+300\s)")))
            << listed;
        ASSERT_EQ(run("pdfimages -png " + (dir / "print.pdf").string() + " " +
                      (dir / "extracted").string()),
                  0);
        // The tool numbers its output from 000, so a file 001 would mean a second image in the
        // PDF.
        EXPECT_FALSE(fs::exists(dir / "extracted-001.png"));
        vips::VImage back =
            vips::VImage::new_from_file((dir / "extracted-000.png").c_str(),
                                        vips::VImage::option()->set("access", "sequential"));
        ASSERT_EQ(back.width(), image.width());
        ASSERT_EQ(back.height(), image.height());
        ASSERT_EQ(back.bands(), 3);
        std::size_t size = 0;
        auto* pixels = static_cast<std::uint8_t*>(back.write_to_memory(&size));
        int wrong = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                for (int k = 0; k < 3; ++k)
                    wrong += pixels[(std::size_t(y) * image.width() + x) * 3 + k] !=
                             image.row(y)[4 * x + k];
        g_free(pixels);
        EXPECT_EQ(wrong, 0);
        // Removed so that the next case cannot pass by reading this picture when its own
        // extraction wrote nothing.
        fs::remove(dir / "extracted-000.png");
    }
}

TEST(Export, AWriteThatFailsPartWayEndsTheExport) {
    TempFolder dir;
    // Large enough that the image data is written after the first bytes of the file.
    const Image image = printImage(1000, 700);
    quorvel::testing::writeText(dir / "print", "previous export");
    struct Case {
        const char* name;
        int error;
        bool limitFileSize;
    };
    const Case cases[] = {
        {"stop requested", ECANCELED, false},
        {"file size limit", EFBIG, true},
    };
    for (const Case& c : cases) {
        for (bool pdf : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pdf ? " (pdf)" : " (png)"));
            std::stop_source stop;
            // The stop is requested before the file is opened, yet opening still reports no error;
            // the cancellation comes out only during the export.
            if (!c.limitFileSize) stop.request_stop();
            AtomicFile file(dir / "print", stop.get_token());
            ASSERT_EQ(file.error(), 0);
            rlimit before{};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
            // Exceeding the limit raises SIGXFSZ, which by default ends the process. With the
            // signal ignored, the write fails with EFBIG instead.
            const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
            if (c.limitFileSize) {
                // Only the soft limit goes down. The hard limit stays, so the process may raise
                // the soft one again afterwards.
                rlimit small = before;
                small.rlim_cur = 4096;
                ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            }
            bool thrown = false;
            try {
                if (pdf)
                    MosaicExport::savePDF(image, file);
                else
                    MosaicExport::savePNG(image, file);
            } catch (MosaicExport::ExportError e) {
                thrown = e == MosaicExport::ExportError::cannotSave;
            }
            ::setrlimit(RLIMIT_FSIZE, &before);
            // The handler returns only after the limit is back; in the other order, a write past
            // the limit in between would end the test program.
            std::signal(SIGXFSZ, previousHandler);
            EXPECT_TRUE(thrown);
            // The exception says only that saving failed; the file object keeps the cause.
            EXPECT_EQ(file.error(), c.error);
            // After a failed write the commit must refuse as well, or a partial file would replace
            // the previous export.
            EXPECT_NE(file.commit(), 0);
        }
    }
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"print"});
    EXPECT_EQ(quorvel::testing::readFile(dir / "print"), "previous export");
}

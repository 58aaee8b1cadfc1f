#include "engine/MosaicExport.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <vector>

#include <cairo-pdf.h>
#include <cairo.h>

#include "engine/AtomicFile.h"
#include "engine/OutOfMemory_p.h"
#include "engine/PngEncoder_p.h"

namespace fs = std::filesystem;

namespace quorvel {

const char* description(MosaicExport::ExportError error) {
    switch (error) {
        case MosaicExport::ExportError::cannotSave:
            return "The print file could not be saved.";
    }
    return "";
}

namespace {

cairo_status_t writeToFile(void* closure, const unsigned char* data, unsigned int length) {
    return static_cast<AtomicFile*>(closure)->write(data, length) ? CAIRO_STATUS_SUCCESS
                                                                  : CAIRO_STATUS_WRITE_ERROR;
}

// Writes a one-page PDF of the image to `file`: the page is W × 72 ÷ dpi by H × 72 ÷ dpi points
// and the raster is embedded once at its full pixel size, without resampling.
bool writePDF(const Image& image, int dpi, AtomicFile& file) {
    const int w = image.width(), h = image.height();
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w);
    if (stride <= 0) return false;
    std::vector<std::uint8_t> pixels;
    try {
        pixels.resize(std::size_t(stride) * h);
    } catch (const std::bad_alloc&) {
        detail::noteOutOfMemory();
        return false;
    }
    // Cairo's RGB24 is a native-endian 32-bit word 0xXXRRGGBB per pixel.
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = image.row(y);
        auto* out = reinterpret_cast<std::uint32_t*>(pixels.data() + std::size_t(stride) * y);
        for (int x = 0; x < w; ++x, in += 4) {
            out[x] = 0xff000000u | (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) |
                     std::uint32_t(in[2]);
        }
    }
    cairo_surface_t* raster =
        cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_RGB24, w, h, stride);
    const double points = 72.0 / dpi;
    cairo_surface_t* pdf =
        cairo_pdf_surface_create_for_stream(writeToFile, &file, w * points, h * points);
    cairo_t* cr = cairo_create(pdf);
    cairo_scale(cr, points, points);
    cairo_set_source_surface(cr, raster, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    cairo_show_page(cr);
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_finish(pdf);
    const bool finished = cairo_surface_status(pdf) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(pdf);
    const cairo_status_t rasterStatus = cairo_surface_status(raster);
    cairo_surface_destroy(raster);
    if (rasterStatus == CAIRO_STATUS_NO_MEMORY) detail::noteOutOfMemory();
    return drawn && finished && rasterStatus == CAIRO_STATUS_SUCCESS;
}

void checkArguments(const Image& image, int dpi, AtomicFile& file) {
    if (image.isNull() || dpi <= 0) file.fail(EINVAL);
    if (file.error() != 0) throw MosaicExport::ExportError::cannotSave;
}

void commit(AtomicFile& file) {
    if (file.commit() != 0) throw MosaicExport::ExportError::cannotSave;
}

}  // namespace

void MosaicExport::savePNG(const Image& image, AtomicFile& file, int dpi) {
    checkArguments(image, dpi, file);
    detail::takeOutOfMemory();
    detail::PngOptions options;
    options.dpi = dpi;
    options.software = "Quorvel";
    const bool written = detail::encodePNG(
        image, options,
        [&file](const std::uint8_t* data, std::size_t size) { return file.write(data, size); });
    if (!written) {
        file.fail(EIO);  // an encoder failure; a write failure was recorded first
        detail::throwIfOutOfMemory();
        throw ExportError::cannotSave;
    }
}

void MosaicExport::savePDF(const Image& image, AtomicFile& file, int dpi) {
    checkArguments(image, dpi, file);
    detail::takeOutOfMemory();
    if (!writePDF(image, dpi, file)) {
        file.fail(EIO);
        detail::throwIfOutOfMemory();
        throw ExportError::cannotSave;
    }
}

void MosaicExport::savePNG(const Image& image, const fs::path& url, int dpi) {
    AtomicFile file(url);
    savePNG(image, file, dpi);
    commit(file);
}

void MosaicExport::savePDF(const Image& image, const fs::path& url, int dpi) {
    AtomicFile file(url);
    savePDF(image, file, dpi);
    commit(file);
}

}  // namespace quorvel

#include "engine/MosaicExport.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "engine/AtomicFile.h"
#include "engine/OutOfMemory_p.h"
#include "engine/PdfPage_p.h"
#include "engine/PngEncoder_p.h"

namespace fs = std::filesystem;

namespace quorvel {

const char* description(const MosaicExport::ExportError& error) {
    switch (error.kind()) {
        case MosaicExport::ExportError::Kind::cannotSave:
            return "The print file could not be saved.";
    }
    return "";
}

namespace {

// Writes a one-page PDF of the image to `file`, at the print size for `dpi`. The image stream
// is the PNG encoder's zlib stream of the rows, taken as it is: PDF reads PNG-filtered rows
// through the predictor parameters.
bool pdfTo(const Image& image, int dpi, const MosaicExport::ByteSink& out) {
    try {
        detail::writeImagePage(
            image.width(), image.height(), dpi,
            [&image](const detail::PdfByteSink& sink) { return detail::deflateRGB(image, sink); },
            [&out](const unsigned char* data, std::size_t size) { return out(data, size); });
        return true;
    } catch (const std::bad_alloc&) {
        detail::noteOutOfMemory();
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

void checkArguments(const Image& image, int dpi, AtomicFile& file) {
    if (image.isNull() || dpi <= 0) file.fail(EINVAL);
    if (file.error() != 0) throw MosaicExport::ExportError(file.error());
}

void commit(AtomicFile& file) {
    if (const int error = file.commit()) throw MosaicExport::ExportError(error);
}

bool pngTo(const Image& image, int dpi, const MosaicExport::ByteSink& out) {
    detail::PngOptions options;
    options.dpi = dpi;
    options.software = "Quorvel";
    return detail::encodePNG(image, options, out);
}

// Writes `image` with `write` (pngTo or pdfTo) to `out`; throws as the exports do.
template <typename Write>
void writeTo(const Image& image, int dpi, const MosaicExport::ByteSink& out, Write write) {
    if (image.isNull() || dpi <= 0) throw MosaicExport::ExportError::cannotSave;
    detail::takeOutOfMemory();
    if (!write(image, dpi, out)) {
        detail::throwIfOutOfMemory();
        throw MosaicExport::ExportError::cannotSave;
    }
}

MosaicExport::ByteSink into(AtomicFile& file) {
    return [&file](const std::uint8_t* data, std::size_t size) { return file.write(data, size); };
}

}  // namespace

void MosaicExport::savePNG(const Image& image, AtomicFile& file, int dpi) {
    checkArguments(image, dpi, file);
    detail::takeOutOfMemory();
    if (!pngTo(image, dpi, into(file))) {
        file.fail(EIO);  // an encoder failure; a write failure was recorded first
        detail::throwIfOutOfMemory();
        throw ExportError(file.error());
    }
}

void MosaicExport::savePDF(const Image& image, AtomicFile& file, int dpi) {
    checkArguments(image, dpi, file);
    detail::takeOutOfMemory();
    if (!pdfTo(image, dpi, into(file))) {
        file.fail(EIO);
        detail::throwIfOutOfMemory();
        throw ExportError(file.error());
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

void MosaicExport::writePNG(const Image& image, const ByteSink& sink, int dpi) {
    writeTo(image, dpi, sink, pngTo);
}

void MosaicExport::writePDF(const Image& image, const ByteSink& sink, int dpi) {
    writeTo(image, dpi, sink, pdfTo);
}

}  // namespace quorvel

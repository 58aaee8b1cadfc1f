#include "engine/MosaicExport.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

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

// The end of qpdf's output: everything goes into the pending file. A failed write throws, which
// ends QPDFWriter::write.
class FilePipeline final : public Pipeline {
  public:
    explicit FilePipeline(AtomicFile& file) : Pipeline("print file", nullptr), file_(file) {}
    void write(const unsigned char* data, std::size_t size) override {
        if (!file_.write(data, size))
            throw std::runtime_error("the print file could not be written");
    }
    void finish() override {}

  private:
    AtomicFile& file_;
};

// A number of points as PDF writes it: up to six decimals, without trailing zeros.
std::string points(double value) { return QUtil::double_to_string(value, 6, true); }

// Writes a one-page PDF of the image to `file`: the page is W × 72 ÷ dpi by H × 72 ÷ dpi points
// and holds the raster once, at its full pixel size, as an RGB image XObject drawn over the
// whole page. The image stream is the PNG encoder's zlib stream of the rows, taken as it is: PDF
// reads PNG-filtered rows through the predictor parameters.
bool writePDF(const Image& image, int dpi, AtomicFile& file) {
    const int w = image.width(), h = image.height();
    const std::string pageWidth = points(w * 72.0 / dpi), pageHeight = points(h * 72.0 / dpi);
    try {
        QPDF pdf;
        pdf.emptyPDF();

        bool encoded = false;
        QPDFObjectHandle raster = pdf.newStream();
        raster.replaceStreamData(
            [&](Pipeline* out) {
                encoded = detail::deflateRGB(image, [out](const std::uint8_t* data, std::size_t n) {
                    out->write(data, n);
                    return true;
                });
                if (!encoded) throw std::runtime_error("the print image could not be encoded");
            },
            QPDFObjectHandle::newName("/FlateDecode"),
            QPDFObjectHandle::parse("<< /Predictor 15 /Colors 3 /BitsPerComponent 8 /Columns " +
                                    std::to_string(w) + " >>"));
        QPDFObjectHandle dict = raster.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
        dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));

        // The image space's unit square, scaled to the page.
        QPDFObjectHandle contents =
            pdf.newStream("q " + pageWidth + " 0 0 " + pageHeight + " 0 0 cm /Im0 Do Q\n");
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [ 0 0 " + pageWidth + " " +
                                    pageHeight + " ] /Resources << /XObject << >> >> >>"));
        page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", raster);
        page.replaceKey("/Contents", contents);
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);

        FilePipeline out(file);
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&out);
        // Streams are written as they stand: the image is compressed already, and the page's
        // few bytes of drawing need no compression.
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.write();
        return encoded;
    } catch (const std::bad_alloc&) {
        detail::noteOutOfMemory();
        return false;
    } catch (const std::exception&) {
        return false;
    }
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

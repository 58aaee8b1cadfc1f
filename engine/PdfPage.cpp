/*
 * Builds a one-page PDF as qpdf objects and writes it through the caller's sink. The image stream
 * holds a callback instead of data: qpdf runs it while write() produces the file, so imageStream
 * feeds qpdf and qpdf feeds `out` within that last call. A false return from either callback turns
 * into an exception, which leaves writeImagePage after part of the output may already have been
 * sent.
 */
#include "engine/PdfPage_p.h"

#include <stdexcept>
#include <string>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

namespace quorvel::detail {

namespace {

// The end of qpdf's output. A failed write throws, which ends QPDFWriter::write.
class SinkPipeline final : public Pipeline {
  public:
    explicit SinkPipeline(const PdfByteSink& sink) : Pipeline("print file", nullptr), sink_(sink) {}
    void write(const unsigned char* data, std::size_t size) override {
        if (!sink_(data, size)) throw std::runtime_error("the print file could not be written");
    }
    void finish() override {}

  private:
    // Held by reference, so the sink has to outlive the pipeline.
    const PdfByteSink& sink_;
};

// A number of points as PDF writes it: up to six decimals, without trailing zeros.
std::string points(double value) { return QUtil::double_to_string(value, 6, true); }

}  // namespace

void writeImagePage(int width, int height, int dpi,
                    const std::function<bool(const PdfByteSink& sink)>& imageStream,
                    const PdfByteSink& out) {
    // A point is 1/72 inch: 3000 pixels at 300 dpi give 720 points. The literal 72.0 keeps the
    // fraction that integer division would drop; dpi must not be zero.
    const std::string pageWidth = points(width * 72.0 / dpi);
    const std::string pageHeight = points(height * 72.0 / dpi);
    QPDF pdf;
    pdf.emptyPDF();

    QPDFObjectHandle raster = pdf.newStream();
    raster.replaceStreamData(
        [&](Pipeline* stream) {
            // Can return true every time, because a refused write throws from SinkPipeline
            // instead.
            const PdfByteSink sink = [stream](const unsigned char* data, std::size_t size) {
                stream->write(data, size);
                return true;
            };
            if (!imageStream(sink))
                throw std::runtime_error("the print image could not be encoded");
        },
        QPDFObjectHandle::newName("/FlateDecode"),
        QPDFObjectHandle::parse("<< /Predictor 15 /Colors 3 /BitsPerComponent 8 /Columns " +
                                std::to_string(width) + " >>"));
    // These entries describe the same pixels as the decode parameters above: /Width has to equal
    // /Columns, and three 8-bit components match DeviceRGB, or readers would split the rows
    // wrongly.
    QPDFObjectHandle dict = raster.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));

    // The image space's unit square, scaled to the page.
    QPDFObjectHandle contents =
        pdf.newStream("q " + pageWidth + " 0 0 " + pageHeight + " 0 0 cm /Im0 Do Q\n");
    QPDFObjectHandle page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [ 0 0 " + pageWidth + " " + pageHeight +
                                " ] /Resources << /XObject << >> >> >>"));
    // The key must match the name that the content stream draws, /Im0.
    page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", raster);
    page.replaceKey("/Contents", contents);
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);

    SinkPipeline pipeline(out);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&pipeline);
    // Streams are written as they stand: the image is compressed already, and the page's few
    // bytes of drawing need no compression.
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
}

}  // namespace quorvel::detail

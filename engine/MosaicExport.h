#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "engine/Image.h"
#include "engine/MosaicSettings.h"

namespace quorvel {

class AtomicFile;

/// Writing the print image to a PNG or a one-page PDF. Stateless; any thread.
struct MosaicExport {
    MosaicExport() = delete;

    /// The export's one failure; thrown by value.
    enum class ExportError { cannotSave };

    /// PNG, RGB 8-bit, pHYs at `dpi`, tEXt Software "Quorvel"; written through an AtomicFile, so
    /// a failure leaves an existing file as it was. Throws ExportError::cannotSave, or
    /// std::bad_alloc when memory runs out.
    static void savePNG(const Image& image, const std::filesystem::path& url,
                        int dpi = MosaicSettings::printDPI);

    /// One page of W × 72 ÷ dpi by H × 72 ÷ dpi points filled by the image; written atomically
    /// like savePNG. Throws ExportError::cannotSave, or std::bad_alloc when memory runs out.
    static void savePDF(const Image& image, const std::filesystem::path& url,
                        int dpi = MosaicSettings::printDPI);

    /// The same two files written into a pending `file` that the caller commits, for outputs
    /// that must replace their destinations together. Throws ExportError::cannotSave; then
    /// `file.error()` holds the reason (EINVAL for a null image or a DPI below 1); or
    /// std::bad_alloc when memory runs out.
    static void savePNG(const Image& image, AtomicFile& file, int dpi = MosaicSettings::printDPI);
    static void savePDF(const Image& image, AtomicFile& file, int dpi = MosaicSettings::printDPI);

    /// Receives a file's bytes in order; returns false when they could not be written.
    using ByteSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;
    /// The same two files handed to `sink` piece by piece, for a destination that is not a file
    /// (standard output). Throws ExportError::cannotSave for a null image, a DPI below 1, a
    /// failed encoding or a sink that gave up; or std::bad_alloc when memory runs out.
    static void writePNG(const Image& image, const ByteSink& sink,
                         int dpi = MosaicSettings::printDPI);
    static void writePDF(const Image& image, const ByteSink& sink,
                         int dpi = MosaicSettings::printDPI);
};

/// "The print file could not be saved."
const char* description(MosaicExport::ExportError error);

}  // namespace quorvel

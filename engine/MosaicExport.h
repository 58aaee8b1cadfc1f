#pragma once

#include <filesystem>

#include "engine/Image.h"

namespace quorvel {

/// Writing the print image to a PNG or a one-page PDF. Stateless; any thread.
struct MosaicExport {
    MosaicExport() = delete;

    /// The export's one failure; thrown by value.
    enum class ExportError { cannotSave };

    /// PNG, RGB 8-bit, pHYs at `dpi`, tEXt Software "Quorvel"; written to a temporary file in the
    /// destination folder and renamed into place. Throws ExportError::cannotSave, or
    /// std::bad_alloc when memory runs out.
    static void savePNG(const Image& image, const std::filesystem::path& url, int dpi = 300);

    /// One page of W × 72 ÷ dpi by H × 72 ÷ dpi points filled by the image; written atomically
    /// like savePNG. Throws ExportError::cannotSave, or std::bad_alloc when memory runs out.
    static void savePDF(const Image& image, const std::filesystem::path& url, int dpi = 300);
};

/// "The print file could not be saved."
const char* description(MosaicExport::ExportError error);

}  // namespace quorvel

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

    /// The export's one failure, thrown by value: its case, with the fixed description
    /// `description(ExportError)`, and where the file system refused a step, that step's errno
    /// (0 for a failure of the encoding or of the arguments), whose own text callers add with
    /// withSystemReason().
    class ExportError {
      public:
        enum class Kind { cannotSave };

        /// The failure without a reason of the system's.
        static const ExportError cannotSave;

        /// The failure after the file system refused with `systemError` (an errno).
        explicit ExportError(int systemError = 0) : systemError_(systemError) {}

        Kind kind() const { return Kind::cannotSave; }
        /// The errno of the step the file system refused; 0 when there was none.
        int systemError() const { return systemError_; }

        /// The same case; the system's reason is no part of what failed.
        friend bool operator==(const ExportError& a, const ExportError& b) {
            return a.kind() == b.kind();
        }

      private:
        int systemError_;
    };

    /// PNG, RGB 8-bit, pHYs at `dpi`, tEXt Software "Quorvel"; written through an AtomicFile, so
    /// a failure leaves an existing file as it was. Throws ExportError (with the file's errno),
    /// or std::bad_alloc when memory runs out.
    static void savePNG(const Image& image, const std::filesystem::path& url,
                        int dpi = MosaicSettings::printDPI);

    /// One page of W × 72 ÷ dpi by H × 72 ÷ dpi points filled by the image; written atomically
    /// like savePNG. Throws ExportError (with the file's errno), or std::bad_alloc when memory
    /// runs out.
    static void savePDF(const Image& image, const std::filesystem::path& url,
                        int dpi = MosaicSettings::printDPI);

    /// The same two files written into a pending `file` that the caller commits, for outputs
    /// that must replace their destinations together. Throws ExportError with the reason that
    /// `file.error()` then holds too (EINVAL for a null image or a DPI below 1); or
    /// std::bad_alloc when memory runs out.
    static void savePNG(const Image& image, AtomicFile& file, int dpi = MosaicSettings::printDPI);
    static void savePDF(const Image& image, AtomicFile& file, int dpi = MosaicSettings::printDPI);

    /// Receives a file's bytes in order; returns false when they could not be written.
    using ByteSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;
    /// The same two files handed to `sink` piece by piece, for a destination that is not a file
    /// (standard output). Throws ExportError without a reason for a null image, a DPI below 1,
    /// a failed encoding or a sink that gave up (the sink knows why); or std::bad_alloc when
    /// memory runs out.
    static void writePNG(const Image& image, const ByteSink& sink,
                         int dpi = MosaicSettings::printDPI);
    static void writePDF(const Image& image, const ByteSink& sink,
                         int dpi = MosaicSettings::printDPI);
};

inline const MosaicExport::ExportError MosaicExport::ExportError::cannotSave{};

/// The case's fixed description, "The print file could not be saved." (static storage).
const char* description(const MosaicExport::ExportError& error);

}  // namespace quorvel

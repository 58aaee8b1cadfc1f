#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "engine/Image.h"
#include "engine/MosaicError.h"
#include "engine/MosaicFailure.h"
#include "engine/MosaicSettings.h"
#include "engine/Placement.h"
#include "engine/RGB.h"
#include "engine/Tile.h"

namespace quorvel {

class MosaicAnalysisCache;

/// The stateless mosaic build and the image helpers it shares with the rest of the program.
/// Every member is a pure function of its inputs and may run on any thread at the same time.
struct MosaicEngine {
    MosaicEngine() = delete;

    using PlacementCallback = std::function<void(const Placement&)>;
    using ProgressCallback = std::function<void(double)>;

    /// How the progress of a build is split: the photo analysis reports fractions up to
    /// `analysisShare`, the cells the remaining `cellsShare`, up to 1. (`cellsShare` is written
    /// out: 1 − 0.45 is not the double nearest 0.55.)
    static constexpr double analysisShare = 0.45;
    static constexpr double cellsShare = 0.55;

    /// What one build makes: the main image, the tile folder and the settings in the engine's
    /// terms. A plain value compared field by field. `from` is the one conversion from
    /// MosaicSettings, and the defaults are those of MosaicSettings{} converted by it.
    struct Request {
        /// A setting's whole number as the engine's int: values beyond its range are clamped.
        static constexpr int narrowed(std::int64_t value) {
            return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                             std::numeric_limits<int>::max()));
        }
        /// The recolouring strength, 0 to 1, of a clarity in percent.
        static constexpr double strength(std::int64_t clarity) { return double(clarity) / 100.0; }

        std::filesystem::path mainURL;
        std::filesystem::path folderURL;
        int columns = narrowed(MosaicSettings{}.columns);
        int longEdgeInches = narrowed(MosaicSettings{}.inches);
        double colorStrength = strength(MosaicSettings{}.clarity);  ///< 0 to 1
        int maxUses = narrowed(MosaicSettings{}.maxUses);           ///< 0 means unlimited
        int repeatGap = narrowed(MosaicSettings{}.repeatGap);       ///< 0 means no spacing
        bool faceCropping = MosaicSettings{}.faceCropping;
        MosaicSettings::Matching matching = MosaicSettings{}.matching;

        /// The request for `settings`: clarity in percent becomes a strength of 0 to 1, the
        /// integers are narrowed to int.
        static Request from(const std::filesystem::path& mainURL,
                            const std::filesystem::path& folderURL, const MosaicSettings& settings);

        friend bool operator==(const Request&, const Request&) = default;
    };

    /// Builds the print image of `request` (W × H, RGBX, 300 DPI). Calls `placement` once per cell
    /// in cell order (only when given) and `progress` on the schedule of the build, both
    /// synchronously on the calling thread. Throws a MosaicFailure on failure (a main image or
    /// a folder that cannot be read, or a main image whose print a project could not hold, is
    /// refused before any photo is analysed), or std::bad_alloc when memory runs out anywhere in
    /// the build, also when the process's memory limits leave no room for its canvas (no photo
    /// is skipped and no cell left out for that). `analysisThreads` sizes the worker pool that
    /// analyses photos and draws cells (0: one per processor); the result, the events and the
    /// progress never depend on it. Once `stop` is triggered (from any thread) the build ends at
    /// its next photo or cell, sends nothing more, releases what it made and throws
    /// MosaicFailure::stopped(). With `cache`, the build takes its tile library from it when it
    /// holds one for these photos and this geometry, or takes the faces it knows, and keeps what
    /// it made there; the print, the events and the progress values are the same as without it.
    static Image make(const Request& request, const PlacementCallback& placement = {},
                      const ProgressCallback& progress = {}, unsigned analysisThreads = 0,
                      std::stop_token stop = {}, MosaicAnalysisCache* cache = nullptr);

    /// Starts the image libraries the engine decodes and encodes with (libvips, once, with its
    /// operation cache off, so that nothing is kept between builds). Every engine and project
    /// operation starts them itself on first use; a program calls this first when their
    /// threads must start at a moment of its choosing, after its signal handling is in place.
    /// Thread-safe.
    static void startImageLibraries();

    /// An upright 8-bit sRGB RGBA thumbnail of the first image in the file, longer side at most
    /// `maxSize`, never enlarged, decoded at reduced size. Null when the file cannot be decoded.
    static Image thumbnail(const std::filesystem::path& url, int maxSize);

    /// Why `url` gives no thumbnail, as a build whose main image it is reports it:
    /// MosaicError::unreadableMainImage with, where the data itself is not the reason, the cause
    /// (the system's reason it could not be opened, not a regular file, too large to decode).
    /// Reads the file again to find out.
    static MosaicFailure mainImageFailure(const std::filesystem::path& url);

    /// A new RGBA image scaled to at most `maxSize` on its longer side (never enlarged),
    /// transparency kept. Null on failure.
    static Image reduced(const Image& image, int maxSize);

    /// The photos a build of `folderURL` considers, in the order it analyses them: the photo
    /// files of the folder and its subfolders sorted by full path, without hidden entries,
    /// packages, symbolic links and `mainURL`. Exported mosaics among them are left out later,
    /// by the analysis. Nothing when the folder itself cannot be read.
    static std::optional<std::vector<std::filesystem::path>> candidatePhotos(
        const std::filesystem::path& folderURL, const std::filesystem::path& mainURL);

    /// True for a PNG written by the print export (metadata only, no pixel decode).
    static bool isGeneratedMosaic(const std::filesystem::path& url);

    /// The image stretched into width × height over opaque white, read back as colours,
    /// row-major from the top-left. Empty when the size is not positive or on failure.
    static std::vector<RGB> colors(const Image& image, int width, int height);

    /// Component-wise mean with truncating integer division; `samples` must not be empty.
    static RGB average(std::span<const RGB> samples);

    /// Luminance Y = 0.2126 r + 0.7152 g + 0.0722 b on 0–255 values, unrounded.
    static double luminance(const RGB& c);

    /// Y(s_k) − Y(mean) for the nine samples of a 3 × 3 block in row-major order.
    static std::array<double, 9> luminancePattern(std::span<const RGB, 9> samples);

    /// The recoloured copy of an opaque RGBA picture (same size). Null on failure.
    static Image corrected(const Image& image, const RGB& source, const RGB& target,
                           double strength);
};

}  // namespace quorvel

#pragma once

// Private: the tile-folder scan, the analysis of each photo and the re-rendering of a tile.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "engine/Geometry.h"
#include "engine/Image.h"
#include "engine/MosaicSettings.h"
#include "engine/RenderCache_p.h"
#include "engine/Tile.h"

namespace quorvel::detail {

/// The candidate photos of `folder`, sorted by full path (NFC code points, case-sensitive).
/// Recursive; hidden entries, packages and symbolic links are left out, and so is the main
/// image. Nothing when the folder itself cannot be enumerated; `error`, when given, then
/// receives the system's reason (an errno).
std::optional<std::vector<std::filesystem::path>> scanFolder(const std::filesystem::path& folder,
                                                             const std::filesystem::path& mainImage,
                                                             int* error = nullptr);

/// True for a folder name that stands for a package shown as one file (.app, .bundle, …).
bool isPackageName(const std::string& name);

/// Orders paths by their NFC-normalised UTF-8 bytes (code point order), raw bytes on ties.
bool pathLess(const std::filesystem::path& a, const std::filesystem::path& b);

/// What the PNG chunks before the image data say about the file.
struct PngMarks {
    bool isPng = false;                   ///< the PNG signature is present
    std::optional<std::string> software;  ///< the first Software text entry (tEXt, zTXt or iTXt)
    std::optional<double> dpi;            ///< horizontal density from pHYs in pixels per inch
};

/// Reads the signature and the chunks up to IDAT from the start of a file. Never throws.
PngMarks readPngMarks(const std::uint8_t* data, std::size_t size);

/// What analysis needs from the build geometry and settings.
struct AnalysisSettings {
    int tileWidth = 0;
    int tileHeight = 0;
    int thumbnailSize = 0;
    double cellAspect = 1;
    bool faceCropping = MosaicSettings{}.faceCropping;

    friend bool operator==(const AnalysisSettings&, const AnalysisSettings&) = default;
};

/// One analysed photo: its tile and its rendering at tile size.
struct AnalysedPhoto {
    Tile tile;
    Image rendering;
    /// The faces the detector found in this analysis (nothing when they were known or face
    /// cropping is off).
    std::optional<std::vector<Rect>> detectedFaces;
};

/// Analyses one candidate: decode at thumbnail size, crop, render at tile size, sample.
/// With face cropping on, `knownFaces` (when given) stands for the detector's answer on this
/// photo's thumbnail. Nothing when the photo is a generated mosaic or any step fails; throws
/// std::bad_alloc when a step failed for want of memory.
std::optional<AnalysedPhoto> analyse(const std::filesystem::path& candidate,
                                     const AnalysisSettings& settings,
                                     const std::vector<Rect>* knownFaces = nullptr);

/// What an analysis of a whole candidate list may be given and gives besides the tiles.
struct AnalysisNotes {
    /// In: empty, or one element per candidate: its faces when they are known.
    std::vector<std::optional<std::vector<Rect>>> knownFaces;
    /// Out: the candidates whose faces the detector found now, by index, in candidate order.
    std::vector<std::pair<std::size_t, std::vector<Rect>>> detectedFaces;
    /// Out: one element per candidate taken so far: its index in the tile list, or −1.
    std::vector<std::int32_t> tileOf;
};

/// Reports the analysis's progress once candidate `i` of `count` has been taken: after
/// candidates 0, 20, 40, … as MosaicEngine::analysisShare × (i + 1) ÷ count. Nothing without
/// `progress`.
void reportAnalysisProgress(const std::function<void(double)>& progress, std::size_t i,
                            std::size_t count);

/// Analyses every candidate into the tile list, stores each rendering in `cache` and reports
/// progress with reportAnalysisProgress. The photos are analysed on `threads` worker threads
/// (0: one per processor; 1: on the calling thread), at most 2 × threads at a time; the list,
/// the cache's contents and order, the progress calls (made on the calling thread) and any
/// exception are exactly those of the sequential order.
/// Throws MosaicFailure::stopped() before the next photo is taken once `cancel` is triggered.
/// The render cache is keyed by tile index. `notes`, when given, supplies known faces and
/// receives the detected ones and the tile of each candidate (also when an exception leaves).
std::vector<Tile> analyseAll(const std::vector<std::filesystem::path>& candidates,
                             const AnalysisSettings& settings, RenderCache& cache,
                             const std::function<void(double)>& progress, unsigned threads = 1,
                             const std::stop_token& cancel = {}, AnalysisNotes* notes = nullptr);

/// A copy of `image` in memory allocated by the calling thread, rows without padding. What a
/// worker made and the build keeps is copied so, so that the workers' malloc arenas hold only
/// short-lived buffers and can be handed back whole.
Image copied(const Image& image);

/// A new rendering of `tile` at tile size from its photo, with the stored crop (faces are not
/// detected again). Null when the photo can no longer be read or cut; throws std::bad_alloc
/// when a step failed for want of memory. Any thread.
Image renderAgain(const Tile& tile, const AnalysisSettings& settings);

/// The picture of tile `index` of the library at tile size: the cached one, else a new
/// rendering from the photo with the stored crop, else the 48-pixel fallback. What was fetched
/// anew is stored back.
Image fetchPicture(const Tile& tile, std::size_t index, const AnalysisSettings& settings,
                   RenderCache& cache);

}  // namespace quorvel::detail

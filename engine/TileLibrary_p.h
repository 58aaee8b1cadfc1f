#pragma once

// Private: the tile-folder scan, the analysis of each photo and the re-rendering of a tile.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/Image.h"
#include "engine/RenderCache_p.h"
#include "engine/Tile.h"

namespace quorvel::detail {

/// The candidate photos of `folder`, sorted by full path (NFC code points, case-sensitive).
/// Recursive; hidden entries, packages and symbolic links are left out, and so is the main
/// image. Nothing when the folder itself cannot be enumerated.
std::optional<std::vector<std::filesystem::path>> scanFolder(
    const std::filesystem::path& folder, const std::filesystem::path& mainImage);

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
    bool faceCropping = false;
};

/// One analysed photo: its tile and its rendering at tile size.
struct AnalysedPhoto {
    Tile tile;
    Image rendering;
};

/// Analyses one candidate: decode at thumbnail size, crop, render at tile size, sample.
/// Nothing when the photo is a generated mosaic or any step fails; throws std::bad_alloc when
/// a step failed for want of memory.
std::optional<AnalysedPhoto> analyse(const std::filesystem::path& candidate,
                                     const AnalysisSettings& settings);

/// Analyses every candidate into the tile list, stores each rendering in `cache` and reports
/// progress after candidates 0, 20, 40, … as 0.45 × (i + 1) ÷ count. The photos are analysed
/// on `threads` worker threads (0: one per processor; 1: on the calling thread), at most
/// 2 × threads at a time; the list, the cache's contents and order, the progress calls (made
/// on the calling thread) and any exception are exactly those of the sequential order.
/// Throws MosaicEngine::Cancelled before the next photo is taken once `cancel` is triggered.
std::vector<Tile> analyseAll(const std::vector<std::filesystem::path>& candidates,
                             const AnalysisSettings& settings, RenderCache& cache,
                             const std::function<void(double)>& progress, unsigned threads = 1,
                             const std::stop_token& cancel = {});

/// The picture of `tile` at tile size: the cached one, else a new rendering from the photo
/// with the stored crop, else the 48-pixel fallback. What was fetched anew is stored back.
Image fetchPicture(const Tile& tile, const AnalysisSettings& settings, RenderCache& cache);

}  // namespace quorvel::detail

#pragma once

// Private: how a build takes its tile library from a MosaicAnalysisCache or makes it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "engine/FaceStore_p.h"
#include "engine/Image.h"
#include "engine/MosaicAnalysisCache.h"
#include "engine/RenderCache_p.h"
#include "engine/Tile.h"
#include "engine/TileLibrary_p.h"

namespace quorvel::detail {

/// The tile library of one build's analysis and what decides whether another build may use it.
struct AnalysedLibrary {
    /// One candidate of the scan: its identity when it was analysed and what became of it. The
    /// path is that of its tile, or kept here for a candidate that gave none, so that each path
    /// is held once.
    struct Candidate {
        std::optional<FileIdentity> identity;
        std::int32_t tile = -1;
        std::string skipped;
    };

    AnalysisSettings settings;
    std::vector<Candidate> candidates;
    std::vector<Tile> tiles;
    /// The render cache as the analysis left it, least recently used first.
    std::vector<std::pair<std::size_t, Image>> renderings;
    std::size_t bytes = 0;

    const std::string& pathOf(std::size_t candidate) const;
    /// True when a build of these candidates (with these identities) and settings would analyse
    /// them into this library.
    bool matches(const std::vector<std::filesystem::path>& paths,
                 const std::vector<std::optional<FileIdentity>>& identities,
                 const AnalysisSettings& settings) const;
};

/// The tile library of `candidates`: taken from `cache` when it holds a matching one (the
/// progress values, the stop checks and the render cache's contents are those an analysis
/// would give), else made by analyseAll with the faces the cache knows, and then kept in it.
/// Without a cache, analyseAll alone. Throws what analyseAll throws.
std::shared_ptr<const AnalysedLibrary> tileLibrary(
    const std::vector<std::filesystem::path>& candidates, const AnalysisSettings& settings,
    RenderCache& renderCache, const std::function<void(double)>& progress, unsigned threads,
    const std::stop_token& cancel, MosaicAnalysisCache* cache);

}  // namespace quorvel::detail

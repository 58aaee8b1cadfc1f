#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace quorvel {

class MosaicAnalysisCache;
namespace detail {
struct AnalysisCacheState;
AnalysisCacheState& stateOf(MosaicAnalysisCache& cache);
}  // namespace detail

/// What builds may take over from earlier ones instead of analysing every photo again:
///
/// - in memory, the tile libraries of the most recent builds (at most `libraryCount`, together
///   at most `libraryLimit` bytes). A build whose photos (path, size, modification and change
///   time, inode, device) and analysis geometry (tile size, tile thumbnail size, cell aspect,
///   face cropping) are those of a kept library uses it and analyses nothing;
/// - on disk, in `faceFolder` (none when empty), the faces found in each photo per tile
///   thumbnail size, keyed by the same file identity, so that a photo known from an earlier
///   process never goes through the face detector again. At most `faceLimit` bytes, least
///   recently used entries out; damaged or foreign files are ignored and rewritten; safe with
///   several processes at once. Removing the folder changes nothing but speed.
///
/// A build made with a cache gives the same print, events and progress values as one made
/// without. Thread-safe: builds on several threads may share one cache.
class MosaicAnalysisCache {
  public:
    /// Tile libraries kept in memory at most.
    static constexpr std::size_t libraryCount = 2;
    /// 256 MiB: two libraries with full render caches.
    static constexpr std::size_t defaultLibraryLimit = std::size_t(256) * 1024 * 1024;
    /// 64 MiB.
    static constexpr std::size_t defaultFaceLimit = std::size_t(64) * 1024 * 1024;

    /// A cache keeping faces in `faceFolder` (created when first written; empty: no disk).
    explicit MosaicAnalysisCache(std::filesystem::path faceFolder = {},
                                 std::size_t libraryLimit = defaultLibraryLimit,
                                 std::size_t faceLimit = defaultFaceLimit);
    ~MosaicAnalysisCache();
    MosaicAnalysisCache(const MosaicAnalysisCache&) = delete;
    MosaicAnalysisCache& operator=(const MosaicAnalysisCache&) = delete;

    /// The process's cache, with faces in `defaultFolder() / "faces"`. Created on first use,
    /// never destroyed. Any thread.
    static MosaicAnalysisCache& shared();

    /// The program's cache folder: `$XDG_CACHE_HOME/Quorvel` when XDG_CACHE_HOME is an
    /// absolute path, else `~/.cache/Quorvel`; empty when there is no home folder.
    static std::filesystem::path defaultFolder();

    /// Where faces are kept; empty when on disk they are not.
    const std::filesystem::path& faceFolder() const;

    /// Drops the libraries held in memory (the face files stay).
    void clear();

    /// What the cache has done since it was made, for tests and benchmarks.
    struct Counts {
        std::int64_t libraryReuses = 0;  ///< builds that took a kept library
        std::int64_t facesRead = 0;      ///< photos whose faces came from the disk
        std::int64_t facesDetected = 0;  ///< photos that went through the face detector
        std::size_t libraries = 0;       ///< libraries held now
        std::size_t libraryBytes = 0;    ///< their estimated size
    };
    Counts counts() const;

  private:
    friend detail::AnalysisCacheState& detail::stateOf(MosaicAnalysisCache& cache);
    std::unique_ptr<detail::AnalysisCacheState> state_;
};

}  // namespace quorvel

#pragma once

// Private: the faces found in each photo, kept on disk between processes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Geometry.h"

namespace quorvel::detail {

/// What tells one version of a file from another without reading it: where it lies and what
/// stat says of it. A file changed in place gets a new size or modification (and change) time;
/// a file replaced by another gets a new inode.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;  ///< modification time, nanoseconds since 1970
    std::int64_t changedNs = 0;   ///< status change time, nanoseconds since 1970

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// The identity of the regular file at `path` (symbolic links followed); nothing when it cannot
/// be read or is not a regular file. Any thread.
std::optional<FileIdentity> identityOf(const std::filesystem::path& path);

/// The faces found in one version of one photo, decoded at one thumbnail size, for one cell
/// aspect (which faces the detector looks for depends on the crop they can move).
struct FaceEntry {
    std::string path;  ///< the photo's path, as the folder scan gives it
    FileIdentity identity;
    std::int32_t thumbnailSize = 0;
    double cellAspect = 0;      ///< as MosaicCrop::faces takes it, above 0
    std::int64_t lastUsed = 0;  ///< seconds since 1970 when a build last wrote or read it
    std::vector<Rect> faces;    ///< unit rectangles, origin bottom-left, as MosaicCrop::faces gives

    friend bool operator==(const FaceEntry&, const FaceEntry&) = default;
};

/// The face files: `bucketCount` files in one folder, each holding the entries of the paths that
/// hash to it, at most limit ÷ bucketCount bytes each, least recently used entries dropped first.
/// Readers take a whole file as it is; writers hold the folder's lock file, read the file again,
/// merge and replace it by renaming a complete new one over it, so that two processes (or two
/// builds of one process) never lose each other's entries and a reader never sees half a file.
/// Each entry carries a checksum: a damaged, truncated or foreign file or entry is ignored and
/// rewritten by the next write. Nothing here ever fails a build: a folder that cannot be read or
/// written only means no entry is found or kept. Thread-safe.
class FaceStore {
  public:
    static constexpr int bucketCount = 64;
    /// 64 MiB for all files together.
    static constexpr std::size_t defaultLimit = std::size_t(64) * 1024 * 1024;
    /// An entry read again is marked used anew once its mark is older than this.
    static constexpr std::int64_t refreshSeconds = 24 * 3600;

    explicit FaceStore(std::filesystem::path folder, std::size_t limit = defaultLimit);

    const std::filesystem::path& folder() const { return folder_; }
    std::size_t bucketLimit() const { return limit_ / bucketCount; }

    /// What the files hold for each query, by query: the faces of an entry with the same path,
    /// identity, thumbnail size and cell aspect, or nothing. `identities` has one element per
    /// path (nothing for a file without identity, which is never found).
    std::vector<std::optional<std::vector<Rect>>> find(
        const std::vector<std::filesystem::path>& paths,
        const std::vector<std::optional<FileIdentity>>& identities, std::int32_t thumbnailSize,
        double cellAspect);

    /// Adds `fresh` (replacing any entry of the same path, thumbnail size and cell aspect), marks
    /// the entries found by the last `find` as used now, rewrites the files that were found damaged
    /// and drops the least recently used entries beyond each file's limit. `now` is seconds since
    /// 1970.
    void save(std::vector<FaceEntry> fresh, std::int64_t now);

    /// The file of bucket `bucket`.
    std::filesystem::path bucketPath(int bucket) const;

    /// The bucket of a path: a hash of its bytes.
    static int bucketOf(std::string_view path);

    /// The entries of one bucket file's bytes that are whole, undamaged and belong to `bucket`,
    /// in file order, each key once. `damaged` is set when anything was left out or the file is
    /// not a face file of this version. Never throws for any input but std::bad_alloc.
    static std::vector<FaceEntry> parse(std::span<const std::uint8_t> bytes, int bucket,
                                        bool* damaged = nullptr);

    /// The bytes of a bucket file holding `entries`.
    static std::vector<std::uint8_t> serialise(const std::vector<FaceEntry>& entries, int bucket);

  private:
    std::vector<FaceEntry> read(int bucket, bool* damaged) const;
    bool write(int bucket, const std::vector<FaceEntry>& entries) const;

    std::filesystem::path folder_;
    std::size_t limit_;
    std::mutex mutex_;
    // Found by find and not yet saved: keys to mark used, buckets to rewrite.
    std::vector<FaceEntry> used_;
    std::vector<bool> damaged_;
};

}  // namespace quorvel::detail

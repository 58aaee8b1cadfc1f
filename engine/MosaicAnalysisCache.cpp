#include "engine/MosaicAnalysisCache.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>

#include "engine/AnalysisCache_p.h"
#include "engine/MosaicEngine.h"

namespace fs = std::filesystem;

namespace quorvel::detail {

// The mutex guards the libraries and the counts. Calls into the face store are made without
// holding it, so slow disk work does not hold up a library lookup. Libraries are shared and const,
// so a caller can go on using one after it has been dropped from the list.
struct AnalysisCacheState {
    AnalysisCacheState(fs::path folder, std::size_t libraryLimit, std::size_t faceLimit)
        : libraryLimit(libraryLimit), faces(std::move(folder), faceLimit) {}

    std::size_t libraryLimit;
    FaceStore faces;
    mutable std::mutex mutex;
    std::deque<std::shared_ptr<const AnalysedLibrary>> libraries;  // most recent first
    MosaicAnalysisCache::Counts counts;

    std::shared_ptr<const AnalysedLibrary> find(const std::vector<fs::path>& paths,
                                                const std::vector<std::optional<FileIdentity>>& ids,
                                                const AnalysisSettings& settings) {
        std::lock_guard lock(mutex);
        for (auto it = libraries.begin(); it != libraries.end(); ++it) {
            if (!(*it)->matches(paths, ids, settings)) continue;
            // Copied before the erase, which invalidates the iterator and may release the last
            // other reference.
            std::shared_ptr<const AnalysedLibrary> found = *it;
            libraries.erase(it);
            libraries.push_front(found);
            ++counts.libraryReuses;
            return found;
        }
        return nullptr;
    }

    void keep(std::shared_ptr<const AnalysedLibrary> library) {
        std::lock_guard lock(mutex);
        // A library too big on its own is turned away before it can push out the others.
        if (library->bytes > libraryLimit) return;
        libraries.push_front(std::move(library));
        std::size_t total = 0, kept = 0;
        // Keeps the longest run from the front that fits. With a limit of 100 and sizes 40, 50, 30
        // and 5, the first two stay (90); the third would make 120, so it goes along with
        // everything behind it, even the 5 that would have fitted.
        for (; kept < libraries.size() && kept < MosaicAnalysisCache::libraryCount; ++kept) {
            if (total + libraries[kept]->bytes > libraryLimit) break;
            total += libraries[kept]->bytes;
        }
        libraries.resize(kept);
    }
};

AnalysisCacheState& stateOf(MosaicAnalysisCache& cache) { return *cache.state_; }

// A candidate's path is held once: in its tile if it became one, otherwise in its own skipped
// string.
const std::string& AnalysedLibrary::pathOf(std::size_t candidate) const {
    const Candidate& c = candidates[candidate];
    return c.tile >= 0 ? tiles[std::size_t(c.tile)].url : c.skipped;
}

// Compares position by position, so the same photos in another order do not match. The identities
// must run parallel to the paths.
bool AnalysedLibrary::matches(const std::vector<fs::path>& paths,
                              const std::vector<std::optional<FileIdentity>>& identities,
                              const AnalysisSettings& other) const {
    if (!(settings == other) || paths.size() != candidates.size()) return false;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // A photo without identity (gone, or not a regular file) may be readable next time.
        if (!identities[i] || identities[i] != candidates[i].identity) return false;
        if (paths[i].native() != pathOf(i)) return false;
    }
    return true;
}

namespace {

constexpr std::int64_t racyNanoseconds = 2'000'000'000;

std::int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An estimate that sets what keep() evicts. It uses capacity, not size, because that is the memory
// actually held.
std::size_t bytesOf(const AnalysedLibrary& library) {
    std::size_t bytes = sizeof(AnalysedLibrary) +
                        library.candidates.capacity() * sizeof(AnalysedLibrary::Candidate) +
                        library.tiles.capacity() * sizeof(Tile);
    for (const Tile& tile : library.tiles) bytes += tile.url.capacity() + tile.fallback.byteCount();
    for (const auto& c : library.candidates) bytes += c.skipped.capacity();
    for (const auto& [index, picture] : library.renderings) bytes += picture.byteCount();
    return bytes;
}

// Writes the faces the detector found to the disk, whatever ended the analysis.
void saveFaces(AnalysisCacheState& state, const std::vector<fs::path>& candidates,
               const std::vector<std::optional<FileIdentity>>& ids,
               const AnalysisSettings& settings, AnalysisNotes& notes) {
    std::vector<FaceEntry> fresh;
    fresh.reserve(notes.detectedFaces.size());
    for (auto& [i, faces] : notes.detectedFaces) {
        // Without an identity a later run could not tell whether the faces still belong to the
        // photo. They are not stored, but still count as detected below.
        if (!ids[i]) continue;
        fresh.push_back(FaceEntry{candidates[i].native(), *ids[i], settings.thumbnailSize, 0,
                                  std::move(faces)});
    }
    {
        // Held for the count alone and released before the disk is written. Moving the faces out
        // above left the number of entries unchanged.
        std::lock_guard lock(state.mutex);
        state.counts.facesDetected += std::int64_t(notes.detectedFaces.size());
    }
    state.faces.save(std::move(fresh), secondsNow());
}

}  // namespace

std::shared_ptr<const AnalysedLibrary> tileLibrary(const std::vector<fs::path>& candidates,
                                                   const AnalysisSettings& settings,
                                                   RenderCache& renderCache,
                                                   const std::function<void(double)>& progress,
                                                   unsigned threads, const std::stop_token& cancel,
                                                   MosaicAnalysisCache* cache) {
    auto library = std::make_shared<AnalysedLibrary>();
    if (!cache) {
        library->tiles = analyseAll(candidates, settings, renderCache, progress, threads, cancel);
        return library;
    }
    AnalysisCacheState& state = stateOf(*cache);
    // Each photo's identity is taken before it is read, so that a photo changed while it is
    // analysed is not taken for the version that was analysed.
    // A photo modified in the last moments is not taken by its identity: file times advance in
    // ticks of the kernel's clock, so a change made within the same tick after this look would
    // leave the identity as it is. Such a photo is analysed every time until it is older.
    const std::int64_t recent = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count() -
                                racyNanoseconds;
    std::vector<std::optional<FileIdentity>> ids(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        ids[i] = identityOf(candidates[i]);
        if (ids[i] && ids[i]->modifiedNs >= recent) ids[i].reset();
    }

    if (std::shared_ptr<const AnalysedLibrary> kept = state.find(candidates, ids, settings)) {
        // What the analysis would have reported and left in the render cache.
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (cancel.stop_requested()) throw MosaicFailure::stopped();
            reportAnalysisProgress(progress, i, candidates.size());
        }
        for (const auto& [index, picture] : kept->renderings) renderCache.insert(index, picture);
        return kept;
    }

    AnalysisNotes notes;
    if (settings.faceCropping) {
        notes.knownFaces = state.faces.find(candidates, ids, settings.thumbnailSize);
        std::int64_t read = 0;
        for (const auto& faces : notes.knownFaces) read += faces ? 1 : 0;
        std::lock_guard lock(state.mutex);
        state.counts.facesRead += read;
    }
    try {
        library->tiles =
            analyseAll(candidates, settings, renderCache, progress, threads, cancel, &notes);
    } catch (...) {
        // The faces found before a stop or a failure are as good as any.
        if (settings.faceCropping) {
            try {
                saveFaces(state, candidates, ids, settings, notes);
            } catch (const std::bad_alloc&) {
            }
        }
        throw;
    }
    if (settings.faceCropping) saveFaces(state, candidates, ids, settings, notes);

    library->settings = settings;
    library->candidates.resize(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        AnalysedLibrary::Candidate& c = library->candidates[i];
        c.identity = ids[i];
        c.tile = notes.tileOf[i];
        if (c.tile < 0) c.skipped = candidates[i].native();
    }
    library->renderings = renderCache.entries();
    library->bytes = bytesOf(*library);
    state.keep(library);
    return library;
}

}  // namespace quorvel::detail

namespace quorvel {

MosaicAnalysisCache::MosaicAnalysisCache(fs::path faceFolder, std::size_t libraryLimit,
                                         std::size_t faceLimit)
    : state_(std::make_unique<detail::AnalysisCacheState>(std::move(faceFolder), libraryLimit,
                                                          faceLimit)) {}

// Defined here because deleting the state needs its complete type.
MosaicAnalysisCache::~MosaicAnalysisCache() = default;

MosaicAnalysisCache& MosaicAnalysisCache::shared() {
    // Built once, on the first call, even if several threads arrive together. It is never deleted,
    // so it stays usable by code that runs while the program's static objects are destroyed.
    static MosaicAnalysisCache* cache = [] {
        const fs::path folder = defaultFolder();
        return new MosaicAnalysisCache(folder.empty() ? fs::path() : folder / "faces");
    }();
    return *cache;
}

// Tries XDG_CACHE_HOME, then HOME, then the user database, and takes only absolute paths, so that
// the cache never depends on the working directory. HOME=/home/u gives /home/u/.cache/Quorvel.
// Empty when none of them helps.
fs::path MosaicAnalysisCache::defaultFolder() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        return fs::path(xdg) / "Quorvel";
    const char* home = std::getenv("HOME");
    std::string homeFolder = home && home[0] == '/' ? home : "";
    if (homeFolder.empty()) {
        // The entry may be null, and it lies in storage that later calls can overwrite, so the
        // folder is copied at once.
        if (const passwd* entry = ::getpwuid(::getuid());
            entry && entry->pw_dir && entry->pw_dir[0] == '/')
            homeFolder = entry->pw_dir;
    }
    if (homeFolder.empty()) return {};
    return fs::path(homeFolder) / ".cache" / "Quorvel";
}

const fs::path& MosaicAnalysisCache::faceFolder() const { return state_->faces.folder(); }

// Forgets the libraries in memory only; the stored faces and the running counts stay.
void MosaicAnalysisCache::clear() {
    std::lock_guard lock(state_->mutex);
    state_->libraries.clear();
}

MosaicAnalysisCache::Counts MosaicAnalysisCache::counts() const {
    std::lock_guard lock(state_->mutex);
    Counts c = state_->counts;
    // The number and size of the libraries are worked out from the list on each call, so keep()
    // and clear() need not maintain them.
    c.libraries = state_->libraries.size();
    c.libraryBytes = 0;
    for (const auto& library : state_->libraries) c.libraryBytes += library->bytes;
    return c;
}

}  // namespace quorvel

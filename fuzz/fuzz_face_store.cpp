// Fuzzes the reading of the face files: the first byte picks the bucket, the rest is the file.
// What is read must be plausible and must read back the same once written again; the store
// must find and save through such a file without failing.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "engine/FaceStore_p.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quorvel::detail::FaceEntry;
    using quorvel::detail::FaceStore;
    if (size < 1) return 0;
    const int bucket = data[0] % FaceStore::bucketCount;
    const std::span<const std::uint8_t> file(data + 1, size - 1);

    bool damaged = false;
    const std::vector<FaceEntry> entries = FaceStore::parse(file, bucket, &damaged);
    for (const FaceEntry& e : entries) {
        if (e.path.empty() || FaceStore::bucketOf(e.path) != bucket) std::abort();
        if (e.thumbnailSize < 1 || !(e.cellAspect > 0) || !std::isfinite(e.cellAspect))
            std::abort();
        for (const auto& r : e.faces) {
            if (!std::isfinite(r.x) || r.width <= 0 || r.height <= 0 || r.x + r.width > 1 ||
                r.y + r.height > 1)
                std::abort();
        }
    }
    bool again = true;
    if (FaceStore::parse(FaceStore::serialise(entries, bucket), bucket, &again) != entries || again)
        std::abort();

    // The same bytes as a file of a store: looked up and merged into without failing.
    const std::filesystem::path folder = quorvel::fuzz::scratchFolder() / "faces";
    FaceStore store(folder, std::size_t(1) << 20);
    std::filesystem::create_directories(folder);
    {
        std::ofstream out(store.bucketPath(bucket), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    std::vector<std::filesystem::path> paths;
    std::vector<std::optional<quorvel::detail::FileIdentity>> ids;
    for (const FaceEntry& e : entries) {
        paths.emplace_back(e.path);
        ids.emplace_back(e.identity);
    }
    const auto found = store.find(paths, ids, entries.empty() ? 256 : entries[0].thumbnailSize,
                                  entries.empty() ? 1.0 : entries[0].cellAspect);
    if (found.size() != paths.size()) std::abort();
    FaceEntry fresh;
    fresh.path = "/fuzz/" + std::to_string(bucket);
    fresh.thumbnailSize = 256;
    fresh.cellAspect = 1;
    store.save({fresh}, 1000);
    return 0;
}

#include "engine/FaceStore_p.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

#include <zlib.h>

#include "engine/AtomicFile.h"

namespace fs = std::filesystem;

namespace quorvel::detail {

namespace {

// The file starts with these 8 bytes, then the format's version and the file's bucket.
constexpr char magic[8] = {'Q', 'V', 'F', 'A', 'C', 'E', 'S', '\n'};
// Changes whenever the detector or its settings change what it finds: entries of another
// version are not read.
// 2: small faces are looked for at any thumbnail size; 3: the faces of one cell aspect.
constexpr std::uint32_t version = 3;
constexpr std::size_t headerSize = 16;
// An entry: u32 length of its body, the body, u32 CRC-32 of the body. The body: device, inode,
// size, modification and change time (8 bytes each), thumbnail size (4), cell aspect (a double),
// last use (8), path length (4), the path, face count (4) and four doubles a face.
constexpr std::size_t fixedBody = 5 * 8 + 4 + 8 + 8 + 4 + 4;
// These limits are checked in entryOf before a stored length or count is used to copy or reserve
// memory.
constexpr std::size_t maxPath = 4096;
constexpr std::uint32_t maxFaces = 4096;
constexpr std::int32_t maxThumbnailSize = 1 << 16;

// Least significant byte first, whatever the machine's own order: 0x01020304 is stored as 04 03 02
// 01.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
// The caller must have checked that 4 bytes are there. Each byte is widened before the shift,
// since a plain byte would become a signed int and overflow when moved up by 24.
std::uint32_t get32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(p[i]) << (8 * i);
    return v;
}
std::uint64_t get64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}
// Copies the bit pattern, so a damaged file can yield NaN or infinity here; plausible filters
// those out.
double getDouble(const std::uint8_t* p) {
    const std::uint64_t bits = get64(p);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
void putDouble(std::vector<std::uint8_t>& out, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    put64(out, bits);
}

std::uint32_t crc(const std::uint8_t* data, std::size_t size) {
    return std::uint32_t(::crc32(::crc32(0, nullptr, 0), data, uInt(size)));
}

// A face as the detector gives it: a non-empty unit rectangle inside the picture.
bool plausible(const Rect& r) {
    const auto unit = [](double v) { return std::isfinite(v) && v >= 0 && v <= 1; };
    // The sums matter as well as the single values: x 0.75 with width 0.5 passes each unit test
    // but ends at 1.25, outside the picture.
    return unit(r.x) && unit(r.y) && unit(r.width) && unit(r.height) && r.width > 0 &&
           r.height > 0 && r.x + r.width <= 1 && r.y + r.height <= 1;
}

// The body of one entry, or nothing when it does not hold one.
std::optional<FaceEntry> entryOf(const std::uint8_t* p, std::size_t size) {
    if (size < fixedBody) return std::nullopt;
    const std::uint8_t* end = p + size;
    FaceEntry e;
    e.identity.device = get64(p);
    e.identity.inode = get64(p + 8);
    e.identity.size = get64(p + 16);
    e.identity.modifiedNs = std::int64_t(get64(p + 24));
    e.identity.changedNs = std::int64_t(get64(p + 32));
    e.thumbnailSize = std::int32_t(get32(p + 40));
    e.cellAspect = getDouble(p + 44);
    e.lastUsed = std::int64_t(get64(p + 52));
    const std::uint32_t pathLength = get32(p + 60);
    p += 64;
    if (e.thumbnailSize < 1 || e.thumbnailSize > maxThumbnailSize) return std::nullopt;
    if (!std::isfinite(e.cellAspect) || !(e.cellAspect > 0)) return std::nullopt;
    if (pathLength == 0 || pathLength > maxPath || pathLength > std::size_t(end - p) - 4)
        return std::nullopt;
    e.path.assign(reinterpret_cast<const char*>(p), pathLength);
    if (e.path.find('\0') != std::string::npos) return std::nullopt;
    p += pathLength;
    const std::uint32_t count = get32(p);
    p += 4;
    if (count > maxFaces || std::size_t(end - p) != std::size_t(count) * 32) return std::nullopt;
    e.faces.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i, p += 32) {
        const Rect r{getDouble(p), getDouble(p + 8), getDouble(p + 16), getDouble(p + 24)};
        if (!plausible(r)) return std::nullopt;
        e.faces.push_back(r);
    }
    return e;
}

void putEntry(std::vector<std::uint8_t>& out, const FaceEntry& e) {
    std::vector<std::uint8_t> body;
    body.reserve(fixedBody + e.path.size() + 32 * e.faces.size());
    put64(body, e.identity.device);
    put64(body, e.identity.inode);
    put64(body, e.identity.size);
    put64(body, std::uint64_t(e.identity.modifiedNs));
    put64(body, std::uint64_t(e.identity.changedNs));
    put32(body, std::uint32_t(e.thumbnailSize));
    putDouble(body, e.cellAspect);
    put64(body, std::uint64_t(e.lastUsed));
    put32(body, std::uint32_t(e.path.size()));
    body.insert(body.end(), e.path.begin(), e.path.end());
    put32(body, std::uint32_t(e.faces.size()));
    for (const Rect& r : e.faces) {
        putDouble(body, r.x);
        putDouble(body, r.y);
        putDouble(body, r.width);
        putDouble(body, r.height);
    }
    put32(out, std::uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    put32(out, crc(body.data(), body.size()));
}

// Must agree with putEntry, as save uses it to keep files within the limit. The 8 are length and
// checksum: a 10-byte path with two faces takes 8 + 60 + 10 + 64 = 142 bytes.
std::size_t encodedSize(const FaceEntry& e) {
    return 8 + fixedBody + e.path.size() + 32 * e.faces.size();
}

// Path, thumbnail size and cell aspect: one entry each in a file.
using Key = std::tuple<std::string, std::int32_t, double>;
Key keyOf(const FaceEntry& e) { return {e.path, e.thumbnailSize, e.cellAspect}; }

// Opens the folder's files without following a link planted in their place.
int openRead(const fs::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

}  // namespace

// Follows symbolic links, so the identity is that of the file pointed to. Nothing for a missing
// file or for anything but a regular one.
std::optional<FileIdentity> identityOf(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileIdentity id;
    id.device = std::uint64_t(st.st_dev);
    id.inode = std::uint64_t(st.st_ino);
    id.size = std::uint64_t(st.st_size);
    // Widened to 64 bits before multiplying; 1 s and 5 ns become 1000000005.
    id.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.changedNs = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

FaceStore::FaceStore(fs::path folder, std::size_t limit)
    : folder_(std::move(folder)), limit_(limit), damaged_(bucketCount, false) {}

fs::path FaceStore::bucketPath(int bucket) const {
    // Bucket 10 gives "faces-0a". The buffer holds even eight hex digits with the prefix and the
    // final zero.
    char name[16];
    std::snprintf(name, sizeof name, "faces-%02x", unsigned(bucket));
    return folder_ / name;
}

int FaceStore::bucketOf(std::string_view path) {
    // FNV-1a: stable across processes and versions, unlike std::hash.
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : path) {
        // Through an unsigned byte, because char may be signed: a non-ASCII byte would otherwise
        // be sign-extended and hash differently from one platform to another.
        h ^= std::uint8_t(c);
        h *= 1099511628211ull;
    }
    return int(h % bucketCount);
}

// Salvages what it can: a bad entry is left out and reported through `damaged`, which may be null,
// while the good ones around it are still returned.
std::vector<FaceEntry> FaceStore::parse(std::span<const std::uint8_t> bytes, int bucket,
                                        bool* damaged) {
    std::vector<FaceEntry> out;
    bool bad = false;
    if (bytes.size() < headerSize || std::memcmp(bytes.data(), magic, 8) != 0 ||
        get32(bytes.data() + 8) != version || get32(bytes.data() + 12) != std::uint32_t(bucket)) {
        // An empty file has nothing to repair and is not called damaged. Another version or bucket
        // number is, so the next save replaces the file.
        if (damaged) *damaged = !bytes.empty();
        return out;
    }
    std::set<Key> seen;
    std::size_t at = headerSize;
    while (at < bytes.size()) {
        const std::size_t left = bytes.size() - at;
        if (left < 8) {
            bad = true;
            break;
        }
        const std::size_t length = get32(bytes.data() + at);
        // A length that runs past the end: everything from here on is lost, since the next
        // entry's start is not known.
        if (length > left - 8) {
            bad = true;
            break;
        }
        const std::uint8_t* body = bytes.data() + at + 4;
        // Moved on before the checks, so that `continue` lands on the next entry: a body of 102
        // bytes at offset 16 is followed by one at 126.
        at += 8 + length;
        if (get32(body + length) != crc(body, length)) {
            bad = true;
            continue;
        }
        std::optional<FaceEntry> entry = entryOf(body, length);
        // find looks for a path only in its own bucket, so an entry in the wrong one could never
        // be found.
        if (!entry || bucketOf(entry->path) != bucket) {
            bad = true;
            continue;
        }
        out.push_back(std::move(*entry));
        // Of two entries with the same key the first stays; save writes the most recently used
        // first.
        if (!seen.insert(keyOf(out.back())).second) {
            out.pop_back();
            bad = true;
        }
    }
    if (damaged) *damaged = bad;
    return out;
}

std::vector<std::uint8_t> FaceStore::serialise(const std::vector<FaceEntry>& entries, int bucket) {
    std::vector<std::uint8_t> out(magic, magic + 8);
    put32(out, version);
    put32(out, std::uint32_t(bucket));
    for (const FaceEntry& e : entries) putEntry(out, e);
    return out;
}

std::vector<FaceEntry> FaceStore::read(int bucket, bool* damaged) const {
    *damaged = false;
    const int fd = openRead(bucketPath(bucket));
    // A bucket that was never written is simply empty, not damaged.
    if (fd < 0) return {};
    std::vector<std::uint8_t> bytes;
    struct stat st;
    // A file larger than any this program writes is not ours to read: it is replaced.
    const std::size_t most = bucketLimit() + headerSize + 8 + fixedBody + maxPath;
    // Asks the open descriptor rather than the path, so the answer is about the very file being
    // read even if a writer renames a new one into place meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (std::uint64_t(st.st_size) > most) {
            *damaged = true;
        } else {
            bytes.resize(std::size_t(st.st_size));
            std::size_t got = 0;
            // A read may return fewer bytes than asked for. On an error or an early end the buffer
            // is cut to what arrived, and parse judges the rest.
            while (got < bytes.size()) {
                const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += std::size_t(n);
            }
            bytes.resize(got);
        }
    } else {
        *damaged = true;
    }
    ::close(fd);
    bool bad = false;
    std::vector<FaceEntry> entries = parse(bytes, bucket, &bad);
    *damaged = *damaged || bad;
    return entries;
}

bool FaceStore::write(int bucket, const std::vector<FaceEntry>& entries) const {
    const std::vector<std::uint8_t> bytes = serialise(entries, bucket);
    const fs::path path = bucketPath(bucket);
    // Written beside the file and renamed over it: readers see the old file or the new one.
    // Writers hold the folder's lock, so one name per file is enough, and what a writer killed
    // in the middle leaves behind is taken over by the next write of that file.
    const std::string temporary = path.string() + ".pending";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool ok = AtomicFile::writeAll(fd, bytes.data(), bytes.size());
    // close can report a write error that came late, so its result counts before the rename.
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::vector<std::optional<std::vector<Rect>>> FaceStore::find(
    const std::vector<fs::path>& paths, const std::vector<std::optional<FileIdentity>>& identities,
    std::int32_t thumbnailSize, double cellAspect) {
    std::vector<std::optional<std::vector<Rect>>> out(paths.size());
    if (folder_.empty()) return out;
    std::vector<std::vector<std::size_t>> queries(bucketCount);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (identities[i]) queries[std::size_t(bucketOf(paths[i].native()))].push_back(i);
    }
    std::vector<FaceEntry> used;
    std::vector<int> damaged;
    for (int b = 0; b < bucketCount; ++b) {
        if (queries[std::size_t(b)].empty()) continue;
        bool bad = false;
        std::vector<FaceEntry> entries = read(b, &bad);
        if (bad) damaged.push_back(b);
        std::map<std::pair<std::string_view, std::int32_t>, const FaceEntry*> byKey;
        for (const FaceEntry& e : entries) {
            if (e.cellAspect == cellAspect)
                byKey.emplace(std::pair{std::string_view(e.path), e.thumbnailSize}, &e);
        }
        for (const std::size_t i : queries[std::size_t(b)]) {
            const auto it =
                byKey.find(std::pair{std::string_view(paths[i].native()), thumbnailSize});
            if (it == byKey.end() || it->second->identity != *identities[i]) continue;
            out[i] = it->second->faces;
            used.push_back(*it->second);
        }
    }
    std::lock_guard lock(mutex_);
    for (FaceEntry& e : used) used_.push_back(std::move(e));
    for (const int b : damaged) damaged_[std::size_t(b)] = true;
    return out;
}

void FaceStore::save(std::vector<FaceEntry> fresh, std::int64_t now) {
    if (folder_.empty()) return;
    std::vector<FaceEntry> touched;
    std::vector<bool> rewrite(bucketCount, false);
    {
        std::lock_guard lock(mutex_);
        for (FaceEntry& e : used_) {
            // Use times are renewed only once they are older than refreshSeconds, so that merely
            // looking pictures up does not rewrite files each time.
            if (e.lastUsed + refreshSeconds < now) touched.push_back(std::move(e));
        }
        used_.clear();
        for (int b = 0; b < bucketCount; ++b) {
            if (damaged_[std::size_t(b)]) rewrite[std::size_t(b)] = true;
            damaged_[std::size_t(b)] = false;
        }
    }
    std::vector<std::vector<FaceEntry>> freshOf(bucketCount), touchedOf(bucketCount);
    for (FaceEntry& e : fresh) {
        e.lastUsed = now;
        // Worked out before the entry, and its path with it, is moved away.
        const int b = bucketOf(e.path);
        rewrite[std::size_t(b)] = true;
        freshOf[std::size_t(b)].push_back(std::move(e));
    }
    for (FaceEntry& e : touched) {
        const int b = bucketOf(e.path);
        rewrite[std::size_t(b)] = true;
        touchedOf[std::size_t(b)].push_back(std::move(e));
    }
    // With nothing to write, neither the folder nor the lock file is created.
    if (std::find(rewrite.begin(), rewrite.end(), true) == rewrite.end()) return;

    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) return;
    // A file of its own, since bucket files are replaced by renaming: a lock on one of them would
    // stay with the old file.
    const int lock =
        ::open((folder_ / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return;
    // Held while each file is read again, merged and replaced, so that another writer's
    // entries are never lost; readers take no lock.
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    for (int b = 0; b < bucketCount; ++b) {
        if (!rewrite[std::size_t(b)]) continue;
        bool bad = false;
        std::vector<FaceEntry> current = read(b, &bad);
        // Only the times are carried over, not the entries, so one that another writer has dropped
        // or replaced since find is not brought back.
        std::map<Key, std::int64_t> stamps;
        for (const FaceEntry& e : touchedOf[std::size_t(b)]) {
            stamps[keyOf(e)] = now;
        }
        std::set<Key> replaced;
        // Gathered before the loop below moves the fresh entries away.
        for (const FaceEntry& e : freshOf[std::size_t(b)]) replaced.insert(keyOf(e));
        // Newest first, so that the least recently used entries are the ones dropped.
        std::vector<FaceEntry> merged;
        for (FaceEntry& e : freshOf[std::size_t(b)]) merged.push_back(std::move(e));
        for (FaceEntry& e : current) {
            if (replaced.count(keyOf(e))) continue;
            const auto it = stamps.find(keyOf(e));
            // Another process may have stored a later time, which must not be set back.
            if (it != stamps.end()) e.lastUsed = std::max(e.lastUsed, it->second);
            merged.push_back(std::move(e));
        }
        // Stable, so at equal times fresh entries stay ahead of stored ones and are kept first.
        std::stable_sort(merged.begin(), merged.end(), [](const FaceEntry& a, const FaceEntry& c) {
            return a.lastUsed > c.lastUsed;
        });
        std::size_t bytes = headerSize, kept = 0;
        // Stops at the first entry that does not fit. With a limit of 1000 and entries of 142
        // bytes, six bring the file to 868; a seventh would make 1010.
        while (kept < merged.size() && bytes + encodedSize(merged[kept]) <= bucketLimit()) {
            bytes += encodedSize(merged[kept]);
            ++kept;
        }
        merged.resize(kept);
        // If this fails the old file stays in place, and the loop goes on with the other buckets.
        write(b, merged);
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
}

}  // namespace quorvel::detail

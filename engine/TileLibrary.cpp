#include "engine/TileLibrary_p.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <regex>
#include <system_error>
#include <thread>
#include <utility>

#include <glib.h>
#include <libdeflate.h>
#include <vips/vips8>

#include "engine/BmpDecode_p.h"
#include "engine/Draw_p.h"
#include "engine/InputFile_p.h"
#include "engine/MosaicCrop.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicSettings.h"
#include "engine/OutOfMemory_p.h"
#include "engine/PhotoFormats.h"
#include "engine/Thumbnail_p.h"
#include "engine/WorkerThreads_p.h"

namespace fs = std::filesystem;

namespace quorvel::detail {

namespace {

std::string lowered(std::string s) {
    for (char& ch : s) {
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    }
    return s;
}

bool endsWith(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The comparison key of a path: its NFC form as UTF-8, whose byte order is code point order.
// A name that is not valid UTF-8 keeps its raw bytes.
std::string sortKey(const fs::path& path) {
    const std::string& raw = path.native();
    gchar* nfc = g_utf8_normalize(raw.data(), gssize(raw.size()), G_NORMALIZE_NFC);
    if (!nfc) return raw;
    std::string key(nfc);
    g_free(nfc);
    return key;
}

fs::path standardised(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    return absolute.lexically_normal();
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

constexpr std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t maxTextChunk =
    1 << 20;  // text and density entries larger than this are ignored

bool isMarkChunk(const std::uint8_t* type) {
    return std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
           std::memcmp(type, "iTXt", 4) == 0 || std::memcmp(type, "pHYs", 4) == 0;
}

std::optional<std::string> inflateText(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!decompressor) return std::nullopt;
    for (std::size_t capacity = 256; capacity <= maxTextChunk; capacity *= 4) {
        std::string out(capacity, '\0');
        std::size_t written = 0;
        const libdeflate_result result = libdeflate_zlib_decompress(
            decompressor.get(), data, size, out.data(), out.size(), &written);
        if (result == LIBDEFLATE_SUCCESS) {
            out.resize(written);
            return out;
        }
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE) return std::nullopt;
    }
    return std::nullopt;
}

// The text of a Software entry in one text chunk, if the chunk holds one.
std::string text(const std::uint8_t* begin, const std::uint8_t* end) {
    return std::string(reinterpret_cast<const char*>(begin), std::size_t(end - begin));
}

std::optional<std::string> softwareText(const std::uint8_t* type, const std::uint8_t* data,
                                        std::size_t size) {
    const auto* end = data + size;
    const auto* nul = std::find(data, end, std::uint8_t(0));
    if (nul == end) return std::nullopt;
    if (text(data, nul) != "Software") return std::nullopt;
    const std::uint8_t* p = nul + 1;
    if (std::memcmp(type, "tEXt", 4) == 0) {
        return text(p, end);
    }
    if (std::memcmp(type, "zTXt", 4) == 0) {
        if (p >= end || *p != 0) return std::nullopt;  // method 0: zlib
        return inflateText(p + 1, std::size_t(end - p - 1));
    }
    // iTXt: compression flag, method, language tag, translated keyword, text.
    if (end - p < 2) return std::nullopt;
    const bool compressed = p[0] != 0;
    if (compressed && p[1] != 0) return std::nullopt;
    p += 2;
    for (int skip = 0; skip < 2; ++skip) {
        p = std::find(p, end, std::uint8_t(0));
        if (p == end) return std::nullopt;
        ++p;
    }
    if (compressed) return inflateText(p, std::size_t(end - p));
    return text(p, end);
}

// The signature and the text and density chunks before the image data, read from the file
// without its other chunks.
std::vector<std::uint8_t> pngHeaderChunks(const InputFile& file) {
    std::vector<std::uint8_t> out = file.head(8);
    if (out.size() != 8 || std::memcmp(out.data(), pngSignature, 8) != 0) return {};
    std::uint64_t at = 8;
    std::uint8_t header[8];
    while (file.read(at, header, 8) == 8) {
        at += 8;
        const std::uint32_t length = bigEndian32(header);
        if (length > 0x7fffffffu) break;
        const std::uint8_t* type = header + 4;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
        if (isMarkChunk(type) && length <= maxTextChunk) {
            const std::size_t start = out.size();
            out.resize(start + 12 + length);
            std::memcpy(out.data() + start, header, 8);
            if (file.read(at, out.data() + start + 8, length + 4) != length + 4) {
                out.resize(start);
                break;
            }
        }
        at += std::uint64_t(length) + 4;
    }
    return out;
}

}  // namespace

bool isPackageName(const std::string& name) {
    const std::string n = lowered(name);
    for (const char* suffix : {".app", ".bundle", ".framework", ".plugin", ".photoslibrary"}) {
        if (endsWith(n, suffix)) return true;
    }
    return false;
}

bool pathLess(const fs::path& a, const fs::path& b) {
    const std::string ka = sortKey(a), kb = sortKey(b);
    if (ka != kb) return ka < kb;
    return a.native() < b.native();
}

std::optional<std::vector<fs::path>> scanFolder(const fs::path& folder, const fs::path& mainImage,
                                                int* error) {
    const fs::path root = standardised(folder);
    const fs::path main = standardised(mainImage);

    std::vector<fs::path> found;
    std::vector<fs::path> pending{root};
    bool first = true;
    while (!pending.empty()) {
        const fs::path dir = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        // The tile folder itself must be readable; unreadable subfolders are passed over.
        fs::directory_iterator it(
            dir,
            first ? fs::directory_options::none : fs::directory_options::skip_permission_denied,
            ec);
        if (ec) {
            if (first) {
                if (error) *error = ec.value();
                return std::nullopt;
            }
            continue;
        }
        first = false;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path& path = it->path();
            const std::string name = path.filename().string();
            if (name.empty() || name[0] == '.') continue;
            std::error_code statusError;
            const fs::file_status status = it->symlink_status(statusError);
            if (statusError) continue;
            if (fs::is_directory(status)) {
                if (!isPackageName(name)) pending.push_back(path);
                continue;
            }
            if (path.lexically_normal() == main) continue;
            if (!PhotoFormats::isPhoto(path)) continue;
            if (!fs::is_regular_file(status)) continue;  // links, devices, sockets
            found.push_back(path.lexically_normal());
        }
    }

    std::vector<std::pair<std::string, fs::path>> keyed;
    keyed.reserve(found.size());
    for (fs::path& path : found) keyed.emplace_back(sortKey(path), std::move(path));
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.native() < b.second.native();
    });
    std::vector<fs::path> sorted;
    sorted.reserve(keyed.size());
    for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
    return sorted;
}

PngMarks readPngMarks(const std::uint8_t* data, std::size_t size) {
    PngMarks marks;
    if (!data || size < 8 || std::memcmp(data, pngSignature, 8) != 0) return marks;
    marks.isPng = true;
    std::size_t at = 8;
    while (size - at >= 12) {
        const std::uint32_t length = bigEndian32(data + at);
        const std::uint8_t* type = data + at + 4;
        if (length > size - at - 12) break;
        const std::uint8_t* body = data + at + 8;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
        if (std::memcmp(type, "pHYs", 4) == 0 && length == 9 && !marks.dpi && body[8] == 1) {
            marks.dpi = std::round(double(bigEndian32(body)) * 0.0254);
        } else if (!marks.software &&
                   (std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
                    std::memcmp(type, "iTXt", 4) == 0)) {
            marks.software = softwareText(type, body, length);
        }
        at += 12 + std::size_t(length);
    }
    return marks;
}

}  // namespace quorvel::detail

namespace quorvel {

bool MosaicEngine::isGeneratedMosaic(const fs::path& url) {
    const detail::InputFile file = detail::InputFile::open(url);
    if (!file) return false;
    const std::vector<std::uint8_t> header = detail::pngHeaderChunks(file);
    const detail::PngMarks marks = detail::readPngMarks(header.data(), header.size());
    if (marks.software && *marks.software == "Quorvel") return true;

    static const std::regex exportName("^Quorvel[ _-]*[0-9]*$");
    if (!std::regex_match(url.stem().string(), exportName)) return false;

    if (marks.isPng) return marks.dpi && *marks.dpi == MosaicSettings::printDPI;
    if (const std::optional<double> dpi = detail::bmpResolution(file)) {
        return std::round(*dpi) == MosaicSettings::printDPI;
    }
    // Other formats: the resolution from the decoder's header, without reading pixels.
    detail::ensureVips();
    try {
        const vips::VImage image = vips::VImage::new_from_source(
            file.source(), "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        return std::round(image.xres() * 25.4) == MosaicSettings::printDPI;
    } catch (const vips::VError&) {
        vips_error_clear();
        return false;
    }
}

}  // namespace quorvel

namespace quorvel::detail {

namespace {

std::optional<AnalysedPhoto> analysePhoto(const fs::path& candidate,
                                          const AnalysisSettings& settings,
                                          const std::vector<Rect>* knownFaces) {
    if (MosaicEngine::isGeneratedMosaic(candidate)) return std::nullopt;
    std::optional<Size> pixels;  // the fast JPEG path reads the full size on the way
    const Image thumbnail = decodeThumbnail(candidate, settings.thumbnailSize, &pixels);
    if (thumbnail.isNull()) return std::nullopt;
    std::optional<std::vector<Rect>> detected;
    if (settings.faceCropping && !knownFaces) detected = MosaicCrop::faces(thumbnail);
    const std::vector<Rect> faces = !settings.faceCropping ? std::vector<Rect>{}
                                    : knownFaces           ? *knownFaces
                                                           : *detected;
    const Rect crop = MosaicCrop::region(
        Size{double(thumbnail.width()), double(thumbnail.height())}, settings.cellAspect, faces);
    const Image cut = MosaicCrop::apply(thumbnail, crop);
    if (cut.isNull()) return std::nullopt;
    Image rendering = drawOverWhite(cut, settings.tileWidth, settings.tileHeight);
    if (rendering.isNull()) return std::nullopt;
    const std::vector<RGB> samples = MosaicEngine::colors(rendering, 3, 3);
    if (samples.size() != 9) return std::nullopt;
    Image fallback = MosaicEngine::reduced(rendering, 48);
    if (fallback.isNull()) return std::nullopt;

    AnalysedPhoto photo;
    photo.tile.url = candidate.native();
    photo.tile.color = MosaicEngine::average(samples);
    photo.tile.pattern = MosaicEngine::luminancePattern(std::span<const RGB, 9>(samples.data(), 9));
    photo.tile.fallback = std::move(fallback);
    photo.tile.crop = crop;
    photo.tile.pixels = pixels ? *pixels : MosaicCrop::sourcePixels(candidate);
    photo.rendering = std::move(rendering);
    photo.detectedFaces = std::move(detected);
    return photo;
}

}  // namespace

std::optional<AnalysedPhoto> analyse(const fs::path& candidate, const AnalysisSettings& settings,
                                     const std::vector<Rect>* knownFaces) {
    // A helper that ran out of memory gives nothing, like one that met a damaged photo; the
    // photo is not skipped for that, the build fails.
    takeOutOfMemory();
    std::optional<AnalysedPhoto> photo = analysePhoto(candidate, settings, knownFaces);
    throwIfOutOfMemory();
    return photo;
}

Image copied(const Image& image) {
    if (image.isNull()) return image;
    const std::size_t row = std::size_t(image.width()) * 4;
    // One block for the pixels and their reference count: a separate small count would be
    // taken from this thread's cache of small blocks, which holds blocks of the workers'
    // arenas that this thread freed, and would keep a page of a worker's arena for as long as
    // the picture lives.
    std::shared_ptr<std::uint8_t[]> bytes =
        std::make_shared_for_overwrite<std::uint8_t[]>(row * std::size_t(image.height()));
    for (int y = 0; y < image.height(); ++y) std::memcpy(&bytes[row * y], image.row(y), row);
    return Image(image.width(), image.height(), image.format(),
                 std::shared_ptr<const std::uint8_t>(bytes, bytes.get()), row);
}

void reportAnalysisProgress(const std::function<void(double)>& progress, std::size_t i,
                            std::size_t count) {
    if (i % 20 == 0 && progress) {
        progress(MosaicEngine::analysisShare * double(i + 1) /
                 double(std::max<std::size_t>(count, 1)));
    }
}

std::vector<Tile> analyseAll(const std::vector<fs::path>& candidates,
                             const AnalysisSettings& settings, RenderCache& cache,
                             const std::function<void(double)>& progress, unsigned threads,
                             const std::stop_token& cancel, AnalysisNotes* notes) {
    std::vector<Tile> tiles;
    const std::size_t count = candidates.size();
    // At most one tile a candidate: reserved at once, so that no array is left behind as the
    // list grows.
    tiles.reserve(count);
    const auto knownFaces = [&](std::size_t i) -> const std::vector<Rect>* {
        if (!notes || i >= notes->knownFaces.size() || !notes->knownFaces[i]) return nullptr;
        return &*notes->knownFaces[i];
    };
    // Results are taken in candidate order on this thread, whatever thread made them, so the
    // tile list, the cache's insertion order and the progress points are the sequential ones.
    auto take = [&](std::size_t i, std::optional<AnalysedPhoto>& photo) {
        if (cancel.stop_requested()) throw MosaicFailure::stopped();
        if (notes) {
            notes->tileOf.push_back(photo ? std::int32_t(tiles.size()) : -1);
            if (photo && photo->detectedFaces)
                notes->detectedFaces.emplace_back(i, std::move(*photo->detectedFaces));
        }
        if (photo) {
            cache.insert(tiles.size(), photo->rendering);
            tiles.push_back(std::move(photo->tile));
        }
        photo.reset();
        reportAnalysisProgress(progress, i, count);
    };

    auto sequential = [&] {
        for (std::size_t i = 0; i < count; ++i) {
            if (cancel.stop_requested()) throw MosaicFailure::stopped();
            std::optional<AnalysedPhoto> photo = analyse(candidates[i], settings, knownFaces(i));
            take(i, photo);
        }
    };
    threads = unsigned(std::min<std::size_t>(workerCount(threads), count));
    if (threads <= 1) {
        sequential();
        return tiles;
    }

    // A ring of results: candidate i may start once candidate i - window has been taken, so at
    // most `window` photos are in flight and memory does not grow with the folder.
    struct Slot {
        bool ready = false;
        std::optional<AnalysedPhoto> photo;
        std::exception_ptr error;
    };
    const std::size_t window = 2 * std::size_t(threads);
    std::vector<Slot> slots(window);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0, taken = 0;
    bool stop = false;

    auto work = [&] {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || next >= count || next < taken + window; });
                if (stop || next >= count) return;
                i = next++;
            }
            Slot result;
            try {
                result.photo = analyse(candidates[i], settings, knownFaces(i));
                // The build's thread gives the tile its path in its own memory (see copied);
                // this thread's copy is freed here, not there.
                if (result.photo) std::string().swap(result.photo->tile.url);
            } catch (...) {
                result.error = std::current_exception();
            }
            result.ready = true;
            std::lock_guard lock(mutex);
            slots[i % window] = std::move(result);
            changed.notify_all();
        }
    };
    // Stops and joins the workers however the loop below is left (a callback may throw).
    WorkerThreads pool(mutex, changed, stop);
    if (pool.start(threads, work) == 0) {
        sequential();
        return tiles;
    }

    for (std::size_t i = 0; i < count; ++i) {
        Slot slot;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return slots[i % window].ready; });
            slot = std::move(slots[i % window]);
            slots[i % window] = Slot();
            taken = i + 1;
        }
        changed.notify_all();
        if (slot.error) std::rethrow_exception(slot.error);  // as the sequential loop would
        if (slot.photo) {
            // What outlives the analysis is copied into this thread's memory, so that the
            // workers' malloc arenas hold only short-lived buffers and can be handed back whole.
            slot.photo->rendering = copied(slot.photo->rendering);
            slot.photo->tile.fallback = copied(slot.photo->tile.fallback);
            // The path too: a few dozen bytes left in a worker's arena would keep the page
            // around them from being handed back, one page for each photo.
            slot.photo->tile.url = candidates[i].native();
        }
        take(i, slot.photo);
    }
    // Joined first, so that what the threads keep for themselves (scratch buffers, the face
    // detector) has been freed too; the build hands the memory back (malloc_trim) once it has
    // also dropped its list of candidates.
    pool.stopAndJoin();
    return tiles;
}

Image renderAgain(const Tile& tile, const AnalysisSettings& settings) {
    takeOutOfMemory();
    Image picture;
    const Image thumbnail = decodeThumbnail(tile.url, settings.thumbnailSize);
    if (!thumbnail.isNull()) {
        const Image cut = MosaicCrop::apply(thumbnail, tile.crop);
        if (!cut.isNull()) picture = drawOverWhite(cut, settings.tileWidth, settings.tileHeight);
    }
    throwIfOutOfMemory();  // the fallback stands in for a photo gone, not for memory
    return picture;
}

Image fetchPicture(const Tile& tile, std::size_t index, const AnalysisSettings& settings,
                   RenderCache& cache) {
    if (Image cached = cache.find(index)) return cached;
    Image picture = renderAgain(tile, settings);
    if (picture.isNull()) picture = tile.fallback;
    cache.insert(index, picture);
    return picture;
}

}  // namespace quorvel::detail

#include "engine/PngEncoder_p.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "engine/OutOfMemory_p.h"
#include "engine/WorkerThreads_p.h"

// The encoder filters every row adaptively (the filter with the smallest sum of absolute
// differences) and deflates bands of rows in parallel. One IDAT zlib stream may not hold several
// independent zlib streams, so every band is compressed as a raw deflate fragment that ends on a
// byte boundary with a non-final block (a sync flush); only the last band finishes the stream.
// Each band is primed with the last 32 KiB of the filtered bytes before it, so the file is as
// small as one sequential stream would make it. Band boundaries depend on the image width only,
// never on the number of threads, so the output bytes are always the same.

namespace quorvel::detail {
namespace {

constexpr std::size_t bandBytes = std::size_t(1) << 20;  // filtered bytes per band, about
constexpr std::size_t historyWindow = 32768;             // deflate's history window
constexpr int deflateLevel = 6;

struct Layout {
    const Image* image;
    int channels;           // 3 (RGB) or 4 (RGBA, straight alpha)
    std::size_t rowBytes;   // width × channels
    std::size_t lineBytes;  // rowBytes + 1 filter-type byte
};

// Writes row y of the image as packed RGB or straight RGBA.
void packRow(const Layout& l, int y, std::uint8_t* out) {
    const std::uint8_t* in = l.image->row(y);
    const int w = l.image->width();
    if (l.channels == 3) {
        for (int x = 0; x < w; ++x) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            in += 4;
            out += 3;
        }
        return;
    }
    for (int x = 0; x < w; ++x) {
        const unsigned a = in[3];
        if (a == 255) {
            std::memcpy(out, in, 4);
        } else if (a == 0) {
            std::memset(out, 0, 4);
        } else {
            for (int c = 0; c < 3; ++c) {
                out[c] = static_cast<std::uint8_t>(std::min(255u, (in[c] * 255u + a / 2) / a));
            }
            out[3] = static_cast<std::uint8_t>(a);
        }
        in += 4;
        out += 4;
    }
}

inline unsigned absSigned(std::uint8_t v) { return v < 128 ? v : 256u - v; }

inline std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// Per-thread buffers reused across rows and bands.
struct Scratch {
    std::vector<std::uint8_t> prev, cur;  // packed rows (prev is zero above the first row)
    std::vector<std::uint8_t> cand[5];    // one candidate line per filter type
    std::vector<std::uint8_t> dict;       // filtered bytes before a band
    std::vector<std::uint8_t> filtered;   // filtered bytes of a band

    explicit Scratch(const Layout& l) : prev(l.rowBytes), cur(l.rowBytes) {
        for (auto& c : cand) c.resize(l.rowBytes);
    }
};

// Filters the packed row s.cur against s.prev and appends the filter byte and the line to out.
void filterRow(const Layout& l, Scratch& s, std::vector<std::uint8_t>& out) {
    const std::size_t n = l.rowBytes;
    const std::size_t bpp = static_cast<std::size_t>(l.channels);
    const std::uint8_t* x = s.cur.data();
    const std::uint8_t* b = s.prev.data();
    unsigned long sums[5] = {0, 0, 0, 0, 0};

    std::uint8_t* f0 = s.cand[0].data();
    std::uint8_t* f1 = s.cand[1].data();
    std::uint8_t* f2 = s.cand[2].data();
    std::uint8_t* f3 = s.cand[3].data();
    std::uint8_t* f4 = s.cand[4].data();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t v = x[i];
        const std::uint8_t a = i >= bpp ? x[i - bpp] : 0;
        const std::uint8_t up = b[i];
        const std::uint8_t c = i >= bpp ? b[i - bpp] : 0;
        f0[i] = v;
        f1[i] = static_cast<std::uint8_t>(v - a);
        f2[i] = static_cast<std::uint8_t>(v - up);
        f3[i] = static_cast<std::uint8_t>(v - ((a + up) >> 1));
        f4[i] = static_cast<std::uint8_t>(v - paeth(a, up, c));
        sums[0] += absSigned(f0[i]);
        sums[1] += absSigned(f1[i]);
        sums[2] += absSigned(f2[i]);
        sums[3] += absSigned(f3[i]);
        sums[4] += absSigned(f4[i]);
    }
    int best = 0;
    for (int t = 1; t < 5; ++t) {
        if (sums[t] < sums[best]) best = t;
    }
    out.push_back(static_cast<std::uint8_t>(best));
    out.insert(out.end(), s.cand[best].begin(), s.cand[best].end());
}

// Filters rows [y0, y1) into out (cleared first).
void filterRows(const Layout& l, Scratch& s, int y0, int y1, std::vector<std::uint8_t>& out) {
    out.clear();
    out.reserve(static_cast<std::size_t>(y1 - y0) * l.lineBytes);
    if (y0 > 0) {
        packRow(l, y0 - 1, s.prev.data());
    } else {
        std::fill(s.prev.begin(), s.prev.end(), 0);
    }
    for (int y = y0; y < y1; ++y) {
        packRow(l, y, s.cur.data());
        filterRow(l, s, out);
        std::swap(s.prev, s.cur);
    }
}

struct Band {
    std::vector<std::uint8_t> deflated;
    std::size_t rawSize = 0;
    std::uint32_t adler = 1;
    bool done = false;
    bool ok = false;
};

// Compresses band `index` (rows [y0, y1)) into band.deflated as a raw deflate fragment.
bool compressBand(const Layout& l, Scratch& s, int y0, int y1, bool last, Band& band) {
    // History: the filtered lines just before the band, recomputed here (filtering a row depends
    // only on that row and the one above, so these bytes equal what the previous band produced).
    std::size_t dictSize = 0;
    if (y0 > 0) {
        const int rows = static_cast<int>((historyWindow + l.lineBytes - 1) / l.lineBytes);
        filterRows(l, s, std::max(0, y0 - rows), y0, s.dict);
        dictSize = std::min(historyWindow, s.dict.size());
    }
    filterRows(l, s, y0, y1, s.filtered);
    band.rawSize = s.filtered.size();
    band.adler = libdeflate_adler32(1, s.filtered.data(), s.filtered.size());

    z_stream zs{};
    const int started = deflateInit2(&zs, deflateLevel, Z_DEFLATED, -15, 9, Z_FILTERED);
    if (started == Z_MEM_ERROR) throw std::bad_alloc();
    if (started != Z_OK) return false;
    bool ok = true;
    if (dictSize > 0) {
        ok = deflateSetDictionary(&zs, s.dict.data() + (s.dict.size() - dictSize),
                                  static_cast<uInt>(dictSize)) == Z_OK;
    }
    if (ok) {
        band.deflated.resize(deflateBound(&zs, static_cast<uLong>(s.filtered.size())) + 64);
        zs.next_in = s.filtered.data();
        zs.avail_in = static_cast<uInt>(s.filtered.size());
        zs.next_out = band.deflated.data();
        zs.avail_out = static_cast<uInt>(band.deflated.size());
        const int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
        ok = last ? rc == Z_STREAM_END : (rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0);
        band.deflated.resize(zs.total_out);
    }
    deflateEnd(&zs);
    return ok;
}

void putU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Writes one chunk whose data is the concatenation of `parts`.
bool writeChunk(const PngSink& sink, const char type[4],
                std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> parts) {
    std::size_t length = 0;
    for (const auto& p : parts) length += p.second;
    if (length > 0x7fffffffu) return false;
    std::uint8_t head[8];
    putU32(head, static_cast<std::uint32_t>(length));
    std::memcpy(head + 4, type, 4);
    std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (!sink(head, 8)) return false;
    for (const auto& p : parts) {
        if (p.second == 0) continue;
        crc = libdeflate_crc32(crc, p.first, p.second);
        if (!sink(p.first, p.second)) return false;
    }
    std::uint8_t tail[4];
    putU32(tail, crc);
    return sink(tail, 4);
}

bool allOpaque(const Image& image) {
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* p = image.row(y);
        for (int x = 0; x < image.width(); ++x) {
            if (p[4 * x + 3] != 255) return false;
        }
    }
    return true;
}

// Receives the deflated bands in order: the zlib stream is the header before the first band,
// every band's bytes and the Adler-32 of all filtered bytes (`adler`, complete at the last band)
// after the last one.
using BandSink = std::function<bool(const std::vector<std::uint8_t>& deflated, bool first,
                                    bool last, std::uint32_t adler)>;

const std::uint8_t zlibHeader[2] = {0x78, 0x9c};

// Filters and deflates the rows of `l` in bands on worker threads and hands the bands to `take`
// on this thread, in order.
bool deflateBands(const Layout& l, const BandSink& take) {
    const int height = l.image->height();
    const int bandRows = static_cast<int>(std::max<std::size_t>(1, bandBytes / l.lineBytes));
    const int bandCount = (height + bandRows - 1) / bandRows;
    std::vector<Band> bands(static_cast<std::size_t>(bandCount));

    const int threads =
        static_cast<int>(std::min<unsigned>(workerCount(0), static_cast<unsigned>(bandCount)));
    const int window = 2 * threads;  // bands compressed ahead of the writer, bounding memory

    std::mutex mutex;
    std::condition_variable changed;
    int nextBand = 0;  // next band a worker takes
    int written = 0;   // bands handed to the sink so far
    bool stop = false;
    bool outOfMemory = false;  // a worker could not allocate

    auto work = [&] {
        try {
            Scratch scratch(l);
            for (;;) {
                int index;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] {
                        return stop || nextBand < std::min(bandCount, written + window);
                    });
                    if (stop) return;
                    index = nextBand++;
                }
                Band band;
                const int y0 = index * bandRows;
                const int y1 = std::min(height, y0 + bandRows);
                band.ok = compressBand(l, scratch, y0, y1, index == bandCount - 1, band);
                band.done = true;
                std::lock_guard lock(mutex);
                bands[static_cast<std::size_t>(index)] = std::move(band);
                changed.notify_all();
                if (nextBand >= bandCount) return;
            }
        } catch (const std::bad_alloc&) {
            std::lock_guard lock(mutex);
            stop = outOfMemory = true;
            changed.notify_all();
        } catch (...) {
            std::lock_guard lock(mutex);
            stop = true;
            changed.notify_all();
        }
    };
    // Stops and joins the workers however this function is left (the sink may throw).
    WorkerThreads pool(mutex, changed, stop);
    // When no thread could be started, the bands are compressed here, one after another.
    std::optional<Scratch> here;
    if (pool.start(static_cast<unsigned>(threads), work) == 0) here.emplace(l);

    std::uint32_t adler = 1;
    for (int i = 0; i < bandCount; ++i) {
        Band band;
        if (here) {
            const int y0 = i * bandRows;
            band.ok = compressBand(l, *here, y0, std::min(height, y0 + bandRows),
                                   i == bandCount - 1, band);
        } else {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stop || bands[static_cast<std::size_t>(i)].done; });
            if (stop) {
                if (outOfMemory) noteOutOfMemory();
                return false;
            }
            band = std::move(bands[static_cast<std::size_t>(i)]);
            bands[static_cast<std::size_t>(i)] = Band();
            ++written;
            changed.notify_all();
        }
        if (!band.ok) return false;
        adler = static_cast<std::uint32_t>(
            adler32_combine(adler, band.adler, static_cast<z_off_t>(band.rawSize)));
        if (!take(band.deflated, i == 0, i == bandCount - 1, adler)) return false;
    }
    return true;
}

Layout layoutOf(const Image& image, int channels) {
    Layout l{&image, channels, 0, 0};
    l.rowBytes = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(channels);
    l.lineBytes = l.rowBytes + 1;
    return l;
}

bool usable(const Image& image) {
    return !image.isNull() && image.width() > 0 && image.height() > 0;
}

bool encode(const Image& image, const PngOptions& options, const PngSink& sink) {
    if (!usable(image) || !sink) return false;
    const bool rgb = image.format() == PixelFormat::RGBX || allOpaque(image);
    const Layout l = layoutOf(image, rgb ? 3 : 4);

    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!sink(signature, 8)) return false;

    std::uint8_t ihdr[13];
    putU32(ihdr, static_cast<std::uint32_t>(image.width()));
    putU32(ihdr + 4, static_cast<std::uint32_t>(image.height()));
    ihdr[8] = 8;                         // bit depth
    ihdr[9] = rgb ? 2 : 6;               // colour type: RGB or RGBA
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
    if (!writeChunk(sink, "IHDR", {{ihdr, 13}})) return false;

    if (options.dpi > 0) {
        const auto perMetre = static_cast<std::uint32_t>(options.dpi / 0.0254 + 0.5);
        std::uint8_t phys[9];
        putU32(phys, perMetre);
        putU32(phys + 4, perMetre);
        phys[8] = 1;  // unit: metre
        if (!writeChunk(sink, "pHYs", {{phys, 9}})) return false;
    }
    if (!options.software.empty()) {
        // Text entries hold no NUL; anything after one would be lost by readers anyway.
        const std::string text = options.software.substr(0, options.software.find('\0'));
        static const std::uint8_t keyword[] = {'S', 'o', 'f', 't', 'w', 'a', 'r', 'e', 0};
        if (!writeChunk(sink, "tEXt",
                        {{keyword, sizeof keyword},
                         {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}})) {
            return false;
        }
    }

    // One IDAT chunk per band.
    const bool deflated = deflateBands(l, [&](const std::vector<std::uint8_t>& band, bool first,
                                              bool last, std::uint32_t adler) {
        std::uint8_t trailer[4];
        putU32(trailer, adler);
        return writeChunk(
            sink, "IDAT",
            {{zlibHeader, first ? 2u : 0u}, {band.data(), band.size()}, {trailer, last ? 4u : 0u}});
    });
    return deflated && writeChunk(sink, "IEND", {});
}

bool writeRGBStream(const Image& image, const PngSink& sink) {
    if (!usable(image) || !sink) return false;
    return deflateBands(layoutOf(image, 3), [&](const std::vector<std::uint8_t>& band, bool first,
                                                bool last, std::uint32_t adler) {
        std::uint8_t trailer[4];
        putU32(trailer, adler);
        return (!first || sink(zlibHeader, 2)) &&
               (band.empty() || sink(band.data(), band.size())) && (!last || sink(trailer, 4));
    });
}

}  // namespace

bool encodePNG(const Image& image, const PngOptions& options, const PngSink& sink) {
    try {
        return encode(image, options, sink);
    } catch (const std::bad_alloc&) {
        noteOutOfMemory();
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool deflateRGB(const Image& image, const PngSink& sink) {
    try {
        return writeRGBStream(image, sink);
    } catch (const std::bad_alloc&) {
        noteOutOfMemory();
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace quorvel::detail

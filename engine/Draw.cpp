#include "engine/Draw_p.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <vips/vips8>

// Needs the declarations of vips.h above; kept in a block of its own.
#include <vips/vector.h>

#include "engine/Allocator_p.h"
#include "engine/Image.h"
#include "engine/OutOfMemory_p.h"

namespace quorvel::detail {

namespace {

constexpr double pi = 3.14159265358979323846;

double sinc(double x) {
    if (x == 0) return 1;
    const double px = pi * x;
    return std::sin(px) / px;
}

double lanczos3(double x) {
    x = std::fabs(x);
    return x < 3 ? sinc(x) * sinc(x / 3) : 0;
}

// Catmull-Rom: a sharp cubic without the ringing of lanczos when enlarging small pictures.
double catmullRom(double x) {
    x = std::fabs(x);
    if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}

// Per-axis resampling weights: output pixel j reads `count[j]` input pixels from `start[j]`,
// with weights at weights[j * stride ...], normalised to sum 1.
struct Taps {
    std::vector<int> start;
    std::vector<int> count;
    std::vector<float> weights;
    int stride = 0;
    bool identity = false;
};

Taps makeTaps(int in, int out, Filter filter) {
    Taps t;
    t.start.resize(out);
    t.count.resize(out);
    if (in == out) {
        t.identity = true;
        t.stride = 1;
        t.weights.assign(out, 1.0f);
        for (int j = 0; j < out; ++j) {
            t.start[j] = j;
            t.count[j] = 1;
        }
        return t;
    }
    const double scale = static_cast<double>(in) / out;  // input pixels per output pixel
    if (filter == Filter::area) {
        // Exact coverage of the output pixel's footprint [j·scale, (j+1)·scale).
        t.stride = static_cast<int>(std::ceil(scale)) + 2;
        t.weights.assign(static_cast<std::size_t>(out) * t.stride, 0.0f);
        for (int j = 0; j < out; ++j) {
            const double a = j * scale, b = (j + 1) * scale;
            const int i0 = std::clamp(static_cast<int>(std::floor(a)), 0, in - 1);
            const int i1 = std::clamp(static_cast<int>(std::ceil(b)) - 1, i0, in - 1);
            double sum = 0;
            float* w = &t.weights[static_cast<std::size_t>(j) * t.stride];
            for (int i = i0; i <= i1; ++i) {
                const double overlap = std::min<double>(b, i + 1) - std::max<double>(a, i);
                w[i - i0] = static_cast<float>(std::max(overlap, 0.0));
                sum += std::max(overlap, 0.0);
            }
            if (sum <= 0) {
                w[0] = 1;
                sum = 1;
            }
            for (int i = 0; i <= i1 - i0; ++i) w[i] = static_cast<float>(w[i] / sum);
            t.start[j] = i0;
            t.count[j] = i1 - i0 + 1;
        }
        return t;
    }
    const bool shrinking = out < in;
    const double support = shrinking ? 3.0 * scale : 2.0;
    const double filterScale = shrinking ? scale : 1.0;
    t.stride = static_cast<int>(std::ceil(support)) * 2 + 2;
    t.weights.assign(static_cast<std::size_t>(out) * t.stride, 0.0f);
    std::vector<double> w(t.stride);
    for (int j = 0; j < out; ++j) {
        const double centre = (j + 0.5) * scale - 0.5;
        int i0 = std::max(static_cast<int>(std::ceil(centre - support)), 0);
        int i1 = std::min(static_cast<int>(std::floor(centre + support)), in - 1);
        if (i1 - i0 + 1 > t.stride) i1 = i0 + t.stride - 1;
        double sum = 0;
        int n = 0;
        for (int i = i0; i <= i1; ++i, ++n) {
            const double x = (i - centre) / filterScale;
            w[n] = shrinking ? lanczos3(x) : catmullRom(x);
            sum += w[n];
        }
        if (n == 0 || std::fabs(sum) < 1e-9) {
            i0 = std::clamp(static_cast<int>(std::lround(centre)), 0, in - 1);
            n = 1;
            w[0] = 1;
            sum = 1;
        }
        float* dst = &t.weights[static_cast<std::size_t>(j) * t.stride];
        for (int k = 0; k < n; ++k) dst[k] = static_cast<float>(w[k] / sum);
        t.start[j] = i0;
        t.count[j] = n;
    }
    return t;
}

// Cells of one build share a handful of sizes: the weights of the last few are kept per thread,
// in one cache per axis so that looking up one axis never evicts the other's entry.
const Taps& cachedTaps(int axis, int in, int out, Filter filter) {
    struct Entry {
        int in, out;
        Filter filter;
        Taps taps;
    };
    thread_local std::vector<Entry> caches[2];
    std::vector<Entry>& cache = caches[axis];
    for (Entry& e : cache) {
        if (e.in == in && e.out == out && e.filter == filter) return e.taps;
    }
    if (cache.size() >= 8) cache.erase(cache.begin());
    cache.push_back(Entry{in, out, filter, makeTaps(in, out, filter)});
    return cache.back().taps;
}

// Four floats processed together: one premultiplied RGBA pixel.
typedef float Pixel4 __attribute__((vector_size(16)));

// Writes one output pixel from premultiplied float components.
inline void store(std::uint8_t* d, Pixel4 v, Output mode) {
    const Pixel4 zero{0, 0, 0, 0}, top{255, 255, 255, 255}, half{0.5f, 0.5f, 0.5f, 0.5f};
    v = v < zero ? zero : v;
    v = v > top ? top : v;
    v += half;
    const int a = static_cast<int>(v[3]);
    int c[3] = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2])};
    if (mode == Output::keepAlpha) {
        // Premultiplied colour never exceeds its alpha.
        for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>(std::min(c[k], a));
        d[3] = static_cast<std::uint8_t>(a);
    } else {
        // Premultiplied over opaque white: c + (1 − α)·255.
        const int rest = 255 - a;
        for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>(std::min(c[k] + rest, 255));
        d[3] = 255;
    }
}

struct Scratch {
    std::vector<Pixel4> source;  // one input row as floats
    std::vector<Pixel4> rows;    // horizontally resampled rows, outWidth wide, in a ring
    std::vector<Pixel4> acc;     // one output row
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// Per-thread scratch stays allocated between cells, but not after a large picture.
constexpr std::size_t scratchKept = std::size_t{4} << 20;

void trimScratch(Scratch& s) {
    if (s.rows.capacity() * sizeof(Pixel4) > scratchKept) {
        s.rows = {};
        s.source = {};
        s.acc = {};
    }
}

// Keeps the pixels of an engine image alive for as long as a VImage reads them.
void releaseBuffer(VipsImage*, gpointer holder) {
    delete static_cast<std::shared_ptr<const std::uint8_t>*>(holder);
}

}  // namespace

void ensureVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        tuneMalloc();
        if (VIPS_INIT("quorvel") != 0) return;
        // Nothing is kept between builds: every operation is evaluated afresh.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
        // The engine's own worker pools decode photos side by side; libvips' threads would
        // only compete with them. Its run-time compiled vector code is off as well: freeing
        // those programs from several threads at once is not safe in the vector library this
        // runs on. Both are process-wide and rounding differs with the vector code, so they are
        // set here, before anything is decoded, and never changed: every build of the process
        // decodes alike, whatever the number of threads.
        vips_concurrency_set(1);
        vips_vector_set_enabled(FALSE);
        // Photos come from anywhere: the loaders libvips itself does not trust with outside
        // data (ImageMagick's, the scientific formats') are never used.
        vips_block_untrusted_set(TRUE);
        // Decoder complaints about damaged files are answered by a null result; the program
        // keeps no log, so libvips' warnings are not printed.
        g_log_set_handler(
            "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        vips_error_clear();
    });
}

bool isOutOfMemory(const vips::VError& error) {
    // An allocation that failed, or a thread of libvips' pool that could not be started for
    // want of memory for its stack.
    const char* what = error.what();
    return std::strstr(what, "out of memory") != nullptr ||
           std::strstr(what, "unable to create thread") != nullptr ||
           std::strstr(what, "Error creating thread") != nullptr;
}

vips::VImage toVips(const Image& image) {
    ensureVips();
    if (image.isNull()) return vips::VImage();
    const std::size_t tight = static_cast<std::size_t>(image.width()) * 4;
    std::shared_ptr<const std::uint8_t> pixels = image.buffer();
    if (image.bytesPerRow() != tight) {
        // libvips needs rows without padding: copy the visible pixels once.
        auto owner = std::make_shared<std::vector<std::uint8_t>>(tight * image.height());
        for (int y = 0; y < image.height(); ++y) {
            std::memcpy(owner->data() + tight * y, image.row(y), tight);
        }
        pixels = std::shared_ptr<const std::uint8_t>(owner, owner->data());
    }
    VipsImage* raw = vips_image_new_from_memory(pixels.get(), tight * image.height(), image.width(),
                                                image.height(), 4, VIPS_FORMAT_UCHAR);
    if (!raw) {
        vips_error_clear();
        return vips::VImage();
    }
    raw->Type = VIPS_INTERPRETATION_sRGB;
    auto* holder = new std::shared_ptr<const std::uint8_t>(std::move(pixels));
    g_signal_connect(raw, "postclose", G_CALLBACK(releaseBuffer), holder);
    // The VImage takes over the one reference that vips_image_new_from_memory gave.
    return vips::VImage(raw, vips::STEAL);
}

Image fromVips(const vips::VImage& source, bool alreadyPremultiplied) {
    ensureVips();
    try {
        if (!source.get_image()) return Image();
        vips::VImage in = source;
        const int bands = in.bands();
        if (bands < 1) return Image();
        const bool hasAlpha = bands == 2 || bands >= 4;
        if (in.interpretation() != VIPS_INTERPRETATION_sRGB || in.format() != VIPS_FORMAT_UCHAR) {
            in = in.colourspace(VIPS_INTERPRETATION_sRGB);
            if (in.format() != VIPS_FORMAT_UCHAR) in = in.cast(VIPS_FORMAT_UCHAR);
        }
        if (in.bands() < 3) return Image();
        if (in.bands() > 4) in = in.extract_band(0, vips::VImage::option()->set("n", 4));
        if (in.bands() == 4 && !hasAlpha)
            in = in.extract_band(0, vips::VImage::option()->set("n", 3));
        const int w = in.width(), h = in.height();
        const int n = in.bands();
        std::size_t size = 0;
        void* mem = in.write_to_memory(&size);
        std::unique_ptr<void, decltype(&g_free)> guard(mem, &g_free);
        if (!mem || size < static_cast<std::size_t>(w) * h * n) return Image();
        const auto* s = static_cast<const std::uint8_t*>(mem);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
        std::uint8_t* d = out.data();
        const std::size_t count = static_cast<std::size_t>(w) * h;
        if (n == 3) {
            for (std::size_t i = 0; i < count; ++i, s += 3, d += 4) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 255;
            }
        } else if (alreadyPremultiplied) {
            std::memcpy(d, s, count * 4);
        } else {
            for (std::size_t i = 0; i < count; ++i, s += 4, d += 4) {
                const unsigned a = s[3];
                for (int k = 0; k < 3; ++k)
                    d[k] = static_cast<std::uint8_t>((s[k] * a + 127) / 255);
                d[3] = static_cast<std::uint8_t>(a);
            }
        }
        return Image(w, h, PixelFormat::RGBA, std::move(out));
    } catch (const vips::VError& e) {
        vips_error_clear();
        if (isOutOfMemory(e)) noteOutOfMemory();
        return Image();
    } catch (const std::bad_alloc&) {
        noteOutOfMemory();
        return Image();
    }
}

// What a RowResampler works with. The taps are the thread's cached ones, or copies where the
// resampler may outlive them in the cache; likewise the rows.
struct RowResampler::State {
    Taps ownX, ownY;
    const Taps* tx = nullptr;
    const Taps* ty = nullptr;
    Scratch own;
    Scratch* sc = nullptr;
    int inW = 0, width = 0, height = 0;
    bool opaqueSource = false;
    Output mode = Output::overWhite;
    std::uint8_t* dst = nullptr;
    std::ptrdiff_t rowStep = 0, pixelStep = 4;
    int rowFirst = 0, rowLast = -1, ringRows = 1;
    int nextIn = 0;   // the next input row to come
    int nextOut = 0;  // the next output row to write

    Pixel4* rowOf(int y) {
        return sc->rows.data() + std::size_t(width) * std::size_t((y - rowFirst) % ringRows);
    }

    void horizontal(int y, const std::uint8_t* s) {
        Pixel4* src = sc->source.data();
        for (int x = 0; x < inW; ++x, s += 4) {
            src[x] =
                Pixel4{static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2]),
                       opaqueSource ? 255.0f : static_cast<float>(s[3])};
        }
        Pixel4* o = rowOf(y);
        for (int x = 0; x < width; ++x, ++o) {
            const float* w = &tx->weights[static_cast<std::size_t>(x) * tx->stride];
            const Pixel4* p = src + tx->start[x];
            Pixel4 sum = p[0] * w[0];
            const int n = tx->count[x];
            for (int k = 1; k < n; ++k) sum += p[k] * w[k];
            *o = sum;
        }
    }

    void vertical(int y) {
        const std::size_t rowFloats = static_cast<std::size_t>(width);
        const int n = ty->count[y];
        Pixel4* acc = sc->acc.data();
        const float* w = &ty->weights[static_cast<std::size_t>(y) * ty->stride];
        const Pixel4* first = rowOf(ty->start[y]);
        for (std::size_t i = 0; i < rowFloats; ++i) acc[i] = first[i] * w[0];
        for (int k = 1; k < n; ++k) {
            const Pixel4* r = rowOf(ty->start[y] + k);
            const float wk = w[k];
            for (std::size_t i = 0; i < rowFloats; ++i) acc[i] += r[i] * wk;
        }
        std::uint8_t* d = dst + rowStep * y;
        for (int x = 0; x < width; ++x) store(d + pixelStep * x, acc[x], mode);
    }
};

RowResampler::RowResampler(int inW, int inH, bool opaqueSource, std::uint8_t* dst,
                           std::ptrdiff_t rowStep, std::ptrdiff_t pixelStep, int width, int height,
                           Filter filter, Output mode, Buffers buffers)
    : state_(std::make_unique<State>()) {
    State& st = *state_;
    if (buffers == Buffers::perThread) {
        st.tx = &cachedTaps(0, inW, width, filter);
        st.ty = &cachedTaps(1, inH, height, filter);
        st.sc = &scratch();
    } else {
        st.ownX = makeTaps(inW, width, filter);
        st.ownY = makeTaps(inH, height, filter);
        st.tx = &st.ownX;
        st.ty = &st.ownY;
        st.sc = &st.own;
    }
    st.inW = inW, st.width = width, st.height = height;
    st.opaqueSource = opaqueSource;
    st.mode = mode;
    st.dst = dst, st.rowStep = rowStep, st.pixelStep = pixelStep;
    // Only the input rows that some output row reads are resampled horizontally, each once, as
    // they come. Where every output row ends its rows at or after the row before it (as the
    // taps of a reduction or an enlargement do), only the widest window of rows is kept, in a
    // ring; otherwise all of them.
    const Taps& ty = *st.ty;
    st.rowFirst = ty.start.front();
    bool ordered = true;
    int window = 1;
    for (int y = 0; y < height; ++y) {
        window = std::max(window, ty.count[y]);
        st.rowLast = std::max(st.rowLast, ty.start[y] + ty.count[y] - 1);
        if (y > 0 && ty.start[y] + ty.count[y] < ty.start[y - 1] + ty.count[y - 1]) ordered = false;
    }
    const int span = st.rowLast - st.rowFirst + 1;
    st.ringRows = ordered ? std::min(window, span) : span;
    st.sc->rows.resize(std::size_t(width) * std::size_t(st.ringRows));
    st.sc->acc.resize(std::size_t(width));
    st.sc->source.resize(std::size_t(inW));
}

RowResampler::~RowResampler() {
    if (state_ && state_->sc != &state_->own) trimScratch(*state_->sc);
}

int RowResampler::rowsNeeded() const { return state_->rowLast + 1; }

void RowResampler::push(const std::uint8_t* row) {
    State& st = *state_;
    const int y = st.nextIn++;
    if (y < st.rowFirst || y > st.rowLast) return;
    st.horizontal(y, row);
    // Every output row whose input rows are all in, in order.
    while (st.nextOut < st.height && st.ty->start[st.nextOut] + st.ty->count[st.nextOut] - 1 <= y) {
        st.vertical(st.nextOut++);
    }
}

bool resample(const Image& image, std::uint8_t* dst, std::size_t dstBytesPerRow, int width,
              int height, Filter filter, Output mode) {
    if (image.isNull() || !dst || width <= 0 || height <= 0) return false;
    const int inW = image.width(), inH = image.height();
    const bool opaqueSource = image.format() == PixelFormat::RGBX;
    try {
        if (inW == width && inH == height) {
            // Same size: a straight copy (alpha forced where the source has none).
            for (int y = 0; y < height; ++y) {
                const std::uint8_t* s = image.row(y);
                std::uint8_t* d = dst + dstBytesPerRow * y;
                if (mode == Output::keepAlpha && !opaqueSource) {
                    std::memcpy(d, s, static_cast<std::size_t>(width) * 4);
                } else if (opaqueSource) {
                    for (int x = 0; x < width; ++x, s += 4, d += 4) {
                        d[0] = s[0];
                        d[1] = s[1];
                        d[2] = s[2];
                        d[3] = 255;
                    }
                } else {
                    for (int x = 0; x < width; ++x, s += 4, d += 4) {
                        const int rest = 255 - s[3];
                        for (int k = 0; k < 3; ++k) {
                            d[k] = static_cast<std::uint8_t>(std::min(s[k] + rest, 255));
                        }
                        d[3] = 255;
                    }
                }
            }
            return true;
        }
        RowResampler rows(inW, inH, opaqueSource, dst, std::ptrdiff_t(dstBytesPerRow), 4, width,
                          height, filter, mode, RowResampler::Buffers::perThread);
        for (int y = 0; y < rows.rowsNeeded(); ++y) rows.push(image.row(y));
        return true;
    } catch (const std::bad_alloc&) {
        noteOutOfMemory();
        return false;
    }
}

Image drawOverWhite(const Image& image, int width, int height) {
    if (image.isNull() || width <= 0 || height <= 0) return Image();
    try {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
        if (!resample(image, out.data(), static_cast<std::size_t>(width) * 4, width, height,
                      Filter::lanczos3, Output::overWhite)) {
            return Image();
        }
        return Image(width, height, PixelFormat::RGBA, std::move(out));
    } catch (const std::bad_alloc&) {
        noteOutOfMemory();
        return Image();
    }
}

Image scaled(const Image& image, int width, int height) {
    if (image.isNull() || width <= 0 || height <= 0) return Image();
    try {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
        if (!resample(image, out.data(), static_cast<std::size_t>(width) * 4, width, height,
                      Filter::lanczos3, Output::keepAlpha)) {
            return Image();
        }
        return Image(width, height, PixelFormat::RGBA, std::move(out));
    } catch (const std::bad_alloc&) {
        noteOutOfMemory();
        return Image();
    }
}

void drawInto(std::uint8_t* canvas, int canvasWidth, int canvasHeight, std::size_t bytesPerRow,
              const Image& image, int x, int y, int width, int height) {
    if (!canvas || image.isNull() || width <= 0 || height <= 0) return;
    const long long x0 = std::max<long long>(x, 0), y0 = std::max<long long>(y, 0);
    const long long x1 = std::min<long long>(static_cast<long long>(x) + width, canvasWidth);
    const long long y1 = std::min<long long>(static_cast<long long>(y) + height, canvasHeight);
    if (x1 <= x0 || y1 <= y0) return;
    if (x0 == x && y0 == y && x1 - x0 == width && y1 - y0 == height) {
        resample(image, canvas + bytesPerRow * y + 4 * static_cast<std::size_t>(x), bytesPerRow,
                 width, height, Filter::lanczos3, Output::overWhite);
        return;
    }
    // Partly outside the canvas: render the whole rectangle aside, then copy the visible part.
    thread_local std::vector<std::uint8_t> aside;
    try {
        aside.resize(static_cast<std::size_t>(width) * height * 4);
    } catch (const std::bad_alloc&) {
        noteOutOfMemory();
        return;
    }
    const std::size_t asideRow = static_cast<std::size_t>(width) * 4;
    if (!resample(image, aside.data(), asideRow, width, height, Filter::lanczos3,
                  Output::overWhite)) {
        return;
    }
    for (long long row = y0; row < y1; ++row) {
        std::memcpy(canvas + bytesPerRow * row + 4 * x0,
                    aside.data() + asideRow * (row - y) + 4 * (x0 - x),
                    static_cast<std::size_t>(x1 - x0) * 4);
    }
    if (aside.capacity() > scratchKept) aside = {};
}

}  // namespace quorvel::detail

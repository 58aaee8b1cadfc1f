#pragma once

// Private: the face detector's own code, compiled once for each instruction set it is built
// for. The source that includes this has included dlib's detector and the engine headers used
// here, and names the namespace of its build in QUORVEL_FACE_CODE.

namespace quorvel::detail::QUORVEL_FACE_CODE {

namespace {

// The smallest face a crop is to keep, as a share of the picture's shorter side, and the size
// in pixels that a face of that share is enlarged to: the detector's window is 80 pixels, and on
// photos with one frontal face pasted near an edge, faces of 10 % enlarged to 70 pixels were kept
// in 34 of 39 photos at the worst thumbnail size, to 66 pixels in 6 and to 62 in none. A picture
// is enlarged until the smallest face wanted has that size, so that the faces kept do not depend
// on the size the photo was decoded at.
constexpr double smallestFaceShare = 0.10;
constexpr double foundFacePixels = 70;
// At most this much: a sliver of a picture (a panorama's thumbnail a few pixels high) is not
// blown up into millions of pixels; a tile thumbnail of 256 pixels on its longer side and 3:2
// would need 4.1 and takes 4.
constexpr double largestEnlargement = 4;
// The scale from one enlarged level to the next smaller one. The detector's own pyramid steps by
// 5/6; on the composites a step of 4/5 kept as many faces of 10 % and more of 12 %, with fewer
// pixels to scan, and 3/4 lost faces of 12 to 14 %.
constexpr double levelStep = 0.8;
// A box of the detector is its window, 80 pixels of the level it is found on; a part of the
// picture scanned alone keeps 24 pixels of the level (three of the detector's cells) more around
// every box taken from it, so that the features of those boxes are the ones of the whole picture.
constexpr double windowPixels = 80;
constexpr double marginPixels = 24;

// The detector's cells are 8 pixels; an enlarged level is scanned at half its size with cells
// of 4, which cover the same parts of the picture. Its features then come from a quarter of the
// pixels, and on the composites as many 10 % faces were kept (a few fewer of 12 and 13 %).
constexpr int enlargedCell = 4;

// Set once by makeDetector and kept for the life of the process: threads that detect copy it,
// and read its filters. A plain pointer, so that this code adds nothing to the program's start
// and end.
const dlib::frontal_face_detector* prototype = nullptr;

// One box found, in pixels of the picture (top-left origin, exclusive ends).
struct Found {
    double x0, y0, x1, y1;
    double score;
    unsigned long pose;
};

// `grey`'s part [x, x + w) × [y, y + h) resized bilinearly to `out`'s size, the part's corner
// pixels onto the output's corner pixels. In integers, so that every build computes the same
// pixels.
void resizePart(const dlib::array2d<unsigned char>& grey, long x, long y, long w, long h,
                dlib::array2d<unsigned char>& out) {
    const long ow = out.nc(), oh = out.nr();
    const std::size_t columns = static_cast<std::size_t>(ow);
    // Each output column's left source column and the right one's weight in 256ths.
    std::vector<std::int32_t> x0(columns), fx(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        const std::int64_t at = ow > 1 ? std::int64_t(c) * (w - 1) * 65536 / (ow - 1) : 0;
        x0[c] = std::int32_t(std::min<std::int64_t>(at >> 16, std::max(w - 2, 0L)));
        fx[c] = std::int32_t((at - (std::int64_t(x0[c]) << 16)) >> 8);
    }
    // The two source rows the output row reads, resized across, 256 times their values.
    std::vector<std::int32_t> rows[2] = {std::vector<std::int32_t>(columns),
                                         std::vector<std::int32_t>(columns)};
    long held[2] = {-1, -1};
    const auto across = [&](long sourceRow, std::vector<std::int32_t>& into) {
        const unsigned char* p = &grey[y + sourceRow][x];
        for (std::size_t c = 0; c < columns; ++c) {
            const std::int32_t a = p[x0[c]];
            const std::int32_t b = w > 1 ? p[x0[c] + 1] : a;
            into[c] = a * 256 + (b - a) * fx[c];
        }
    };
    for (long r = 0; r < oh; ++r) {
        const std::int64_t at = oh > 1 ? std::int64_t(r) * (h - 1) * 65536 / (oh - 1) : 0;
        const long top = long(std::min<std::int64_t>(at >> 16, std::max(h - 2, 0L)));
        const std::int32_t fy = std::int32_t((at - (std::int64_t(top) << 16)) >> 8);
        const long wanted[2] = {top, std::min(top + 1, h - 1)};
        for (int k = 0; k < 2; ++k) {
            if (held[k] == wanted[k]) continue;
            if (k == 0 && held[1] == wanted[0]) {  // moving down by one row
                rows[0].swap(rows[1]);
                held[0] = held[1];
                held[1] = -1;
                continue;
            }
            across(wanted[k], rows[k]);
            held[k] = wanted[k];
        }
        unsigned char* o = &out[r][0];
        for (std::size_t c = 0; c < columns; ++c) {
            const std::int32_t a = rows[0][c], b = rows[1][c];
            o[c] = static_cast<unsigned char>((a * 256 + (b - a) * fy + 32768) >> 16);
        }
    }
}

// The boxes of the detector's frontal pose on `grey`'s part [x, x + w) × [y, y + h) enlarged by
// `scale`, added to `out` in the picture's pixels.
void scanPart(const dlib::array2d<unsigned char>& grey, long x, long y, long w, long h,
              double scale, double threshold, std::vector<Found>& out) {
    const double resized = scale * enlargedCell / 8;
    dlib::array2d<unsigned char> larger(std::lround(h * resized), std::lround(w * resized));
    resizePart(grey, x, y, w, h, larger);
    const double sx = double(larger.nc()) / w, sy = double(larger.nr()) / h;
    const auto& scanner = prototype->get_scanner();
    const long rows = long(scanner.get_fhog_window_height());
    const long columns = long(scanner.get_fhog_window_width());
    // Kept by each thread: the features' planes are large, and allocating them anew for every
    // part made the system hand pages back and forth.
    thread_local dlib::array<dlib::array<dlib::array2d<float>>> features;
    if (features.size() != 1) {
        features.set_max_size(1);
        features.set_size(1);
    }
    scanner.get_feature_extractor()(larger, features[0], enlargedCell, rows, columns);
    // The frontal pose's filters and threshold: the detector's first weights.
    const auto& frontal = prototype->get_processed_w(0);
    const double bias = frontal.w(scanner.get_num_dimensions());
    // dlib's own scan of one level of features; the boxes come in the resized part's pixels.
    std::vector<std::pair<double, dlib::rectangle>> found;
    dlib::impl::detect_from_fhog_pyramid<dlib::pyramid_down<6>>(
        features, scanner.get_feature_extractor(), frontal.get_detect_argument(), bias + threshold,
        rows - 2 * long(scanner.get_padding()), columns - 2 * long(scanner.get_padding()),
        enlargedCell, rows, columns, found);
    for (const auto& [saliency, b] : found) {
        out.push_back(Found{x + b.left() / sx, y + b.top() / sy, x + (b.right() + 1) / sx,
                            y + (b.bottom() + 1) / sy, saliency - bias, 0});
    }
}

// True when `tester` takes boxes `a` and `b` for the same face (dlib's test of two boxes, on
// fractional pixels).
bool sameFace(const dlib::test_box_overlap& tester, const Found& a, const Found& b) {
    const double iw = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
    const double ih = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    if (iw <= 0 || ih <= 0) return false;
    const double inner = iw * ih;
    const double bounds = (std::max(a.x1, b.x1) - std::min(a.x0, b.x0)) *
                          (std::max(a.y1, b.y1) - std::min(a.y0, b.y0));
    const double covered = tester.get_percent_covered_thresh();
    return inner / bounds > tester.get_iou_thresh() ||
           inner / ((a.x1 - a.x0) * (a.y1 - a.y0)) > covered ||
           inner / ((b.x1 - b.x0) * (b.y1 - b.y0)) > covered;
}

}  // namespace

/// Decodes the detector from dlib's stored form (its serialisation) and builds its filters.
/// Called once, before any detect (FaceDetector.cpp orders the two).
void makeDetector(const std::string& serialized) {
    std::istringstream in(serialized);
    auto detector = std::make_unique<dlib::frontal_face_detector>();
    dlib::deserialize(*detector, in);
    prototype = detector.release();
}

/// The boxes of `image` whose score is above `threshold`, as MosaicCrop::faces gives them for a
/// cell of `cellAspect` (0: the whole picture), with their scores.
std::vector<ScoredFace> detect(const Image& image, double threshold, double cellAspect) {
    if (image.isNull() || !prototype) return {};
    try {
        const int w = image.width(), h = image.height();
        // The axis along which the crop of the cell can move, and the part of it that the
        // centred crop spans, [m0, m1) in pixels. A picture of the cell's own shape is cropped
        // whole whatever its faces: nothing to look for.
        bool alongX = false, alongY = false;
        double m0 = 0, m1 = 0;
        if (cellAspect > 0) {
            const double cw = std::min(h * cellAspect, double(w));
            const double ch = std::min(w / cellAspect, double(h));
            if (cw < w) {
                alongX = true;
                m0 = (w - cw) / 2, m1 = w - m0;
            } else if (ch < h) {
                alongY = true;
                m0 = (h - ch) / 2, m1 = h - m0;
            } else {
                return {};
            }
        }

        // The detector works on grey levels; transparent parts count as white.
        dlib::array2d<unsigned char> grey(h, w);
        const bool opaque = image.format() == PixelFormat::RGBX;
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* p = image.row(y);
            for (int x = 0; x < w; ++x, p += 4) {
                const int rest = opaque ? 0 : 255 - p[3];
                const int r = std::min(p[0] + rest, 255), g = std::min(p[1] + rest, 255),
                          b = std::min(p[2] + rest, 255);
                grey[y][x] = static_cast<unsigned char>((r * 54 + g * 183 + b * 19 + 128) >> 8);
            }
        }
        // The detector keeps scratch state while it runs, so each thread has its own: a copy of
        // the prototype, which takes microseconds.
        thread_local dlib::frontal_face_detector detector = *prototype;
        std::vector<Found> all;

        // Faces smaller than the window: the picture enlarged, level by level, until the
        // smallest face wanted has the size the detector finds. These levels hold most of the
        // pixels, so only the frontal pose is looked for there, and where the crop can move
        // only the ends of the free axis are scanned: a small face that lies inside the centred
        // crop is kept by it whether it is found or not.
        const double enlarge =
            std::min(largestEnlargement, foundFacePixels / (smallestFaceShare * std::min(w, h)));
        const long length = alongY ? h : w;
        for (double s = enlarge; s > 1; s *= levelStep) {
            // Boxes of this level that reach outside the middle lie within `reach` of an end.
            const long reach = long(std::ceil(m0 + (windowPixels + marginPixels) / s)) + 1;
            if (!(alongX || alongY) || 2 * reach >= length) {
                scanPart(grey, 0, 0, w, h, s, threshold, all);
                continue;
            }
            for (const bool first : {true, false}) {
                const std::size_t before = all.size();
                const long from = first ? 0 : length - reach;
                if (alongX) {
                    scanPart(grey, from, 0, reach, h, s, threshold, all);
                } else {
                    scanPart(grey, 0, from, w, reach, s, threshold, all);
                }
                // Only the boxes that reach outside the middle at this end.
                std::size_t kept = before;
                for (std::size_t i = before; i < all.size(); ++i) {
                    const Found& f = all[i];
                    const bool outside =
                        first ? (alongX ? f.x0 : f.y0) < m0 : (alongX ? f.x1 : f.y1) > m1;
                    if (outside) all[kept++] = f;
                }
                all.resize(kept);
            }
        }

        // Every pose on every level from the picture's own size down.
        std::vector<dlib::rect_detection> found;
        detector(grey, found, threshold);
        for (const dlib::rect_detection& d : found) {
            const dlib::rectangle& b = d.rect;
            all.push_back(Found{double(b.left()), double(b.top()), double(b.right() + 1),
                                double(b.bottom() + 1), d.detection_confidence, d.weight_index});
        }

        // Boxes of one pose that the detector's own test takes for one face: the best one.
        std::stable_sort(all.begin(), all.end(),
                         [](const Found& a, const Found& b) { return a.score > b.score; });
        const dlib::test_box_overlap tester = prototype->get_overlap_tester();
        std::vector<Found> faces;
        for (const Found& f : all) {
            bool seen = false;
            for (const Found& k : faces)
                seen = seen || (k.pose == f.pose && sameFace(tester, k, f));
            if (!seen) faces.push_back(f);
        }

        std::vector<ScoredFace> out;
        out.reserve(faces.size());
        for (const Found& f : faces) {
            // Pixel box to a unit rectangle inside the image with the origin at the bottom-left.
            const double x0 = std::clamp(f.x0 / w, 0.0, 1.0), x1 = std::clamp(f.x1 / w, 0.0, 1.0);
            const double y0 = std::clamp(f.y0 / h, 0.0, 1.0), y1 = std::clamp(f.y1 / h, 0.0, 1.0);
            if (x1 <= x0 || y1 <= y0) continue;
            out.push_back(ScoredFace{Rect{x0, 1 - y1, x1 - x0, y1 - y0}, f.score});
        }
        return out;
    } catch (const std::bad_alloc&) {
        noteOutOfMemory();
        return {};
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace quorvel::detail::QUORVEL_FACE_CODE

#pragma once

// Private: the face detector's own code, compiled once for each instruction set it is built
// for. The source that includes this has included dlib's detector and the engine headers used
// here, and names the namespace of its build in QUORVEL_FACE_CODE.

namespace quorvel::detail::QUORVEL_FACE_CODE {

namespace {

// The smallest face a crop is to keep, as a share of the picture's shorter side, and the face
// size the detector finds: its window is 80 pixels, and on photos with one frontal face pasted
// near an edge, faces of 66 to 82 pixels were found in every photo, of 64 pixels in 38 of 39 and
// of 60 pixels in 18. A picture is enlarged until the smallest face wanted has that size, so
// that the faces kept do not depend on the size the photo was decoded at. Every pixel more
// costs detection time: with 70 pixels a build with faces took 2.8 times one without, with 62
// pixels 2.4 times, and doubling only the pictures below 360 pixels 2.1 times.
constexpr double smallestFaceShare = 0.15;
constexpr double foundFacePixels = 70;
// At most this much: a sliver of a picture (a panorama's thumbnail a few pixels high) is not
// blown up into millions of pixels; a tile thumbnail of 256 pixels on its longer side and 3:2
// needs 2.7.
constexpr double largestEnlargement = 4;
// Set once by makeDetector and kept for the life of the process: threads that detect copy it.
// A plain pointer, so that this code adds nothing to the program's start and end.
const dlib::frontal_face_detector* prototype = nullptr;

}  // namespace

/// Decodes the detector from dlib's stored form (its serialisation) and builds its filters.
/// Called once, before any detect (FaceDetector.cpp orders the two).
void makeDetector(const std::string& serialized) {
    std::istringstream in(serialized);
    auto detector = std::make_unique<dlib::frontal_face_detector>();
    dlib::deserialize(*detector, in);
    prototype = detector.release();
}

/// The boxes of `image` whose score is above `threshold`, as MosaicCrop::faces gives them, with
/// their scores.
std::vector<ScoredFace> detect(const Image& image, double threshold) {
    if (image.isNull() || !prototype) return {};
    try {
        const int w = image.width(), h = image.height();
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
        double scale = 1;
        const double enlarge =
            std::min(largestEnlargement, foundFacePixels / (smallestFaceShare * std::min(w, h)));
        if (enlarge > 1) {
            dlib::array2d<unsigned char> larger(int(std::lround(h * enlarge)),
                                                int(std::lround(w * enlarge)));
            dlib::resize_image(grey, larger);  // bilinear
            scale = double(larger.nc()) / w;
            swap(grey, larger);
        }
        // The detector keeps scratch state while it runs, so each thread has its own: a copy of
        // the prototype, which takes microseconds.
        thread_local dlib::frontal_face_detector detector = *prototype;
        std::vector<dlib::rect_detection> found;
        detector(grey, found, threshold);
        std::vector<ScoredFace> out;
        out.reserve(found.size());
        for (const dlib::rect_detection& d : found) {
            const dlib::rectangle& b = d.rect;
            // Pixel box (top-left origin, inclusive corners) to a unit rectangle inside the
            // image with the origin at the bottom-left.
            const double x0 = std::clamp(static_cast<double>(b.left()) / scale / w, 0.0, 1.0);
            const double x1 = std::clamp(static_cast<double>(b.right() + 1) / scale / w, 0.0, 1.0);
            const double y0 = std::clamp(static_cast<double>(b.top()) / scale / h, 0.0, 1.0);
            const double y1 = std::clamp(static_cast<double>(b.bottom() + 1) / scale / h, 0.0, 1.0);
            if (x1 <= x0 || y1 <= y0) continue;
            out.push_back(ScoredFace{Rect{x0, 1 - y1, x1 - x0, y1 - y0}, d.detection_confidence});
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

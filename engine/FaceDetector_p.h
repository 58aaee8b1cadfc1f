#pragma once

// Private: the face detector behind MosaicCrop::faces, built for more than one instruction set
// and run with the fastest one the processor has.

#include <vector>

#include "engine/Geometry.h"
#include "engine/Image.h"

namespace quorvel::detail {

/// The instruction sets the detector's code is built for. Every build of the code gives the
/// same faces for the same picture; they differ in speed only.
enum class FaceCode {
    baseline,  ///< the architecture's baseline (SSE2 on x86-64)
    avx2,      ///< AVX2 and FMA on x86-64
};

/// True when the detector was built for `code` and this processor runs it. Any thread.
bool faceCodeRuns(FaceCode code);

/// The fastest code that runs here. Any thread.
FaceCode fastestFaceCode();

/// Makes the detector of `code` ready (once per process: its model is read and its filters are
/// built, about a millisecond); later calls return at once, and
/// calls during a preparation wait for it. Detection prepares the detector itself when it is
/// not ready; a build calls this early, beside its other work. Never throws. Any thread.
void prepareFaceDetector(FaceCode code);

/// True when prepareFaceDetector(code) has finished.
bool faceDetectorReady(FaceCode code);

/// The faces MosaicCrop::faces describes for a cell of `cellAspect` (0: the whole picture),
/// found by the detector built for `code`, which must run here (faceCodeRuns; nothing
/// otherwise). Each thread keeps its own copy of the detector. Any thread.
std::vector<Rect> detectFaces(const Image& image, FaceCode code, double cellAspect = 0);

/// One box the detector scored, in the convention of MosaicCrop::faces.
struct ScoredFace {
    Rect box;
    double score = 0;

    friend bool operator==(const ScoredFace&, const ScoredFace&) = default;
};

/// Every box of `image` whose score is above `threshold` (detectFaces takes those above
/// faceThreshold), with its score: what tests and benchmarks compare between the codes.
std::vector<ScoredFace> scoredFaces(const Image& image, FaceCode code, double threshold,
                                    double cellAspect = 0);

/// The score a box needs to count as a face: above the detector's own threshold 0, since a
/// false face moves a crop while a missed one only centres it.
inline constexpr double faceThreshold = 0.2;

}  // namespace quorvel::detail

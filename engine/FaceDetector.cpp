#include "engine/FaceDetector_p.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

// dlib's installed settings switch on BLAS and LAPACK. The face detector needs neither (the one
// decomposition it makes, when its filters are built, is dlib's own then), and linking them
// would start OpenBLAS's thread pool in every process. The two headers that read the settings
// come first, so that no later dlib header reads them again.
#include <dlib/assert.h>
#include <dlib/test_for_odr_violations.h>
#undef DLIB_USE_BLAS
#undef DLIB_USE_LAPACK
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>

#include "engine/OutOfMemory_p.h"

#define QUORVEL_FACE_CODE face_baseline
#include "engine/FaceDetectorCode_p.h"
#undef QUORVEL_FACE_CODE

namespace quorvel::detail {

// FaceModel.cpp, written at build time: the detector's serialised form.
extern const unsigned char faceModel[];
extern const std::size_t faceModelSize;

#ifdef QUORVEL_FACE_CODE_AVX2
// FaceDetectorAvx2.cpp: the same code built for AVX2 and FMA.
namespace face_avx2 {
void makeDetector(const std::string& serialized);
std::vector<ScoredFace> detect(const Image& image, double threshold, double cellAspect);
}  // namespace face_avx2
#endif

namespace {

constexpr int codeCount = 2;

struct Preparation {
    std::once_flag once;
    std::atomic<bool> ready{false};
};

Preparation& preparationOf(FaceCode code) {
    static Preparation preparations[codeCount];
    return preparations[int(code)];
}

std::string serializedDetector() {
    return std::string(reinterpret_cast<const char*>(faceModel), faceModelSize);
}

#ifdef QUORVEL_FACE_CODE_AVX2
bool processorHasAvx2() {
    // The processor's answer includes the operating system's: both are false where the system
    // does not save the wide registers.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#endif

}  // namespace

bool faceCodeRuns(FaceCode code) {
    switch (code) {
        case FaceCode::baseline:
            return true;
        case FaceCode::avx2:
#ifdef QUORVEL_FACE_CODE_AVX2
            return processorHasAvx2();
#else
            return false;
#endif
    }
    return false;
}

FaceCode fastestFaceCode() {
    static const FaceCode fastest =
        faceCodeRuns(FaceCode::avx2) ? FaceCode::avx2 : FaceCode::baseline;
    return fastest;
}

void prepareFaceDetector(FaceCode code) {
    if (!faceCodeRuns(code)) return;
    Preparation& p = preparationOf(code);
    try {
        std::call_once(p.once, [&] {
            const std::string serialized = serializedDetector();
            switch (code) {
                case FaceCode::baseline:
                    face_baseline::makeDetector(serialized);
                    break;
                case FaceCode::avx2:
#ifdef QUORVEL_FACE_CODE_AVX2
                    face_avx2::makeDetector(serialized);
#endif
                    break;
            }
            p.ready = true;
        });
    } catch (const std::bad_alloc&) {
        // Not prepared: the next call tries again, and detection without a detector finds
        // nothing.
        noteOutOfMemory();
    } catch (const std::exception&) {
    }
}

bool faceDetectorReady(FaceCode code) { return preparationOf(code).ready; }

std::vector<ScoredFace> scoredFaces(const Image& image, FaceCode code, double threshold,
                                    double cellAspect) {
    if (!faceCodeRuns(code)) return {};
    prepareFaceDetector(code);
    switch (code) {
        case FaceCode::baseline:
            return face_baseline::detect(image, threshold, cellAspect);
        case FaceCode::avx2:
#ifdef QUORVEL_FACE_CODE_AVX2
            return face_avx2::detect(image, threshold, cellAspect);
#else
            break;
#endif
    }
    return {};
}

std::vector<Rect> detectFaces(const Image& image, FaceCode code, double cellAspect) {
    const std::vector<ScoredFace> scored = scoredFaces(image, code, faceThreshold, cellAspect);
    std::vector<Rect> boxes;
    boxes.reserve(scored.size());
    for (const ScoredFace& face : scored) boxes.push_back(face.box);
    return boxes;
}

}  // namespace quorvel::detail

// The face detector's code built for AVX2 and FMA, beside the baseline build in
// FaceDetector.cpp, which runs it only on processors that have both.
//
// Only the detector's own code may use the wider instructions. Every header whose inline
// functions or templates other sources share (the standard library, the system's, the
// engine's) is included first, as baseline code; the target switches after them. dlib's
// templates, which hold the detector's loops, come after the switch under a namespace name of
// their own, so that none of them is taken for the baseline instance of the same template.
// A test checks the object file for wide instructions outside this code.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <cmath>
#include <compare>
#include <complex>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <deque>
#include <exception>
#include <forward_list>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <iomanip>
#include <ios>
#include <iosfwd>
#include <iostream>
#include <istream>
#include <iterator>
#include <limits>
#include <list>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <numeric>
#include <optional>
#include <ostream>
#include <queue>
#include <ratio>
#include <semaphore>
#include <set>
#include <sstream>
#include <stack>
#include <stdexcept>
#include <stop_token>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <syscall.h>
#include <unistd.h>

#include "engine/FaceDetector_p.h"
#include "engine/Geometry.h"
#include "engine/Image.h"
#include "engine/OutOfMemory_p.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")

// The switch above does not announce the instruction sets to the preprocessor, where dlib
// looks to choose its vector code. It is told of AVX and AVX2, which widen its eight-lane
// vectors to one register each with the same arithmetic in every lane, and not of SSE3 and
// SSE4.1, whose paths add up a vector's lanes in another order than the baseline's: so every
// score comes out to the same bit on both builds.
#define DLIB_HAVE_SSE2
#define DLIB_HAVE_AVX
#define DLIB_HAVE_AVX2

#define dlib quorvel_dlib_avx2
// As in FaceDetector.cpp: neither BLAS nor LAPACK.
#include <dlib/assert.h>
#include <dlib/test_for_odr_violations.h>
#undef DLIB_USE_BLAS
#undef DLIB_USE_LAPACK
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>

#define QUORVEL_FACE_CODE face_avx2
#include "engine/FaceDetectorCode_p.h"
#undef QUORVEL_FACE_CODE
#undef dlib

#pragma GCC pop_options

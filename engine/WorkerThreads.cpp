#include "engine/WorkerThreads_p.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/MemoryLimits_p.h"

namespace quorvel::detail {

unsigned workerCount(unsigned requested) {
    const unsigned wanted =
        requested ? requested : std::max(1u, std::thread::hardware_concurrency());
    const double limit = memoryLimits().least();
    if (limit == std::numeric_limits<double>::infinity()) return wanted;
    constexpr double perThread = 128.0 * 1024 * 1024;
    return unsigned(std::clamp(std::floor(limit / perThread), 1.0, double(wanted)));
}

}  // namespace quorvel::detail

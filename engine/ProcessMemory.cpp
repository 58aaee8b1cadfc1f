#include "engine/ProcessMemory.h"

#include <algorithm>
#include <limits>
#include <new>

#include "engine/MemoryLimits_p.h"

namespace quorvel {

namespace {

// What a limit must leave besides an allocation: the program's other, smaller allocations
// while it is made and used (stacks, libraries' bookkeeping, the other threads' work).
constexpr double margin = 16.0 * 1024 * 1024;

}  // namespace

bool ProcessMemory::limited() {
    return detail::memoryLimits().least() != std::numeric_limits<double>::infinity();
}

bool ProcessMemory::hasRoom(double bytes) {
    return !limited() || std::max(bytes, 0.0) + margin <= detail::memoryHeadroom();
}

void ProcessMemory::requireRoom(double bytes) {
    if (!hasRoom(bytes)) throw std::bad_alloc();
}

}  // namespace quorvel

/*
 * Keeps one flag per thread, so a failure noted on one thread goes unseen by a check on another.
 */
#include "engine/OutOfMemory_p.h"

#include <new>

namespace quorvel::detail {

namespace {
thread_local bool outOfMemory = false;
}

void noteOutOfMemory() { outOfMemory = true; }

bool takeOutOfMemory() {
    const bool was = outOfMemory;
    outOfMemory = false;
    return was;
}

void throwIfOutOfMemory() {
    if (takeOutOfMemory()) throw std::bad_alloc();
}

}  // namespace quorvel::detail

#include "engine/Allocator_p.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace quorvel::detail {

bool mallocConfigured(const char* const* environment) {
    for (const char* const* entry = environment; entry && *entry; ++entry) {
        const std::string_view variable(*entry);
        if (variable.starts_with("MALLOC_")) return true;
        if (variable.starts_with("GLIBC_TUNABLES=") &&
            variable.find("glibc.malloc.") != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

void returnFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void tuneMalloc() {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] {
        if (mallocConfigured(environ)) return;
        // glibc raises its mmap threshold to the size of each mapped block that is freed (up to
        // 32 MiB) and its trim threshold to twice that. Once a build has freed its first large
        // images, the worker threads' decode buffers come from their per-thread arenas, and
        // each arena keeps up to 64 MiB of freed memory: a process's footprint then depends on
        // how the photos happened to fall on the threads. With fixed thresholds, blocks of
        // 4 MiB and more (whole images) are mapped and handed back when freed, and an arena
        // returns what lies free at its top beyond 128 KiB (glibc's default). Smaller buffers
        // are reused as before, so builds are as fast.
        mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        // Every further arena reserves 64 MiB of address space, used or not. Under a limit on
        // the address space, the worker threads' arenas would leave no room for the large
        // mappings of decoded pictures: one arena for every 512 MiB of the limit.
        rlimit limit{};
        if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            mallopt(M_ARENA_MAX, int(std::max<rlim_t>(1, limit.rlim_cur / (512u << 20))));
        }
    });
#endif
}

}  // namespace quorvel::detail

/*
 * Checks how malloc settings are recognised in an environment block, and that without any an 8 MiB
 * block gets a mapping of its own that goes away when freed, twice in a row. The second test asks
 * the function checked by the first whether to skip itself.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "engine/Allocator_p.h"
#include "engine/Draw_p.h"

using namespace quorvel;

TEST(Allocator, TheEnvironmentsOwnMallocSettingsAreRecognised) {
    struct Case {
        std::vector<const char*> environment;
        bool configured;
    };
    // A name has to match from its start, so XMALLOC_ARENA_MAX does not count, and GLIBC_TUNABLES
    // counts only with a glibc.malloc entry somewhere in its colon-separated list.
    const Case cases[] = {
        {{}, false},
        {{"PATH=/usr/bin", "HOME=/home/someone"}, false},
        {{"LANG=C", "MALLOC_ARENA_MAX=2"}, true},
        {{"MALLOC_MMAP_THRESHOLD_=65536"}, true},
        {{"GLIBC_TUNABLES=glibc.rtld.nns=2:glibc.malloc.trim_threshold=0"}, true},
        {{"GLIBC_TUNABLES=glibc.rtld.nns=2"}, false},
        {{"XMALLOC_ARENA_MAX=1", "MY_GLIBC_TUNABLES=glibc.malloc.arena_max=1"}, false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> environment = c.environment;
        // The terminator goes on a copy, so that the failure message can still print the last
        // variable.
        environment.push_back(nullptr);
        EXPECT_EQ(detail::mallocConfigured(environment.data()), c.configured)
            << (c.environment.empty() ? "(empty)" : c.environment.back());
    }
    EXPECT_FALSE(detail::mallocConfigured(nullptr));
}

TEST(Allocator, ALargeBlockIsHandedBackAndSoIsTheNextOne) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "glibc's own malloc only";
#else
    if (detail::mallocConfigured(environ)) GTEST_SKIP() << "the environment configures malloc";
    detail::ensureVips();
    // glibc left to itself would raise its mmap threshold to this block's size once the first
    // one is freed, and take the second from the heap, where it stays when freed.
    constexpr std::size_t size = std::size_t(8) << 20;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // hblkhd is the number of bytes in mapped blocks: it must grow by at least 8388608 and
        // then return exactly.
        const std::size_t before = mallinfo2().hblkhd;
        void* block = std::malloc(size);
        ASSERT_NE(block, nullptr);
        asm volatile("" : : "r"(block) : "memory");  // keep the allocation
        const std::size_t mapped = mallinfo2().hblkhd;
        std::free(block);
        EXPECT_GE(mapped - before, size);
        EXPECT_EQ(mallinfo2().hblkhd, before);
    }
#endif
}

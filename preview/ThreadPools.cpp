#include "preview/ThreadPools.h"

#include <algorithm>

#include <QSemaphore>
#include <QThreadPool>

#include "engine/ProcessMemory.h"

namespace quorvel {

void ThreadPools::keepUnderMemoryLimits(QThreadPool& pool) {
    if (!ProcessMemory::limited()) return;
    const int threads = std::clamp(pool.maxThreadCount(), 1, 4);
    pool.setMaxThreadCount(threads);
    pool.setExpiryTimeout(-1);
    // Tasks that wait for each other occupy a thread each: all of them are started now.
    QSemaphore started, release;
    for (int i = 0; i < threads; ++i) {
        pool.start([&started, &release] {
            started.release();
            release.acquire();
        });
    }
    started.tryAcquire(threads, 5000);
    release.release(threads);
    pool.waitForDone(5000);
}

}  // namespace quorvel

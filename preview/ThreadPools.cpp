#include "preview/ThreadPools.h"

#include <algorithm>
#include <memory>

#include <QSemaphore>
#include <QThreadPool>

#include "engine/ProcessMemory.h"

namespace quorvel {

namespace {

// Starts `threads` threads of `pool` now and lets none expire: tasks that each hold their thread
// until all have started (at most five seconds). The tasks share the semaphores, so that one
// that starts only after the wait has given up finds them still there.
void startThreads(QThreadPool& pool, int threads) {
    pool.setExpiryTimeout(-1);
    auto started = std::make_shared<QSemaphore>();
    auto release = std::make_shared<QSemaphore>();
    for (int i = 0; i < threads; ++i) {
        pool.start([started, release] {
            started->release();
            release->acquire();
        });
    }
    started->tryAcquire(threads, 5000);
    release->release(threads);
}

}  // namespace

void ThreadPools::keepUnderMemoryLimits(QThreadPool& pool) {
    if (!ProcessMemory::limited()) return;
    const int threads = std::clamp(pool.maxThreadCount(), 1, 4);
    pool.setMaxThreadCount(threads);
    startThreads(pool, threads);
    pool.waitForDone(5000);
}

void ThreadPools::keepStarted(QThreadPool& pool) { startThreads(pool, pool.maxThreadCount()); }

}  // namespace quorvel

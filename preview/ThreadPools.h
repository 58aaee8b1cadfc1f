#pragma once

class QThreadPool;

namespace quorvel {

/// The thread pools that draw and reduce pictures (Qt's global pool, which its smooth image
/// scaling splits its work over, and the preview's own) under a memory limit of the process.
struct ThreadPools {
    ThreadPools() = delete;

    /// Under a memory limit (ProcessMemory::limited), starts up to four threads of `pool` now
    /// and keeps them for the life of the process: the pool starts no more and lets none
    /// expire. Qt's pools wait for ever for a task whose thread could not be started, and
    /// Qt's smooth scaling waits for its tasks; a thread started while the limit leaves room
    /// for its stack never has to be started later, when it may not. Nothing without a limit.
    /// Call once for a pool, before it is used.
    static void keepUnderMemoryLimits(QThreadPool& pool);
};

}  // namespace quorvel

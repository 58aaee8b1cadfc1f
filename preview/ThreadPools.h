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

    /// Starts every thread of `pool` now and keeps them for the life of the process. QPainter
    /// hands large drawings to Qt's global pool, which starts its threads when it first needs
    /// them and ends them after 30 idle seconds; a thread started while builds run waits for
    /// the address space the builds keep changing (its stack is new memory), and the GUI thread
    /// waits for it. Waits at most five seconds for the threads.
    static void keepStarted(QThreadPool& pool);
};

}  // namespace quorvel

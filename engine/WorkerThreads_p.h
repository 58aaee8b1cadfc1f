#pragma once

// Private: the worker threads of the engine's pools (photo analysis, cell drawing, PNG bands).

#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvel::detail {

/// The number of workers for a pool that asks for `requested` threads (0: one per processor).
/// Under a memory limit of the process at most one for every 128 MiB of the limit, since every
/// thread's stack and allocator arena take address space of their own. Results never depend
/// on it. Any thread.
unsigned workerCount(unsigned requested);

/// Threads that run one function and are stopped and joined however their owner's scope is
/// left. Stopping sets `stop` under `mutex` and notifies `changed`, so a worker that waits on
/// `changed` for work sees it and returns. Owned and used by one thread.
class WorkerThreads {
  public:
    WorkerThreads(std::mutex& mutex, std::condition_variable& changed, bool& stop)
        : mutex_(mutex), changed_(changed), stop_(stop) {}
    ~WorkerThreads() { stopAndJoin(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    /// Starts up to `count` threads running `work` and gives the number started: fewer when the
    /// system refuses to start more (a thread's stack needs memory), none when it refuses the
    /// first. The owner then does the work with the threads it got, or on its own thread.
    unsigned start(unsigned count, const std::function<void()>& work) {
        threads_.reserve(count);
        for (unsigned t = 0; t < count; ++t) {
            try {
                threads_.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
        return unsigned(threads_.size());
    }

    /// True while no thread runs (none was started, or they were joined).
    bool empty() const { return threads_.empty(); }

    void stopAndJoin() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

  private:
    std::mutex& mutex_;
    std::condition_variable& changed_;
    bool& stop_;
    std::vector<std::thread> threads_;
};

}  // namespace quorvel::detail

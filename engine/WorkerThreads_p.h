#pragma once

// Private: the worker threads of the engine's pools (photo analysis, cell drawing, PNG bands).

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::detail {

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

    /// Starts `count` threads running `work`. When a thread cannot be started, the ones already
    /// running are stopped and joined and the error (std::system_error) is thrown.
    void start(unsigned count, const std::function<void()>& work) {
        threads_.reserve(count);
        try {
            for (unsigned t = 0; t < count; ++t) threads_.emplace_back(work);
        } catch (...) {
            stopAndJoin();
            throw;
        }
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

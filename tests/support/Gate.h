#pragma once

#include <condition_variable>
#include <mutex>

namespace quorvel::testing {

/// Holds a build on its worker thread until the test opens it: the build operation calls
/// `wait()`, the test `open()`. Once open it stays open.
class Gate {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace quorvel::testing

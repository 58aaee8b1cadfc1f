#include "workspace/BuildThreads_p.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QPointer>

#include <sys/resource.h>

namespace quorvel::detail {

namespace {

constexpr int buildNiceness = 5;

/// The calling thread's nice value, or none when it cannot be read.
std::optional<int> niceness() {
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    if (current == -1 && errno != 0) return std::nullopt;
    return current;
}

// A build keeps every processor busy with its worker threads, which inherit the build thread's
// scheduling priority. Running them a few steps nicer than the GUI thread lets the scheduler
// give the GUI thread its time slice at once whenever it wakes (the animation, input), instead
// of queueing it behind a processor's worth of workers; the build loses nothing while the GUI
// thread sleeps. On Linux the nice value belongs to the calling thread only (the threads it
// starts inherit it), so it is set from the GUI thread's own, not stepped from the creator's.
void lowerPriority(std::optional<int> gui) {
    if (!gui) return;
    setpriority(PRIO_PROCESS, 0, std::min(*gui + buildNiceness, 19));
}

struct Job {
    std::function<void(std::stop_token)> run;
    std::stop_source stop;
};

// The threads and the builds waiting for one. Destroyed at process exit after the
// application: the threads still listed then are stopped and joined.
class Pool {
  public:
    /// Made by the first build, on the GUI thread.
    Pool() : guiNiceness_(niceness()) {}
    ~Pool() { stopAll(); }

    std::stop_source start(std::function<void(std::stop_token)> run) {
        std::stop_source stop;
        std::unique_lock lock(mutex_);
        quitting_ = false;
        // Only when no thread exists yet: the threads start their spares themselves.
        if (threads_.empty()) spawn(lock);
        queued_.push_back({std::move(run), stop});
        wake_.notify_one();
        return stop;
    }

    void stopAll() {
        std::list<std::thread> ending;
        {
            const std::lock_guard lock(mutex_);
            quitting_ = true;
            for (Job& job : queued_) job.stop.request_stop();
            for (std::stop_source& stop : active_) stop.request_stop();
            ending.swap(threads_);
            waiting_ = 0;
        }
        wake_.notify_all();
        for (std::thread& thread : ending)
            if (thread.joinable()) thread.join();
        const std::lock_guard lock(mutex_);
        queued_.clear();
        active_.clear();
    }

  private:
    /// Starts a thread that waits for builds. Called with the lock held.
    void spawn(std::unique_lock<std::mutex>&) {
        threads_.emplace_back([this] { serve(); });
        ++waiting_;
    }

    void serve() {
        lowerPriority(guiNiceness_);
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return quitting_ || !queued_.empty(); });
            if (quitting_) return;
            Job job = std::move(queued_.front());
            queued_.pop_front();
            --waiting_;
            // The next build finds a thread waiting, started here rather than by the GUI
            // thread. A thread that cannot be started leaves the next build to the first one
            // that comes free.
            if (waiting_ == 0) {
                try {
                    spawn(lock);
                } catch (const std::system_error&) {
                }
            }
            const auto active = active_.insert(active_.end(), job.stop);
            lock.unlock();
            job.run(job.stop.get_token());
            job = Job();  // what the build made is released before the thread waits again
            lock.lock();
            active_.erase(active);
            if (quitting_) return;
            ++waiting_;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queued_;
    std::list<std::stop_source> active_;
    std::list<std::thread> threads_;
    int waiting_ = 0;
    bool quitting_ = false;
    const std::optional<int> guiNiceness_;
};

Pool& pool() {
    static Pool instance;
    return instance;
}

// Hooks stopAll() into the current application once.
void hookApplication() {
    static QPointer<QCoreApplication> hooked;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || hooked == app) return;
    hooked = app;
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, &BuildThreads::stopAll);
    qAddPostRoutine(&BuildThreads::stopAll);
}

}  // namespace

std::stop_source BuildThreads::start(std::function<void(std::stop_token)> job) {
    hookApplication();
    return pool().start(std::move(job));
}

void BuildThreads::stopAll() { pool().stopAll(); }

}  // namespace quorvel::detail

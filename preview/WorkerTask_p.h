#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include "preview/ThreadPools.h"

namespace quorvel {

/// One piece of work run on the global thread pool whose result is handed to a QObject on that
/// object's thread. The owner keeps the returned handle and cancels it when the result is no
/// longer wanted or before the receiver is destroyed: once cancel() has returned, the result is
/// never delivered. The work itself may still be running then; it can poll isCancelled() to stop
/// early.
///
/// The work runs on a pool of its own, not on Qt's global pool: QPainter's smooth scaling splits
/// its work over the global pool and waits for it on the GUI thread, so long jobs there would
/// stall painting.
class WorkerTask {
  public:
    /// Runs `work(task)` on a pool thread, then `deliver(result)` on `receiver`'s thread unless
    /// the task was cancelled first. Call on `receiver`'s thread.
    template <class Work, class Deliver>
    static std::shared_ptr<WorkerTask> start(QObject* receiver, Work work, Deliver deliver) {
        auto task = std::make_shared<WorkerTask>();
        pool().start(
            [task, receiver, work = std::move(work), deliver = std::move(deliver)]() mutable {
                auto result = work(static_cast<const WorkerTask&>(*task));
                // Holding the lock while posting means cancel() either comes first (nothing is
                // posted) or waits until the event is queued; a queued event dies with its
                // receiver, and one for a cancelled task is dropped on arrival.
                std::lock_guard lock(task->mutex_);
                if (task->cancelled_) return;
                QMetaObject::invokeMethod(
                    receiver,
                    [task, deliver = std::move(deliver), result = std::move(result)]() mutable {
                        if (!task->isCancelled()) deliver(std::move(result));
                    },
                    Qt::QueuedConnection);
            });
        return task;
    }

    /// The pool every task runs on; waited for when the process ends.
    static QThreadPool& pool() {
        static QThreadPool instance;
        static const bool kept = (ThreadPools::keepUnderMemoryLimits(instance), true);
        (void)kept;
        return instance;
    }

    /// From now on the result is dropped. Any thread.
    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }

    bool isCancelled() const { return cancelled_; }
    /// The flag behind isCancelled(), for loops that poll it.
    const std::atomic<bool>* cancelFlag() const { return &cancelled_; }

  private:
    std::mutex mutex_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace quorvel

#pragma once

// Private: one build of a workspace model, on a thread of its own.

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

#include <QObject>
#include <QString>

#include "engine/Image.h"
#include "engine/MosaicEngine.h"
#include "engine/Placement.h"
#include "workspace/MosaicModel.h"

namespace quorvel::detail {

/// One build, started with its request when the job is made and run on a thread of its own
/// (BuildThreads). Before the build starts, its thread counts the photos it will analyse
/// (`photos`, when the folder can be read). The events of the build are queued in the order
/// the build sent them and handed to the job's thread in batches: one queued call takes every
/// event that has come in since the last, so a build that sends thousands of events a second
/// does not flood the receiving thread's event queue or contend with it for its lock. The last
/// event is `finished` or `failed`, unless the build was stopped.
///
/// Deleting the job abandons the build: it is asked to stop at its next photo or cell, events
/// already queued are dropped with the job, and the build posts nothing more. A late event of
/// an abandoned build therefore has nowhere to go, and no event reaches its receiver after the
/// job is gone.
///
/// Made, used and deleted on one thread (the workspace model's GUI thread).
class BuildJob : public QObject {
  public:
    /// What the job's thread runs (see MosaicModel::BuildOperation).
    using Operation = MosaicModel::BuildOperation;

    /// Where the events go, each called on the job's thread.
    struct Events {
        std::function<void(const Placement&)> placement;
        std::function<void(double fraction)> progress;
        /// The last event of a build that made its print image.
        std::function<void(const Image& image)> finished;
        /// The last event of a build that failed (also for a null image): its status line
        /// (failureMessage).
        std::function<void(const QString& message)> failed;
        /// The first event: how many photos the build analyses (may be empty).
        std::function<void(std::size_t photos)> photos;
    };

    /// Starts `operation` for `request` on a new thread. Throws std::system_error when no
    /// thread can be started.
    BuildJob(const MosaicEngine::Request& request, Operation operation, Events events);
    /// Abandons the build (see above); returns at once, without waiting for the thread.
    ~BuildJob() override;

    BuildJob(const BuildJob&) = delete;
    BuildJob& operator=(const BuildJob&) = delete;

  private:
    /// What the build's thread shares with the job: the job while it exists, and the events
    /// that have not been handed over yet.
    struct Channel;

    /// Hands over every queued event, in order; stops when a handler deleted the job.
    void deliver();

    std::shared_ptr<Channel> channel_;
    std::stop_source stop_;
    Events events_;
};

}  // namespace quorvel::detail

#include "workspace/BuildJob_p.h"

#include <exception>
#include <mutex>
#include <utility>

#include <QMetaObject>

#include "engine/MosaicError.h"
#include "engine/MosaicFailure.h"
#include "workspace/BuildThreads_p.h"
#include "workspace/FailureMessage_p.h"
#include "workspace/Picture.h"

namespace quorvel::detail {

struct BuildJob::Channel {
    std::mutex mutex;
    BuildJob* job = nullptr;  ///< null once the job is gone

    /// Hands `apply(job's events)` to the job's thread, unless the job is gone. Posting under
    /// the lock means the job's destructor either comes first (nothing is posted) or waits
    /// until the call is queued, which the job then drops as it is destroyed.
    template <class Apply>
    void post(Apply apply) {
        const std::lock_guard lock(mutex);
        if (!job) return;
        BuildJob* receiver = job;
        QMetaObject::invokeMethod(
            receiver, [receiver, apply = std::move(apply)] { apply(receiver->events_); },
            Qt::QueuedConnection);
    }
};

BuildJob::BuildJob(const MosaicEngine::Request& request, Operation operation, Events events)
    : channel_(std::make_shared<Channel>()), events_(std::move(events)) {
    channel_->job = this;
    auto run = [channel = channel_, request,
                operation = std::move(operation)](std::stop_token stop) {
        const auto fail = [&channel](std::exception_ptr failure) {
            channel->post([message = failureMessage(failure, FailureSource::build)](
                              const Events& e) { e.failed(message); });
        };
        Image image;
        try {
            image = operation(
                request,
                [&](const Placement& placement) {
                    channel->post([placement](const Events& e) { e.placement(placement); });
                },
                [&](double fraction) {
                    channel->post([fraction](const Events& e) { e.progress(fraction); });
                },
                stop);
            if (image.isNull())
                throw MosaicFailure{
                    MosaicError::cannotCreateImage, MosaicFailure::Cause::none, 0, {}};
            Picture::requireRoomToShow(image);
        } catch (const MosaicFailure& failure) {
            // Stopped: the job is gone or the application quits.
            if (!failure.wasStopped()) fail(std::current_exception());
            return;
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        channel->post([image = std::move(image)](const Events& e) { e.finished(image); });
    };
    stop_ = BuildThreads::start(std::move(run));
}

BuildJob::~BuildJob() {
    {
        const std::lock_guard lock(channel_->mutex);
        channel_->job = nullptr;
    }
    stop_.request_stop();
}

}  // namespace quorvel::detail

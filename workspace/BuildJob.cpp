#include "workspace/BuildJob_p.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <QMetaObject>
#include <QPointer>

#include "engine/MosaicError.h"
#include "engine/MosaicFailure.h"
#include "workspace/BuildThreads_p.h"
#include "workspace/FailureMessage_p.h"
#include "workspace/Picture.h"

namespace quorvel::detail {

namespace {

/// Events handed over in one turn of the event loop at most.
constexpr std::size_t maxEventsPerTurn = 256;

}  // namespace

struct BuildJob::Channel {
    struct Finished {
        Image image;
    };
    struct Failed {
        QString message;
    };
    struct Photos {
        std::size_t count;
    };
    /// One event of the build, held by value: queuing it allocates nothing once the queue
    /// has grown to a batch's size.
    using Event = std::variant<Placement, double, Finished, Failed, Photos>;

    std::mutex mutex;
    BuildJob* job = nullptr;  ///< null once the job is gone
    std::vector<Event> queued;
    /// A call to deliver() is on its way and will take what is queued.
    bool posted = false;
    /// The job's thread only, outside the lock: the batch being handed over and the index
    /// of its next event. Its vector goes back to the build thread, emptied, with the next
    /// take(), so that queuing allocates nothing once it has a batch's capacity.
    std::vector<Event> batch;
    std::size_t next = 0;

    /// Queues `event` for the job's thread, unless the job is gone; posts one call to
    /// deliver() for everything queued until it runs. Posting under the lock means the job's
    /// destructor either comes first (nothing is posted) or waits until the call is queued,
    /// which the job then drops as it is destroyed.
    void post(Event event) {
        const std::lock_guard lock(mutex);
        if (!job) return;
        queued.push_back(std::move(event));
        if (posted) return;
        posted = true;
        BuildJob* receiver = job;
        QMetaObject::invokeMethod(
            receiver, [receiver] { receiver->deliver(); }, Qt::QueuedConnection);
    }

    /// Swaps the events queued so far, in order, into the empty `into`; the next event posts
    /// a new call.
    void take(std::vector<Event>& into) {
        const std::lock_guard lock(mutex);
        std::swap(into, queued);
        posted = false;
    }
};

BuildJob::BuildJob(const MosaicEngine::Request& request, Operation operation, Events events)
    : channel_(std::make_shared<Channel>()), events_(std::move(events)) {
    channel_->job = this;
    auto run = [channel = channel_, request,
                operation = std::move(operation)](std::stop_token stop) {
        const auto fail = [&channel](std::exception_ptr failure) {
            channel->post(Channel::Failed{failureMessage(failure, FailureSource::build)});
        };
        Image image;
        try {
            // The count of photos the analysis will show ("photos N of M"); the engine scans
            // the folder itself. Inside the try: the scan of a large library can run out of
            // memory too.
            if (const auto photos =
                    MosaicEngine::candidatePhotos(request.folderURL, request.mainURL)) {
                channel->post(Channel::Photos{photos->size()});
            }
            image = operation(
                request, [&](const Placement& placement) { channel->post(placement); },
                [&](double fraction) { channel->post(fraction); }, stop);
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
        channel->post(Channel::Finished{std::move(image)});
    };
    stop_ = BuildThreads::start(std::move(run));
}

void BuildJob::deliver() {
    Channel& channel = *channel_;
    if (channel.next == channel.batch.size()) {
        channel.batch.clear();
        channel.next = 0;
        channel.take(channel.batch);
    }
    // A turn of the event loop handles a bounded number of events, so that a build that sent
    // thousands while the thread was busy does not hold it for long; the rest follow on the
    // next turns, still before anything the build sends later.
    const std::size_t end = std::min(channel.batch.size(), channel.next + maxEventsPerTurn);
    const QPointer<BuildJob> alive(this);
    while (channel.next < end) {
        const Channel::Event event = std::move(channel.batch[channel.next++]);
        std::visit(
            [this](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, Placement>) {
                    events_.placement(e);
                } else if constexpr (std::is_same_v<E, double>) {
                    events_.progress(e);
                } else if constexpr (std::is_same_v<E, Channel::Finished>) {
                    events_.finished(e.image);
                } else if constexpr (std::is_same_v<E, Channel::Failed>) {
                    events_.failed(e.message);
                } else if (events_.photos) {
                    events_.photos(e.count);
                }
            },
            event);
        // A handler may have abandoned the build: the rest goes with the job.
        if (!alive) return;
    }
    if (channel.next < channel.batch.size()) {
        QMetaObject::invokeMethod(this, &BuildJob::deliver, Qt::QueuedConnection);
    }
}

BuildJob::~BuildJob() {
    {
        const std::lock_guard lock(channel_->mutex);
        channel_->job = nullptr;
    }
    stop_.request_stop();
}

}  // namespace quorvel::detail

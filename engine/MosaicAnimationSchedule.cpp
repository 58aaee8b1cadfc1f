#include "engine/MosaicAnimationSchedule.h"

#include <algorithm>

namespace quorvel {

void MosaicAnimationSchedule::setSpeed(MosaicAnimationSpeed speed, double now) {
    speed_ = speed;
    // A change from one placement a second to thirty takes effect at once instead of waiting out
    // the old interval; one made while paused keeps its meaning after resuming.
    nextTime_ = (paused_ ? pausedAt_ : now) + MosaicAnimationSpeeds::placementInterval(speed);
}

void MosaicAnimationSchedule::rewind() {
    next_ = 0;
    paused_ = false;
}

MosaicAnimationSchedule::Step MosaicAnimationSchedule::advance(double now, std::size_t available,
                                                               std::int64_t total) {
    if (paused_ || !(nextTime_ <= now + earlyTolerance) || next_ >= available) {
        return Step{next_, next_};
    }
    const std::int64_t step =
        std::max<std::int64_t>(1, MosaicAnimationSpeeds::placementsPerFrame(speed_, total));
    const Step started{next_, std::min(next_ + static_cast<std::size_t>(step), available)};
    next_ = started.end;
    const double interval = MosaicAnimationSpeeds::placementInterval(speed_);
    nextTime_ = std::max(nextTime_ + interval, now + interval);
    return started;
}

void MosaicAnimationSchedule::pause(double now) {
    pausedAt_ = now;
    paused_ = true;
}

double MosaicAnimationSchedule::resume(double now) {
    const double elapsed = now - pausedAt_;
    nextTime_ += elapsed;
    paused_ = false;
    return elapsed;
}

}  // namespace quorvel

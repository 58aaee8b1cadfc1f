#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/MosaicAnimationSpeed.h"

namespace quorvel {

/// When the placement animation starts its next items: the index of the next one, the time the
/// next step is due, the number started per step at the chosen speed, and the bookkeeping of a
/// pause. Has no clock of its own: every call that depends on time takes the current time in
/// seconds of a monotonic clock, so a fake clock drives it in tests.
///
/// A value owned and used on one thread (the workspace model's GUI thread); no locking.
class MosaicAnimationSchedule {
  public:
    /// The items one tick starts: indices `first` up to, not including, `end`.
    struct Step {
        std::size_t first = 0;
        std::size_t end = 0;

        bool empty() const { return first == end; }
        friend bool operator==(const Step&, const Step&) = default;
    };

    /// How early a tick may start a due step, in seconds: half a frame of the 1/30-second
    /// clock. A clock tick that comes a little late pushes the next due time past the next
    /// tick, which the timer still fires on its own grid; without this slack that tick would
    /// start nothing, and a busy GUI thread would lose about one step in ten. Steps still never
    /// come faster than one interval apart on average.
    static constexpr double earlyTolerance = 1.0 / 60;

    MosaicAnimationSpeed speed() const { return speed_; }
    /// Takes `speed` for the next items: the next step becomes due one interval of the new speed
    /// after `now`, or after the moment of pausing while paused (resuming adds the pause).
    void setSpeed(MosaicAnimationSpeed speed, double now);

    /// (Re)starts the clock: the first step is due at `now`.
    void start(double now) { nextTime_ = now; }

    /// Back to the first item and out of any pause. The due time and the moment of the last
    /// pause keep their values.
    void rewind();

    /// One tick at `now`, when the first `available` items can be shown and `total` is the
    /// number the animation shows in all. Starts one step when it is due: the speed's placements
    /// per frame for `total`, at least one, never beyond `available`. Starts nothing while
    /// paused, more than `earlyTolerance` before the due time or once every available item was
    /// started. After a step the next one is due one interval later, counted from `now` when the
    /// tick came late, so a late tick never makes the animation catch up.
    Step advance(double now, std::size_t available, std::int64_t total);

    bool isPaused() const { return paused_; }
    /// Pauses at `now`: no step is started until resume().
    void pause(double now);
    /// Resumes at `now`. The next step becomes due as long after now as it was due after the
    /// moment of pausing. Returns the pause's length, by which running fades are to be delayed
    /// too.
    double resume(double now);

    /// Index of the next item to start.
    std::size_t next() const { return next_; }
    /// The earliest time of the next step.
    double nextTime() const { return nextTime_; }
    /// When the animation was paused last (0 before the first pause).
    double pausedAt() const { return pausedAt_; }

  private:
    MosaicAnimationSpeed speed_ = MosaicAnimationSpeed::five;
    std::size_t next_ = 0;
    double nextTime_ = 0;
    double pausedAt_ = 0;
    bool paused_ = false;
};

}  // namespace quorvel

#pragma once

// Private: the placement animation of a workspace model.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>

#include "engine/Geometry.h"
#include "engine/MosaicAnimationSchedule.h"
#include "engine/MosaicAnimationSpeed.h"
#include "engine/MosaicTileRecord.h"
#include "engine/Placement.h"
#include "workspace/Picture.h"

class QTimer;

namespace quorvel {

class MosaicPreview;

namespace detail {

/// The placement animation: the placements of a running build, or the records of a finished
/// mosaic, faded one step at a time into a preview canvas at the chosen speed, with pause,
/// resume and a stop. A repeating timer of about 30 ticks a second drives it while it runs;
/// every time it uses comes from its clock (seconds of a monotonic clock, replaceable for
/// tests), so ticks called by hand on a fake clock give exactly what the timer would.
///
/// A tick reports what it did through its signals, in this order: placed() when it started a
/// step, frame() when the canvas changed, then ticked(). A paused tick does nothing at all.
///
/// GUI thread only.
class PlacementAnimation : public QObject {
    Q_OBJECT

  public:
    /// Seconds of a monotonic clock.
    using Clock = std::function<double()>;

    /// What add() did with a build's placement.
    enum class Added {
        buffered,  ///< kept for a later step
        started,   ///< the first one: the canvas was made for its canvas size and the clock runs
        refused,   ///< the first one, but no canvas can be made for it: nothing is kept
    };

    explicit PlacementAnimation(QObject* parent = nullptr);
    ~PlacementAnimation() override;

    /// Replaces the clock (default: std::chrono::steady_clock in seconds; null restores it).
    void setClock(Clock clock);
    /// The clock's current time.
    double now() const;

    /// The speed of the next steps (initially five a second).
    MosaicAnimationSpeed speed() const { return schedule_.speed(); }
    /// Takes `speed` for the next step, which becomes due one interval of it after now, or
    /// after the moment of pausing while paused.
    void setSpeed(MosaicAnimationSpeed speed);

    /// Keeps one placement of a running build for the animation; see Added.
    Added add(const Placement& placement);
    /// Starts replaying `records`, whose tiles are cut from `finished` and reduced to the size
    /// of a build's placement copies, on a canvas of `finished`'s size. False when no canvas can
    /// be made; the animation is then at rest.
    bool replay(const Picture& finished, std::vector<MosaicTileRecord> records);

    /// Pauses or resumes; on resuming, the next step and the running fades move later by the
    /// length of the pause.
    void togglePause();
    /// Puts the animation at rest: the clock stops, the buffered placements or records and the
    /// canvas are dropped, the pause and the replay end. The speed and the due time stay.
    void stop();
    /// One tick of the clock at now(); the timer calls it while the animation runs.
    void tick();

    bool isPaused() const { return schedule_.isPaused(); }
    /// The clock ticks: add() started it or replay() did, and stop() has not come since.
    bool isRunning() const;
    /// Records of a finished mosaic are shown, not a build's placements.
    bool isReplay() const { return replay_; }
    /// A canvas exists (from the first placement or the start of a replay until stop()).
    bool hasCanvas() const { return canvas_ != nullptr; }
    /// The canvas as a picture; null without a canvas.
    Picture snapshot() const;

    /// Items that can be shown: the placements buffered so far, or the records replayed.
    std::size_t available() const;
    /// Items started so far.
    std::size_t started() const { return schedule_.next(); }
    /// When the next step is due.
    double nextTime() const { return schedule_.nextTime(); }
    /// Every available item was started and no fade is left running.
    bool isCaughtUp() const;
    /// The canvas size of the first buffered placement; none without one.
    std::optional<Size> bufferedCanvasSize() const;

  signals:
    /// A step started items; `count` were started so far.
    void placed(std::int64_t count);
    /// The canvas changed; `picture` is a new snapshot of it.
    void frame(const quorvel::Picture& picture);
    /// A tick that was not paused is over.
    void ticked();

  private:
    /// Starts the clock: the first step is due now.
    void start();

    Clock clock_;
    QTimer* timer_ = nullptr;
    MosaicAnimationSchedule schedule_;
    std::unique_ptr<MosaicPreview> canvas_;
    std::vector<Placement> placements_;
    bool replay_ = false;
    Picture finished_;
    std::vector<MosaicTileRecord> records_;
    /// Items the animation shows in all: the build's cells, or the replayed records.
    std::int64_t total_ = 0;
};

}  // namespace detail
}  // namespace quorvel

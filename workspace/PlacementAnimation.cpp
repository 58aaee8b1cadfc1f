#include "workspace/PlacementAnimation_p.h"

#include <chrono>

#include <QTimer>

#include "engine/MosaicEngine.h"
#include "engine/MosaicPreview.h"

namespace quorvel::detail {

namespace {

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

/// Long edge of a replayed tile: that of a build's placement copies.
constexpr int replayTileSize = 64;

}  // namespace

PlacementAnimation::PlacementAnimation(QObject* parent)
    : QObject(parent), clock_(&steadySeconds), timer_(new QTimer(this)) {
    timer_->setTimerType(Qt::PreciseTimer);
    // About 30 ticks a second, but never closer together than the shortest placement interval
    // (1/30 s): a tick due 33 ms after the last one would find the next placement not yet due
    // and every other tick would start nothing, halving the fastest speeds.
    timer_->setInterval(std::chrono::milliseconds(34));
    connect(timer_, &QTimer::timeout, this, &PlacementAnimation::tick);
}

PlacementAnimation::~PlacementAnimation() = default;

void PlacementAnimation::setClock(Clock clock) {
    clock_ = clock ? std::move(clock) : Clock(&steadySeconds);
}

double PlacementAnimation::now() const { return clock_(); }

void PlacementAnimation::setSpeed(MosaicAnimationSpeed speed) { schedule_.setSpeed(speed, now()); }

PlacementAnimation::Added PlacementAnimation::add(const Placement& placement) {
    placements_.push_back(placement);
    total_ = placement.total;
    if (canvas_) return Added::buffered;
    canvas_ = MosaicPreview::create(placement.canvasSize);
    if (!canvas_) {
        stop();
        return Added::refused;
    }
    start();
    return Added::started;
}

bool PlacementAnimation::replay(const Picture& finished, std::vector<MosaicTileRecord> records) {
    stop();
    canvas_ = MosaicPreview::create(Size{double(finished.width()), double(finished.height())});
    if (!canvas_) return false;
    replay_ = true;
    finished_ = finished;
    records_ = std::move(records);
    total_ = static_cast<std::int64_t>(records_.size());
    start();
    return true;
}

void PlacementAnimation::start() {
    schedule_.start(now());
    timer_->start();
}

void PlacementAnimation::togglePause() {
    const double time = now();
    if (schedule_.isPaused()) {
        // Running fades go on from where they stopped.
        const double elapsed = schedule_.resume(time);
        if (canvas_) canvas_->delayFades(elapsed);
    } else {
        schedule_.pause(time);
    }
}

void PlacementAnimation::stop() {
    timer_->stop();
    placements_.clear();
    canvas_.reset();
    schedule_.rewind();
    replay_ = false;
    finished_ = Picture();
    records_.clear();
}

bool PlacementAnimation::isRunning() const { return timer_->isActive(); }

Picture PlacementAnimation::snapshot() const {
    return canvas_ ? Picture(canvas_->snapshot()) : Picture();
}

std::size_t PlacementAnimation::available() const {
    return replay_ ? records_.size() : placements_.size();
}

bool PlacementAnimation::isCaughtUp() const {
    return schedule_.next() == available() && !(canvas_ && canvas_->hasActiveFades());
}

std::optional<Size> PlacementAnimation::bufferedCanvasSize() const {
    if (placements_.empty()) return std::nullopt;
    return placements_.front().canvasSize;
}

void PlacementAnimation::tick() {
    // While paused the fades are not advanced either, so the canvas stands still.
    if (schedule_.isPaused()) return;
    const double time = now();
    const MosaicAnimationSchedule::Step step = schedule_.advance(time, available(), total_);
    if (!step.empty()) {
        for (std::size_t i = step.first; i < step.end; ++i) {
            if (replay_) {
                // A tile that cannot be cut or reduced is left out.
                const MosaicTileRecord& record = records_[i];
                const Image cut = record.adjustedTile(finished_.image());
                if (cut.isNull()) continue;
                Image tile = MosaicEngine::reduced(cut, replayTileSize);
                if (tile.isNull() || !canvas_) continue;
                Placement placement;
                placement.image = std::move(tile);
                placement.rect = record.rect;
                placement.canvasSize = Size{double(finished_.width()), double(finished_.height())};
                placement.number = record.id;
                placement.total = total_;
                canvas_->beginFade(placement, time);
            } else if (canvas_) {
                canvas_->beginFade(placements_[i], time);
            }
        }
        emit placed(static_cast<std::int64_t>(step.end));
    }
    if (canvas_ && canvas_->updateFades(time)) emit frame(Picture(canvas_->snapshot()));
    emit ticked();
}

}  // namespace quorvel::detail

#pragma once

// The steps and the internal state of a workspace model that no window calls or reads: tests
// drive a model event by event and check its bookkeeping through them.

#include <cstddef>
#include <optional>

#include <QString>

#include "engine/Image.h"
#include "engine/MosaicSettings.h"
#include "engine/Placement.h"
#include "workspace/MosaicModel.h"
#include "workspace/Picture.h"

namespace quorvel {

struct MosaicModelProbe {
    MosaicModelProbe() = delete;

    static void receive(MosaicModel& model, const Placement& placement) {
        model.receive(placement);
    }
    static void receiveProgress(MosaicModel& model, double fraction) {
        model.receiveProgress(fraction);
    }
    static void receiveImage(MosaicModel& model, const Image& image) { model.receiveImage(image); }
    static void advancePreview(MosaicModel& model) { model.advancePreview(); }

    static const std::optional<MosaicSettings>& renderedSettings(const MosaicModel& model) {
        return model.renderedSettings_;
    }
    static bool replaying(const MosaicModel& model) { return model.replaying_; }
    static std::size_t nextPlacement(const MosaicModel& model) { return model.schedule_.next(); }
    static double nextPlacementTime(const MosaicModel& model) { return model.schedule_.nextTime(); }
    static std::size_t bufferedPlacementCount(const MosaicModel& model) {
        return model.placements_.size();
    }
    static bool hasPreviewCanvas(const MosaicModel& model) {
        return model.previewCanvas_ != nullptr;
    }
    static bool hasAnimationTimer(const MosaicModel& model) {
        return model.animationTimer_ != nullptr;
    }
    static int runningBuilds(const MosaicModel& model) { return model.runningBuilds_; }
    /// The finished print image kept while the animation catches up, during a replay and after
    /// finishing.
    static const Picture& finishedImage(const MosaicModel& model) { return model.finishedImage_; }
};

}  // namespace quorvel

#pragma once

// What of a workspace model no window calls or reads: its build's events, its animation and two
// internal values. Tests drive a model event by event and step its animation on a fake clock
// through it.

#include <optional>

#include "engine/Image.h"
#include "engine/MosaicSettings.h"
#include "engine/Placement.h"
#include "workspace/MosaicModel.h"
#include "workspace/Picture.h"
#include "workspace/PlacementAnimation_p.h"

namespace quorvel {

struct MosaicModelProbe {
    MosaicModelProbe() = delete;

    // The events of a build, as the build job hands them to the model.
    static void receive(MosaicModel& model, const Placement& placement) {
        model.receive(placement);
    }
    static void receiveProgress(MosaicModel& model, double fraction) {
        model.receiveProgress(fraction);
    }
    static void receiveImage(MosaicModel& model, const Image& image) { model.receiveImage(image); }

    /// The model's placement animation: tests tick it on the model's clock.
    static detail::PlacementAnimation& animation(MosaicModel& model) { return *model.animation_; }

    static const std::optional<MosaicSettings>& renderedSettings(const MosaicModel& model) {
        return model.renderedSettings_;
    }
    /// The finished print image kept while the animation catches up, during a replay and after
    /// finishing.
    static const Picture& finishedImage(const MosaicModel& model) { return model.finishedImage_; }
};

}  // namespace quorvel

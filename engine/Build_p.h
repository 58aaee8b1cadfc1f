#pragma once

// Private: MosaicEngine::make with the limits a test may lower.

#include <cstddef>
#include <stop_token>

#include "engine/MosaicEngine.h"
#include "engine/RenderCache_p.h"

namespace quorvel::detail {

/// The budgets of a build. A user's build has the defaults; tests lower them to make on a few
/// photos what the defaults make only on large folders (tile pictures missing the render cache).
struct BuildLimits {
    std::size_t renderCache = RenderCache::defaultLimit;  ///< the render cache's cost limit
};

/// MosaicEngine::make within `limits`: the same contract.
Image makeMosaic(const MosaicEngine::Request& request,
                 const MosaicEngine::PlacementCallback& placement,
                 const MosaicEngine::ProgressCallback& progress, unsigned analysisThreads,
                 std::stop_token stop, MosaicAnalysisCache* cache, const BuildLimits& limits);

}  // namespace quorvel::detail

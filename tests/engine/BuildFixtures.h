#pragma once

// Running builds for the build, scan and export tests; the photos and folders they use come
// from tests/support.

#include <filesystem>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Build_p.h"
#include "engine/Image.h"
#include "engine/MosaicAnalysisCache.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicError.h"
#include "engine/MosaicFailure.h"
#include "engine/Placement.h"
#include "support/Pictures.h"
#include "support/TempFolder.h"

namespace quorvel::testing {

/// Everything a build gives its caller, in the order it was given.
struct BuildRun {
    Image image;
    std::vector<Placement> events;
    std::vector<double> progress;
    std::optional<MosaicError> error;
    std::optional<MosaicFailure> failure;  ///< the whole failure, with its cause
};

struct BuildOptions {
    int columns = 4;
    int inches = 1;
    double strength = 0.8;
    int maxUses = 0;
    int repeatGap = 0;
    bool faces = false;
    MosaicSettings::Matching matching = MosaicSettings::Matching::standard;
    bool withPlacement = true;
    unsigned threads = 0;
    MosaicAnalysisCache* cache = nullptr;
    /// The render cache's cost limit: small ones make tile pictures miss the cache.
    std::size_t renderCache = detail::RenderCache::defaultLimit;
};

/// The engine's request for these options.
inline MosaicEngine::Request request(const std::filesystem::path& main,
                                     const std::filesystem::path& folder,
                                     const BuildOptions& o = {}) {
    MosaicEngine::Request r;
    r.mainURL = main;
    r.folderURL = folder;
    r.columns = o.columns;
    r.longEdgeInches = o.inches;
    r.colorStrength = o.strength;
    r.maxUses = o.maxUses;
    r.repeatGap = o.repeatGap;
    r.faceCropping = o.faces;
    r.matching = o.matching;
    return r;
}

/// Runs MosaicEngine::make (within the options' limits) and records its events, progress values
/// and result or failure.
inline BuildRun build(const std::filesystem::path& main, const std::filesystem::path& folder,
                      const BuildOptions& o = {}) {
    BuildRun run;
    MosaicEngine::PlacementCallback placement;
    if (o.withPlacement) placement = [&](const Placement& p) { run.events.push_back(p); };
    const auto progress = [&](double v) { run.progress.push_back(v); };
    try {
        run.image = detail::makeMosaic(request(main, folder, o), placement, progress, o.threads, {},
                                       o.cache, detail::BuildLimits{o.renderCache});
    } catch (const MosaicFailure& e) {
        run.error = e.error;
        run.failure = e;
    }
    return run;
}

/// True when `run` ends with the failure of a build that was asked to stop.
template <class Run>
bool stops(Run&& run) {
    try {
        run();
    } catch (const MosaicFailure& failure) {
        return failure.wasStopped();
    }
    return false;
}

/// Expects two builds to have given the same print, progress values and events, event by event.
inline void expectSame(const BuildRun& a, const BuildRun& b) {
    EXPECT_EQ(a.error, b.error);
    ASSERT_EQ(a.image.isNull(), b.image.isNull());
    if (!a.image.isNull()) {
        EXPECT_TRUE(a.image.samePixels(b.image)) << "print bytes differ";
    }
    EXPECT_EQ(a.progress, b.progress);
    ASSERT_EQ(a.events.size(), b.events.size());
    for (std::size_t i = 0; i < a.events.size(); ++i) {
        const Placement& p = a.events[i];
        const Placement& q = b.events[i];
        SCOPED_TRACE(p.number);
        EXPECT_EQ(p.number, q.number);
        EXPECT_EQ(p.total, q.total);
        EXPECT_EQ(p.rect, q.rect);
        EXPECT_EQ(p.canvasSize, q.canvasSize);
        EXPECT_EQ(p.record, q.record);
        EXPECT_TRUE(p.image.samePixels(q.image));
    }
}

}  // namespace quorvel::testing

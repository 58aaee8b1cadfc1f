#pragma once

#include <filesystem>
#include <string>

#include "engine/MosaicError.h"

namespace quorvel {

/// The engine's one failure, as MosaicEngine::make throws it: the failure's case, and where the
/// case's own message does not say enough, its cause: why the main image or the tile folder
/// could not be read, or why the main image cannot make a print. A build whose stop was
/// requested ends with the cause `stopped`, which callers tell apart (wasStopped()) because
/// they asked for it. Running out of memory is no case of it: that is std::bad_alloc, the
/// language's own failure, which passes through every layer. A plain value; any thread.
struct MosaicFailure {
    enum class Cause {
        none,                ///< the case's own message says it all
        systemError,         ///< the system refused to open `path` or to read it as a folder
        notAFile,            ///< the main image `path` is a device, a pipe or a socket
        tooLarge,            ///< the main image `path` is larger than a photo may be to decode
        printTooLarge,       ///< the print would be larger than a project holds
        printTooNarrow,      ///< the print's short edge would be under minPrintEdge pixels
        cellsUnderOnePixel,  ///< the cells would be less than one pixel wide or high
        tooManyTiles,        ///< more cells than a project holds (MosaicSettings::maxTiles)
        stopped,             ///< the build's stop token was triggered; nothing went wrong
    };

    MosaicError error = MosaicError::cannotCreateImage;
    Cause cause = Cause::none;
    int systemError = 0;         ///< the errno of Cause::systemError
    std::filesystem::path path;  ///< the main image or the folder the cause is about

    /// What a build throws once its stop token was triggered.
    static MosaicFailure stopped() {
        return {MosaicError::cannotCreateImage, Cause::stopped, 0, {}};
    }
    /// True for the failure of a build that was asked to stop.
    bool wasStopped() const { return cause == Cause::stopped; }

    friend bool operator==(const MosaicFailure&, const MosaicFailure&) = default;
};

/// The user-facing message: the case's own, or for a cause the cause's, with the file's name
/// and the system's reason. (No caller shows the one of a stopped build.)
std::string description(const MosaicFailure& failure);

}  // namespace quorvel

#pragma once

namespace quorvel {

/// The engine's four build failures. `MosaicEngine::make` throws the value itself.
enum class MosaicError {
    unreadableMainImage,
    noUsableTiles,
    cannotCreateImage,
    repetitionTooStrict,
};

/// The user-facing message of a failure (static storage, any thread).
const char* description(MosaicError error);

}  // namespace quorvel

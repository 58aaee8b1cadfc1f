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

/// The message of an operation (a build, an open, a save, an export) that ended because memory
/// ran out; the operations report that by throwing std::bad_alloc (static storage, any thread).
const char* notEnoughMemoryDescription();

}  // namespace quorvel

#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel {

/// The engine's four build failures: the case of every MosaicFailure that
/// `MosaicEngine::make` throws.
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

/// A failure's sentence followed by the system's own reason for `error` (an errno), as every
/// layer shows a failure of the system: "The print file could not be saved." and ENOSPC give
/// "The print file could not be saved: No space left on device." Any thread.
std::string withSystemReason(std::string_view sentence, int error);

/// The file name of `path` in curly quotes, as messages name a file: “name”. Any thread.
std::string quotedName(const std::filesystem::path& path);

}  // namespace quorvel

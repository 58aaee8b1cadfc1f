#include "engine/MosaicError.h"

#include <system_error>

namespace quorvel {

const char* description(MosaicError error) {
    switch (error) {
        case MosaicError::unreadableMainImage:
            return "The main image could not be opened. Choose a JPEG, PNG, HEIC, or another "
                   "supported image.";
        case MosaicError::noUsableTiles:
            return "No usable photos were found in that folder.";
        case MosaicError::cannotCreateImage:
            return "The mosaic could not be rendered. Try fewer columns.";
        case MosaicError::repetitionTooStrict:
            return "There are too few usable photos for these repetition limits. Choose more "
                   "photos, increase maximum uses, or reduce repeat spacing.";
    }
    // The switch has no default, so a value cast from outside the enumerators ends here and still
    // yields a valid pointer.
    return "";
}

const char* notEnoughMemoryDescription() {
    return "There is not enough memory to finish. Close other programs and try again.";
}

std::string withSystemReason(std::string_view sentence, int error) {
    if (!sentence.empty() && sentence.back() == '.') sentence.remove_suffix(1);
    // The system category's message is strerror's text, without its shared buffer.
    return std::string(sentence) + ": " + std::system_category().message(error) + ".";
}

std::string quotedName(const std::filesystem::path& path) {
    return "\xE2\x80\x9C" + path.filename().string() + "\xE2\x80\x9D";
}

}  // namespace quorvel

/*
 * Decides by file name alone, without opening the file, whether a path is a photo or a camera raw.
 */
#include "engine/PhotoFormats.h"

#include <algorithm>
#include <string>

namespace quorvel {

namespace {

bool hasExtension(const std::filesystem::path& path, std::span<const std::string_view> accepted) {
    std::string extension = path.extension().string();
    // Rejects a missing extension and a bare trailing dot, as in "photo.".
    if (extension.size() < 2) return false;
    extension.erase(0, 1);
    // "IMG.CR2" is compared as "cr2"; bytes outside A to Z stay unchanged.
    for (char& ch : extension) {
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    }
    return std::find(accepted.begin(), accepted.end(), extension) != accepted.end();
}

}  // namespace

bool PhotoFormats::isPhoto(const std::filesystem::path& path) {
    return hasExtension(path, extensions);
}

bool PhotoFormats::isRaw(const std::filesystem::path& path) {
    return hasExtension(path, rawExtensions());
}

}  // namespace quorvel

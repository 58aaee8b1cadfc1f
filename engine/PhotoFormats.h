#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string_view>

namespace quorvel {

/// The photo formats the program reads, named by their file name extensions in lower case
/// without the dot. The tile-folder scan takes the files that end in one of them, camera raw
/// detection knows the raw ones and the file chooser offers them all. Stateless; any thread.
struct PhotoFormats {
    PhotoFormats() = delete;

    /// jpg jpeg png heic heif tif tiff gif bmp webp avif, then the camera raw extensions.
    static constexpr std::array<std::string_view, 19> extensions = {
        "jpg",  "jpeg", "png", "heic", "heif", "tif", "tiff", "gif", "bmp", "webp",
        "avif", "dng",  "cr2", "cr3",  "nef",  "arw", "raf",  "orf", "rw2"};

    /// dng cr2 cr3 nef arw raf orf rw2: the camera raw formats, the last eight of `extensions`.
    static constexpr std::span<const std::string_view> rawExtensions() {
        return std::span<const std::string_view>(extensions).subspan(11);
    }

    /// True when the extension of `path`, ignoring the case of ASCII letters, is one of
    /// `extensions`.
    static bool isPhoto(const std::filesystem::path& path);

    /// True when the extension of `path`, ignoring the case of ASCII letters, is one of
    /// `rawExtensions()`.
    static bool isRaw(const std::filesystem::path& path);
};

}  // namespace quorvel

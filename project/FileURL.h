#pragma once

#include <filesystem>
#include <string>

namespace quorvel {

/// Locations as project files store them: file URL strings. Stateless; any thread.
struct FileURL {
    FileURL() = delete;

    /// "file://" followed by the absolute path with every byte outside the unreserved characters
    /// and "/" percent-encoded (UTF-8 bytes one by one), so that the URL names the file exactly,
    /// also when its name is not valid UTF-8. A relative path is made absolute first.
    /// `directory` makes the URL end with "/".
    static std::string fromPath(const std::filesystem::path& path, bool directory);
};

}  // namespace quorvel

#pragma once

// A folder of the fuzz target's own for the files it writes, made on first use and removed
// when the process ends.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvel::fuzz {

inline const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path path = [] {
        std::string folder =
            (std::filesystem::temp_directory_path() / "quorvel-fuzz-XXXXXX").string();
        if (!::mkdtemp(folder.data())) std::abort();
        static std::string made = folder;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        return std::filesystem::path(folder);
    }();
    return path;
}

}  // namespace quorvel::fuzz

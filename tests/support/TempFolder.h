#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

/// A new folder under the system's temporary folder, removed with everything in it when the
/// value goes, also where a test took away the owner's permissions. Aborts the test program when
/// no folder can be made. Tests write only into such folders.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }
    /// Names of the entries of the folder itself, sorted.
    std::vector<std::string> entries() const;

  private:
    std::filesystem::path path_;
};

}  // namespace quorvel::testing

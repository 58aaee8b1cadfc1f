#pragma once

#include <stdexcept>
#include <string>

namespace quorvel {

/// A failure of the file system or of the property-list decoder while a project is saved or
/// opened, carrying that layer's own description (`what()`), which is shown to the user as it
/// stands. Thrown by value by MosaicProject::save and MosaicProject::load.
class ProjectIOError : public std::runtime_error {
  public:
    /// Where the failure came from.
    enum class Kind {
        fileSystem,  ///< the size query, reading, writing or renaming failed
        format,      ///< not a property list, a key missing, a value of the wrong type, a bad URL
    };

    ProjectIOError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}

    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

}  // namespace quorvel

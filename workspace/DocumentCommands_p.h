#pragma once

// Private: the workspace model's commands that go through file panels and files.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include "engine/Image.h"
#include "project/MosaicProject.h"
#include "workspace/MosaicFileChooser.h"

namespace quorvel::detail {

/// The commands of a workspace that ask the user through the file panels and read or write
/// files: the inputs' panels, saving and opening project documents, exporting the print and
/// revealing a file. Each shows its panel modally, does its file work on the calling thread
/// under the wait cursor and gives back what the model takes over; a failure comes back as its
/// status line (failureMessage). Holds nothing of the mosaic itself.
///
/// Without a chooser every panel acts as if the user cancelled. GUI thread only.
class DocumentCommands {
  public:
    using Path = std::filesystem::path;

    /// A file written by a command: where, or none when it failed; and the status line.
    struct Written {
        std::optional<Path> location;
        QString message;
    };

    /// A project file read by openProject(): the project, or none and the failure's status
    /// line.
    struct Opened {
        std::optional<MosaicProject::Loaded> loaded;
        QString failure;
    };

    explicit DocumentCommands(std::shared_ptr<MosaicFileChooser> chooser);

    /// Replaces the panel provider (may be null).
    void setChooser(std::shared_ptr<MosaicFileChooser> chooser) { chooser_ = std::move(chooser); }

    /// The image panel (photo formats only); none when cancelled.
    std::optional<Path> chooseImage() const;
    /// The folder panel; none when cancelled.
    std::optional<Path> chooseFolder() const;
    /// The panel for a project to open, from `chooser` (may be null); none when cancelled.
    static std::optional<Path> chooseProject(MosaicFileChooser* chooser);
    std::optional<Path> chooseProject() const { return chooseProject(chooser_.get()); }

    /// Asks for a location to save a project at and writes the project that `assemble` makes
    /// there. The panel suggests `current`'s name (as ".qvrz") in its folder, or
    /// "My Mosaic.qvrz". None when the user cancelled or declined to replace a file.
    std::optional<Written> saveProject(const std::optional<Path>& current,
                                       const std::function<MosaicProject()>& assemble) const;

    /// Reads the project file at `url`.
    static Opened openProject(const Path& url);
    /// "Opened NAME. Ready to inspect, replay, or export."
    static QString openedMessage(const Path& url);

    /// Asks for a location and exports `print` there as PDF (true) or PNG (false) at the print
    /// resolution. None when the user cancelled or declined to replace a file.
    std::optional<Written> exportPrint(const Image& print, bool asPDF) const;

    /// Shows `path` selected in a file-manager window.
    void reveal(const Path& path) const;

  private:
    /// The location the user chose, ending in `filter`'s extension: added when missing, after
    /// asking before replacing an existing file of that name. None when the user declines.
    std::optional<Path> withExtension(const Path& chosen,
                                      const MosaicFileChooser::Filter& filter) const;

    std::shared_ptr<MosaicFileChooser> chooser_;
};

}  // namespace quorvel::detail

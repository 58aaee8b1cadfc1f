#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QSettings>
#include <QString>
#include <QWidget>

#include "workspace/MosaicFileChooser.h"

class QFileDialog;

namespace quorvel {

/// The workspace model's file panels as QFileDialog panels (native ones through the desktop
/// portal where the platform theme offers them), window-modal on the window given at
/// construction; the replace question as a standard QMessageBox; the reveal through the
/// desktop's file manager. GUI thread only.
///
/// Each panel is titled by what it is for and offers its files by their MIME types, the image
/// panel with one entry for every photo format first. It starts in the folder last used for
/// its kind of file (main image, tile folder, project, export), kept in `settings`; the first
/// time in the user's Pictures folder.
class DialogFileChooser : public MosaicFileChooser {
  public:
    /// Says why a reveal failed, for the window's status line.
    using Report = std::function<void(const QString& message)>;

    /// Panels are attached to `parent` (not owned; may be null or go away, and the panels are
    /// then application-modal windows of their own). `report` hears when no file manager could
    /// show a revealed file. The last folders are kept in `settings` (shared); without settings
    /// they are kept for the life of the process only.
    explicit DialogFileChooser(QWidget* parent, Report report = {},
                               std::shared_ptr<QSettings> settings = {});

    std::optional<std::filesystem::path> chooseImage(const Filter& filter) override;
    std::optional<std::filesystem::path> chooseFolder() override;
    std::optional<std::filesystem::path> chooseProjectToOpen(const Filter& filter) override;
    std::optional<std::filesystem::path> chooseSaveLocation(
        Purpose purpose, const QString& suggestedName,
        const std::optional<std::filesystem::path>& directory, const Filter& filter) override;
    bool confirmReplace(const std::filesystem::path& path) override;
    void reveal(const std::filesystem::path& path) override;

    /// The folder a panel for `purpose` starts in: the one last used for its kind, while it is
    /// a folder, else the user's Pictures folder, else the home folder.
    std::filesystem::path startFolder(Purpose purpose) const;

  private:
    /// The folder last used for `purpose`'s kind, while it is a folder.
    std::optional<std::filesystem::path> lastFolder(Purpose purpose) const;
    /// Shows `dialog` modal to the parent's window and gives its one selected location, or none
    /// when the user cancelled. A location chosen becomes the last one of `purpose`'s kind.
    std::optional<std::filesystem::path> run(QFileDialog& dialog, Purpose purpose);
    /// An open panel for `purpose` for one existing file that `filter` accepts.
    std::optional<std::filesystem::path> chooseExistingFile(Purpose purpose, const Filter& filter);

    QPointer<QWidget> parent_;
    Report report_;
    std::shared_ptr<QSettings> settings_;
};

}  // namespace quorvel

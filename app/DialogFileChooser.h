#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "workspace/MosaicFileChooser.h"

class QFileDialog;

namespace quorvel {

/// The workspace model's file panels as QFileDialog panels (native ones through the desktop
/// portal where the platform theme offers them), window-modal on the window given at
/// construction; the replace question as a standard QMessageBox; the reveal through the
/// desktop's file manager. GUI thread only.
class DialogFileChooser : public MosaicFileChooser {
  public:
    /// Says why a reveal failed, for the window's status line.
    using Report = std::function<void(const QString& message)>;

    /// Panels are attached to `parent` (not owned; may be null or go away, and the panels are
    /// then application-modal windows of their own). `report` hears when no file manager could
    /// show a revealed file.
    explicit DialogFileChooser(QWidget* parent, Report report = {});

    std::optional<std::filesystem::path> chooseImage(const Filter& filter) override;
    std::optional<std::filesystem::path> chooseFolder() override;
    std::optional<std::filesystem::path> chooseProjectToOpen(const Filter& filter) override;
    std::optional<std::filesystem::path> chooseSaveLocation(
        const QString& suggestedName, const std::optional<std::filesystem::path>& directory,
        const Filter& filter) override;
    bool confirmReplace(const std::filesystem::path& path) override;
    void reveal(const std::filesystem::path& path) override;

  private:
    /// Shows `dialog` modal to the parent's window and gives its one selected location, or none
    /// when the user cancelled.
    std::optional<std::filesystem::path> run(QFileDialog& dialog);
    /// An open panel titled `title` for one existing file that `filter` accepts.
    std::optional<std::filesystem::path> chooseExistingFile(const QString& title,
                                                            const Filter& filter);

    QPointer<QWidget> parent_;
    Report report_;
};

}  // namespace quorvel

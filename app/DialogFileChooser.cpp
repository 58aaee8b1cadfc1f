#include "app/DialogFileChooser.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "app/Paths_p.h"
#include "desktop/FileManager.h"

namespace quorvel {

DialogFileChooser::DialogFileChooser(QWidget* parent, Report report)
    : parent_(parent), report_(std::move(report)) {}

std::optional<std::filesystem::path> DialogFileChooser::run(QFileDialog& dialog) {
    dialog.setWindowModality(parent_ ? Qt::WindowModal : Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
    return stdPath(chosen.first());
}

std::optional<std::filesystem::path> DialogFileChooser::chooseExistingFile(const QString& title,
                                                                           const Filter& filter) {
    QFileDialog dialog(parent_, title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(filter.nameFilter());
    return run(dialog);
}

std::optional<std::filesystem::path> DialogFileChooser::chooseImage(const Filter& filter) {
    return chooseExistingFile(QObject::tr("Choose Main Image"), filter);
}

std::optional<std::filesystem::path> DialogFileChooser::chooseFolder() {
    QFileDialog dialog(parent_, QObject::tr("Choose Tile Photos"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    return run(dialog);
}

std::optional<std::filesystem::path> DialogFileChooser::chooseProjectToOpen(const Filter& filter) {
    return chooseExistingFile(QObject::tr("Open Project"), filter);
}

std::optional<std::filesystem::path> DialogFileChooser::chooseSaveLocation(
    const QString& suggestedName, const std::optional<std::filesystem::path>& directory,
    const Filter& filter) {
    QFileDialog dialog(parent_, QObject::tr("Save"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Only the first type is offered, so that what is written is always the type it is named.
    Filter offered = filter;
    if (offered.extensions.size() > 1) offered.extensions = {filter.extensions.first()};
    dialog.setNameFilter(offered.nameFilter());
    // The panel adds the extension to a bare name itself, so that it asks about replacing the
    // file that is really written.
    if (!offered.extensions.isEmpty()) dialog.setDefaultSuffix(offered.extensions.first());
    if (directory) dialog.setDirectory(qtPath(*directory));
    dialog.selectFile(suggestedName);
    return run(dialog);
}

bool DialogFileChooser::confirmReplace(const std::filesystem::path& path) {
    QMessageBox box(parent_);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QObject::tr("Replace File"));
    box.setText(QObject::tr("“%1” already exists. Do you want to replace it?")
                    .arg(qtPath(path.filename())));
    box.setInformativeText(QObject::tr("A file with the same name already exists in “%1”. "
                                       "Replacing it will overwrite its contents.")
                               .arg(qtPath(path.parent_path().filename())));
    QPushButton* replace = box.addButton(QObject::tr("Replace"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.setWindowModality(parent_ ? Qt::WindowModal : Qt::ApplicationModal);
    box.exec();
    return box.clickedButton() == replace;
}

void DialogFileChooser::reveal(const std::filesystem::path& path) {
    const QString text = qtPath(path);
    FileManager::reveal(text, [report = report_, text] {
        if (report) report(FileManager::unavailableMessage(text));
    });
}

}  // namespace quorvel

#include "app/DialogFileChooser.h"

#include <map>
#include <system_error>

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QMimeType>
#include <QPushButton>
#include <QStandardPaths>
#include <QVariant>

#include "app/Paths_p.h"
#include "desktop/FileManager.h"

namespace quorvel {

namespace {

using Purpose = MosaicFileChooser::Purpose;

/// The settings key of the folder last used for `purpose`'s kind of file: opening and saving
/// projects share one, as the two exports do.
QString folderKey(Purpose purpose) {
    switch (purpose) {
        case Purpose::mainImage:
            return QStringLiteral("panels/mainImage");
        case Purpose::tileFolder:
            return QStringLiteral("panels/tileFolder");
        case Purpose::openProject:
        case Purpose::saveProject:
            return QStringLiteral("panels/project");
        case Purpose::exportPNG:
        case Purpose::exportPDF:
            return QStringLiteral("panels/export");
    }
    return QString();
}

/// Where a chooser without settings keeps its last folders: for the life of the process.
std::map<QString, QByteArray>& processFolders() {
    static std::map<QString, QByteArray> folders;
    return folders;
}

bool isFolder(const std::filesystem::path& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

/// Offers `filter`'s files by their MIME types where the desktop's database knows them; a
/// filter of several types gets an entry for all of them first, chosen at the start. Without
/// known types, the extensions' own name filter.
void offer(QFileDialog& dialog, const MosaicFileChooser::Filter& filter) {
    const QMimeDatabase database;
    QStringList known;
    QStringList patterns;
    for (const QString& name : filter.mimeTypes) {
        const QMimeType type = database.mimeTypeForName(name);
        if (!type.isValid()) continue;
        known << name;
        for (const QString& glob : type.globPatterns())
            if (!patterns.contains(glob.toLower())) patterns << glob.toLower();
    }
    if (known.isEmpty()) {
        dialog.setNameFilter(filter.nameFilter());
        return;
    }
    dialog.setMimeTypeFilters(known);
    if (known.size() == 1) return;
    // Extensions the types do not cover still belong to the whole.
    for (const QString& extension : filter.extensions) {
        const QString glob = QStringLiteral("*.") + extension.toLower();
        if (!patterns.contains(glob)) patterns << glob;
    }
    const QString all =
        filter.title + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    QStringList entries = dialog.nameFilters();
    entries.prepend(all);
    dialog.setNameFilters(entries);
    dialog.selectNameFilter(all);
}

}  // namespace

DialogFileChooser::DialogFileChooser(QWidget* parent, Report report,
                                     std::shared_ptr<QSettings> settings)
    : parent_(parent), report_(std::move(report)), settings_(std::move(settings)) {}

std::optional<std::filesystem::path> DialogFileChooser::lastFolder(Purpose purpose) const {
    const QString key = folderKey(purpose);
    QByteArray stored;
    if (settings_) {
        stored = settings_->value(key).toByteArray();
    } else if (const auto found = processFolders().find(key); found != processFolders().end()) {
        stored = found->second;
    }
    // Stored as the path's bytes, so that a name that is not UTF-8 survives.
    std::filesystem::path last(stored.toStdString());
    if (!isFolder(last)) return std::nullopt;
    return last;
}

std::filesystem::path DialogFileChooser::startFolder(Purpose purpose) const {
    if (const std::optional<std::filesystem::path> last = lastFolder(purpose)) return *last;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && isFolder(stdPath(pictures))) return stdPath(pictures);
    return stdPath(QDir::homePath());
}

std::optional<std::filesystem::path> DialogFileChooser::run(QFileDialog& dialog, Purpose purpose) {
    dialog.setWindowModality(parent_ ? Qt::WindowModal : Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
    const std::filesystem::path location = stdPath(chosen.first());
    // A tile folder's panel starts next time beside the folder, with it selected; the others in
    // the folder of the file.
    const std::filesystem::path folder =
        purpose == Purpose::tileFolder ? location : location.parent_path();
    const QByteArray bytes = QByteArray::fromStdString(folder.string());
    if (settings_) {
        settings_->setValue(folderKey(purpose), bytes);
    } else {
        processFolders()[folderKey(purpose)] = bytes;
    }
    return location;
}

std::optional<std::filesystem::path> DialogFileChooser::chooseExistingFile(Purpose purpose,
                                                                           const Filter& filter) {
    QFileDialog dialog(parent_, MosaicFileChooser::title(purpose));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    offer(dialog, filter);
    dialog.setDirectory(qtPath(startFolder(purpose)));
    return run(dialog, purpose);
}

std::optional<std::filesystem::path> DialogFileChooser::chooseImage(const Filter& filter) {
    return chooseExistingFile(Purpose::mainImage, filter);
}

std::optional<std::filesystem::path> DialogFileChooser::chooseFolder() {
    QFileDialog dialog(parent_, MosaicFileChooser::title(Purpose::tileFolder));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    const std::optional<std::filesystem::path> last = lastFolder(Purpose::tileFolder);
    if (last && last->has_filename() && isFolder(last->parent_path())) {
        dialog.setDirectory(qtPath(last->parent_path()));
        dialog.selectFile(qtPath(last->filename()));
    } else {
        dialog.setDirectory(qtPath(startFolder(Purpose::tileFolder)));
    }
    return run(dialog, Purpose::tileFolder);
}

std::optional<std::filesystem::path> DialogFileChooser::chooseProjectToOpen(const Filter& filter) {
    return chooseExistingFile(Purpose::openProject, filter);
}

std::optional<std::filesystem::path> DialogFileChooser::chooseSaveLocation(
    Purpose purpose, const QString& suggestedName,
    const std::optional<std::filesystem::path>& directory, const Filter& filter) {
    QFileDialog dialog(parent_, MosaicFileChooser::title(purpose));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Only the first type is offered, so that what is written is always the type it is named.
    Filter offered = filter;
    if (offered.extensions.size() > 1) offered.extensions = {filter.extensions.first()};
    if (offered.mimeTypes.size() > 1) offered.mimeTypes = {filter.mimeTypes.first()};
    offer(dialog, offered);
    // The panel adds the extension to a bare name itself, so that it asks about replacing the
    // file that is really written.
    if (!offered.extensions.isEmpty()) dialog.setDefaultSuffix(offered.extensions.first());
    dialog.setDirectory(
        qtPath(directory && isFolder(*directory) ? *directory : startFolder(purpose)));
    dialog.selectFile(suggestedName);
    return run(dialog, purpose);
}

// True only for a click on Replace: Cancel is both the default and the escape button, so Escape,
// closing the box and Enter on the default button all answer no.
bool DialogFileChooser::confirmReplace(const std::filesystem::path& path) {
    QMessageBox box(parent_);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QObject::tr("Replace File"));
    box.setText(QObject::tr("“%1” already exists. Do you want to replace it?")
                    .arg(qtPath(path.filename())));
    // Only the last folder name is shown: for a file cat.png in a folder Art the two texts name
    // “cat.png” and “Art”.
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

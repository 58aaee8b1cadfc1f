#include "workspace/DocumentCommands_p.h"

#include <exception>
#include <system_error>

#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>

#include "engine/MosaicExport.h"
#include "engine/MosaicSettings.h"
#include "workspace/FailureMessage_p.h"
#include "workspace/Picture.h"

namespace quorvel::detail {

namespace {

/// The wait cursor over every window of a GUI application while a synchronous command writes
/// or reads a document on the GUI thread (seconds for a large print); nothing without one.
class BusyCursor {
  public:
    BusyCursor() : shown_(qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (shown_) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~BusyCursor() {
        if (shown_) QGuiApplication::restoreOverrideCursor();
    }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

  private:
    bool shown_;
};

QString fileName(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.filename().string()));
}

}  // namespace

DocumentCommands::DocumentCommands(std::shared_ptr<MosaicFileChooser> chooser)
    : chooser_(std::move(chooser)) {}

std::optional<DocumentCommands::Path> DocumentCommands::chooseImage() const {
    if (!chooser_) return std::nullopt;
    return chooser_->chooseImage(MosaicFileChooser::imageFilter());
}

std::optional<DocumentCommands::Path> DocumentCommands::chooseFolder() const {
    if (!chooser_) return std::nullopt;
    return chooser_->chooseFolder();
}

std::optional<DocumentCommands::Path> DocumentCommands::chooseProject(MosaicFileChooser* chooser) {
    if (!chooser) return std::nullopt;
    return chooser->chooseProjectToOpen(MosaicFileChooser::projectOpenFilter());
}

std::optional<DocumentCommands::Written> DocumentCommands::saveProject(
    const std::optional<Path>& current, const std::function<MosaicProject()>& assemble) const {
    if (!chooser_) return std::nullopt;
    const MosaicFileChooser::Filter& filter = MosaicFileChooser::projectSaveFilter();
    // A project opened as "Old.mos" is saved as "Old.qvrz".
    QString suggested = QStringLiteral("My Mosaic.qvrz");
    if (current) {
        const Path name = current->filename();
        suggested =
            fileName(MosaicFileChooser::projectOpenFilter().accepts(name) ? name.stem() : name) +
            QStringLiteral(".qvrz");
    }
    std::optional<Path> directory;
    if (current) directory = current->parent_path();
    const std::optional<Path> chosen = chooser_->chooseSaveLocation(
        MosaicFileChooser::Purpose::saveProject, suggested, directory, filter);
    if (!chosen) return std::nullopt;
    const std::optional<Path> url = withExtension(*chosen, filter);
    if (!url) return std::nullopt;
    try {
        const BusyCursor busy;
        assemble().save(*url);
    } catch (...) {
        return Written{std::nullopt,
                       failureMessage(std::current_exception(), FailureSource::project)};
    }
    return Written{*url, QStringLiteral("Project saved: ") + fileName(*url)};
}

DocumentCommands::Opened DocumentCommands::openProject(const Path& url) {
    try {
        const BusyCursor busy;
        MosaicProject::Loaded loaded = MosaicProject::load(url);
        Picture::requireRoomToShow(loaded.mosaic);
        return Opened{std::move(loaded), QString()};
    } catch (...) {
        return Opened{std::nullopt,
                      failureMessage(std::current_exception(), FailureSource::project)};
    }
}

QString DocumentCommands::openedMessage(const Path& url) {
    return QStringLiteral("Opened ") + fileName(url) +
           QStringLiteral(". Ready to inspect, replay, or export.");
}

std::optional<DocumentCommands::Written> DocumentCommands::exportPrint(const Image& print,
                                                                       bool asPDF) const {
    if (!chooser_) return std::nullopt;
    const MosaicFileChooser::Filter& filter =
        asPDF ? MosaicFileChooser::pdfFilter() : MosaicFileChooser::pngFilter();
    const std::optional<Path> chosen = chooser_->chooseSaveLocation(
        asPDF ? MosaicFileChooser::Purpose::exportPDF : MosaicFileChooser::Purpose::exportPNG,
        asPDF ? QStringLiteral("Quorvel.pdf") : QStringLiteral("Quorvel.png"), std::nullopt,
        filter);
    if (!chosen) return std::nullopt;
    const std::optional<Path> url = withExtension(*chosen, filter);
    if (!url) return std::nullopt;
    try {
        const BusyCursor busy;
        if (asPDF) {
            MosaicExport::savePDF(print, *url, MosaicSettings::printDPI);
        } else {
            MosaicExport::savePNG(print, *url, MosaicSettings::printDPI);
        }
    } catch (...) {
        return Written{std::nullopt,
                       failureMessage(std::current_exception(), FailureSource::exportFile)};
    }
    return Written{*url, QStringLiteral("Saved ") + fileName(*url) + QStringLiteral(" • ") +
                             QString::number(MosaicSettings::printDPI) + QStringLiteral(" DPI")};
}

void DocumentCommands::reveal(const Path& path) const {
    if (chooser_) chooser_->reveal(path);
}

std::optional<DocumentCommands::Path> DocumentCommands::withExtension(
    const Path& chosen, const MosaicFileChooser::Filter& filter) const {
    if (filter.accepts(chosen)) return chosen;
    // The chooser confirmed replacing `chosen`, not the file with the extension added.
    Path url = chosen;
    url += "." + filter.extensions.front().toStdString();
    std::error_code ec;
    if (std::filesystem::symlink_status(url, ec).type() != std::filesystem::file_type::not_found &&
        !ec && !chooser_->confirmReplace(url)) {
        return std::nullopt;
    }
    return url;
}

}  // namespace quorvel::detail

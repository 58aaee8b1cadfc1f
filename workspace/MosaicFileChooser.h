#pragma once

#include <filesystem>
#include <optional>

#include <QString>
#include <QStringList>

namespace quorvel {

/// The file panels and the file-manager reveal that the workspace model asks for. The
/// application implements it with QFileDialog and D-Bus; tests use a scripted fake. Every call
/// is made on the GUI thread, is modal (returns once the panel closes) and yields one location
/// or nothing when the user cancels.
class MosaicFileChooser {
  public:
    /// What a panel is for; its title and the folder it starts in follow from it.
    enum class Purpose { mainImage, tileFolder, openProject, saveProject, exportPNG, exportPDF };
    /// "Choose Main Image", "Choose Tile Folder", "Open Project", "Save Project", "Export PNG",
    /// "Export PDF".
    static QString title(Purpose purpose);

    /// Which files a panel offers: a title, file name extensions without the dot in lower case,
    /// and the MIME types of those files, which a panel offers instead where the desktop knows
    /// them. A plain value.
    struct Filter {
        QString title;
        QStringList extensions;
        QStringList mimeTypes;

        /// The QFileDialog name filter, e.g. "PNG Image (*.png)", each extension once: the
        /// panels match names without regard to case.
        QString nameFilter() const;
        /// True when `path`'s extension is one of `extensions`, ignoring case.
        bool accepts(const std::filesystem::path& path) const;

        friend bool operator==(const Filter&, const Filter&) = default;
    };

    /// The photo formats the main image panel offers: those of PhotoFormats, in its order,
    /// with the MIME types the desktop's database gives their extensions.
    static const Filter& imageFilter();
    /// Project documents when opening: MosaicProject::openExtensions (qvrz, mos, quorvel).
    static const Filter& projectOpenFilter();
    /// Project documents when saving: MosaicProject::fileExtension only, so a saved project
    /// always ends in ".qvrz".
    static const Filter& projectSaveFilter();
    /// PNG export.
    static const Filter& pngFilter();
    /// PDF export.
    static const Filter& pdfFilter();

    virtual ~MosaicFileChooser() = default;

    /// An open panel for one existing file of `filter`'s types (the main image).
    virtual std::optional<std::filesystem::path> chooseImage(const Filter& filter) = 0;

    /// An open panel for one existing folder, no files (the tile folder).
    virtual std::optional<std::filesystem::path> chooseFolder() = 0;

    /// An open panel for one existing project file of `filter`'s types.
    virtual std::optional<std::filesystem::path> chooseProjectToOpen(const Filter& filter) = 0;

    /// A save panel for `purpose` (saveProject, exportPNG or exportPDF) that suggests
    /// `suggestedName`, starts in `directory` when given (otherwise where the chooser starts
    /// panels of that purpose) and offers only `filter`'s first extension. The user has
    /// confirmed replacing the file at the location it yields, if one exists. The model adds
    /// the extension when the location lacks it.
    virtual std::optional<std::filesystem::path> chooseSaveLocation(
        Purpose purpose, const QString& suggestedName,
        const std::optional<std::filesystem::path>& directory, const Filter& filter) = 0;

    /// Asks whether to replace the existing `path`, which the user has not been asked about:
    /// the model added the extension to the name chosen in the save panel. True to replace.
    virtual bool confirmReplace(const std::filesystem::path& path) = 0;

    /// Shows `path` selected in a file-manager window. Gives no result; does not check that
    /// the file exists.
    virtual void reveal(const std::filesystem::path& path) = 0;
};

}  // namespace quorvel

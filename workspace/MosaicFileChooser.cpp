#include "workspace/MosaicFileChooser.h"

#include <array>
#include <string_view>

#include <QFile>
#include <QMimeDatabase>
#include <QMimeType>

#include "engine/PhotoFormats.h"
#include "project/MosaicProject.h"

namespace quorvel {

QString MosaicFileChooser::title(Purpose purpose) {
    switch (purpose) {
        case Purpose::mainImage:
            return QStringLiteral("Choose Main Image");
        case Purpose::tileFolder:
            return QStringLiteral("Choose Tile Folder");
        case Purpose::openProject:
            return QStringLiteral("Open Project");
        case Purpose::saveProject:
            return QStringLiteral("Save Project");
        case Purpose::exportPNG:
            return QStringLiteral("Export PNG");
        case Purpose::exportPDF:
            return QStringLiteral("Export PDF");
    }
    return QString();
}

QString MosaicFileChooser::Filter::nameFilter() const {
    QStringList patterns;
    for (const QString& extension : extensions) {
        const QString pattern = QStringLiteral("*.") + extension.toLower();
        if (!patterns.contains(pattern)) patterns << pattern;
    }
    return title + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

bool MosaicFileChooser::Filter::accepts(const std::filesystem::path& path) const {
    const std::string ext = path.extension().string();
    // The extension keeps its dot, so "a." gives "." and both "a" and ".png" give nothing; none of
    // them leaves a name to compare.
    if (ext.size() < 2) return false;
    const QString name = QFile::decodeName(QByteArray::fromStdString(ext.substr(1)));
    return extensions.contains(name, Qt::CaseInsensitive);
}

namespace {

template <class Names>
QStringList extensionList(const Names& names) {
    QStringList list;
    // A string_view need not end in a null character, so its length is passed along.
    for (std::string_view name : names) list << QString::fromLatin1(name.data(), name.size());
    return list;
}

/// The MIME types the desktop's database gives files with `extensions`, each once, in order;
/// an extension it does not know adds none.
QStringList mimeTypesOf(const QStringList& extensions) {
    const QMimeDatabase database;
    QStringList types;
    for (const QString& extension : extensions) {
        const QMimeType type = database.mimeTypeForFile(QStringLiteral("a.") + extension,
                                                        QMimeDatabase::MatchExtension);
        if (type.isValid() && !type.isDefault() && !types.contains(type.name()))
            types << type.name();
    }
    return types;
}

}  // namespace

const MosaicFileChooser::Filter& MosaicFileChooser::imageFilter() {
    static const Filter filter = [] {
        Filter f{QStringLiteral("Images"), extensionList(PhotoFormats::extensions), {}};
        f.mimeTypes = mimeTypesOf(f.extensions);
        return f;
    }();
    return filter;
}

const MosaicFileChooser::Filter& MosaicFileChooser::projectOpenFilter() {
    static const Filter filter{QStringLiteral("Quorvel Projects"),
                               extensionList(MosaicProject::openExtensions),
                               {QStringLiteral("application/x-quorvel-project")}};
    return filter;
}

const MosaicFileChooser::Filter& MosaicFileChooser::projectSaveFilter() {
    // No MIME type: the project type also matches the older extensions, and a saved project
    // always ends in ".qvrz".
    static const Filter filter{QStringLiteral("Quorvel Project"),
                               extensionList(std::array{MosaicProject::fileExtension}),
                               {}};
    return filter;
}

const MosaicFileChooser::Filter& MosaicFileChooser::pngFilter() {
    static const Filter filter{
        QStringLiteral("PNG Image"), {QStringLiteral("png")}, {QStringLiteral("image/png")}};
    return filter;
}

const MosaicFileChooser::Filter& MosaicFileChooser::pdfFilter() {
    static const Filter filter{QStringLiteral("PDF Document"),
                               {QStringLiteral("pdf")},
                               {QStringLiteral("application/pdf")}};
    return filter;
}

}  // namespace quorvel

/*
 * Builds the file type filters that the workspace's panels offer and matches paths against them.
 * Extensions are kept without a dot: nameFilter() turns them into patterns for a panel, accepts()
 * compares a path's extension with them. The shared filters are each built on first use and
 * returned by reference.
 */
#include "workspace/MosaicFileChooser.h"

#include <array>
#include <string_view>

#include <QFile>

#include "engine/PhotoFormats.h"
#include "project/MosaicProject.h"

namespace quorvel {

QString MosaicFileChooser::Filter::nameFilter() const {
    QStringList patterns;
    for (const QString& extension : extensions) {
        patterns << QStringLiteral("*.") + extension.toLower();
        patterns << QStringLiteral("*.") + extension.toUpper();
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

}  // namespace

const MosaicFileChooser::Filter& MosaicFileChooser::imageFilter() {
    static const Filter filter{QStringLiteral("Images"), extensionList(PhotoFormats::extensions)};
    return filter;
}

const MosaicFileChooser::Filter& MosaicFileChooser::projectOpenFilter() {
    static const Filter filter{QStringLiteral("Quorvel Projects"),
                               extensionList(MosaicProject::openExtensions)};
    return filter;
}

const MosaicFileChooser::Filter& MosaicFileChooser::projectSaveFilter() {
    // The one-element array lets the single extension go through the same template as the lists.
    static const Filter filter{QStringLiteral("Quorvel Project"),
                               extensionList(std::array{MosaicProject::fileExtension})};
    return filter;
}

const MosaicFileChooser::Filter& MosaicFileChooser::pngFilter() {
    static const Filter filter{QStringLiteral("PNG Image"), {QStringLiteral("png")}};
    return filter;
}

const MosaicFileChooser::Filter& MosaicFileChooser::pdfFilter() {
    static const Filter filter{QStringLiteral("PDF Document"), {QStringLiteral("pdf")}};
    return filter;
}

}  // namespace quorvel

#include "workspace/MosaicFileChooser.h"

#include <QFile>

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
    if (ext.size() < 2) return false;
    const QString name = QFile::decodeName(QByteArray::fromStdString(ext.substr(1)));
    return extensions.contains(name, Qt::CaseInsensitive);
}

const MosaicFileChooser::Filter& MosaicFileChooser::imageFilter() {
    static const Filter filter{
        QStringLiteral("Images"),
        {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
         QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("tif"),
         QStringLiteral("tiff"), QStringLiteral("gif"), QStringLiteral("bmp"),
         QStringLiteral("webp"), QStringLiteral("avif"), QStringLiteral("dng"),
         QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("nef"), QStringLiteral("arw"),
         QStringLiteral("raf"), QStringLiteral("orf"), QStringLiteral("rw2")}};
    return filter;
}

const MosaicFileChooser::Filter& MosaicFileChooser::projectOpenFilter() {
    static const Filter filter{
        QStringLiteral("Quorvel Projects"),
        {QStringLiteral("qvrz"), QStringLiteral("mos"), QStringLiteral("quorvel")}};
    return filter;
}

const MosaicFileChooser::Filter& MosaicFileChooser::projectSaveFilter() {
    static const Filter filter{QStringLiteral("Quorvel Project"), {QStringLiteral("qvrz")}};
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

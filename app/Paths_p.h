#pragma once

// The conversions between file system paths and the texts Qt shows and takes, and the one
// spelling the application keeps a location in.

#include <filesystem>
#include <system_error>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace quorvel {

/// `path` as Qt text, decoded the way the file system's names are.
inline QString qtPath(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

/// A path from Qt text, encoded the way the file system's names are.
inline std::filesystem::path stdPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

/// `path` absolute, with "." and ".." resolved (links are left as they are); `path` itself
/// resolved lexically where no absolute form can be had.
inline std::filesystem::path absolutePath(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

}  // namespace quorvel

#pragma once

#include <filesystem>

#include <QString>

namespace quorvel::testing {

/// `path` as a QString, its bytes read as UTF-8.
inline QString qtPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

}  // namespace quorvel::testing

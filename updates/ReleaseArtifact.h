#pragma once

#include <QJsonObject>
#include <QString>

namespace quorvel {

/// One downloadable file of a release, as the signed catalog names it. Plain value.
struct ReleaseArtifact {
    /// Absolute location of the file; only trusted locations are ever requested.
    QString url;
    /// SHA-256 of the file as 64 lowercase hexadecimal digits.
    QString sha256;
    /// Exact file size in bytes.
    qint64 size = 0;

    /// The artifact as JSON with the catalog's keys.
    QJsonObject toJson() const;

    friend bool operator==(const ReleaseArtifact&, const ReleaseArtifact&) = default;
};

}  // namespace quorvel

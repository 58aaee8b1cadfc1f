#pragma once

#include <optional>

#include <QJsonObject>
#include <QMap>
#include <QString>

#include "updates/ReleaseArtifact.h"

namespace quorvel {

/// One published release of the signed catalog. Plain value; optional fields compare
/// absent-equals-absent.
struct AppRelease {
    /// Platform tag, e.g. "linux-x86_64".
    QString platform;
    /// Display version, dotted digits.
    QString version;
    /// Build number, compared with the running program's build.
    qint64 build = 0;
    /// Lowest kernel version it runs on, dotted digits; absent means "3.2".
    std::optional<QString> minimumOS;
    /// Release notes appended to the availability message.
    std::optional<QString> notes;
    /// The release's page in an app store.
    std::optional<QString> storeURL;
    /// Downloadable files by kind; "zip" is the one this program downloads.
    std::optional<QMap<QString, ReleaseArtifact>> artifacts;

    /// The release as JSON with the catalog's keys (absent fields are left out).
    QJsonObject toJson() const;

    friend bool operator==(const AppRelease&, const AppRelease&) = default;
};

}  // namespace quorvel

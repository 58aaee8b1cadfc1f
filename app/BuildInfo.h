#pragma once

#include <QString>

namespace quorvel {

/// What this program was built as: the version and build number shown to the user and the
/// maker's web addresses, all fixed at build time. Plain value; an empty field was not set.
struct BuildInfo {
    /// The short version, e.g. "1.2.0".
    QString version;
    /// The build number as text.
    QString build;
    /// The maker's website.
    QString website;
    /// The product's downloads page.
    QString downloads;

    /// The values of this build (any thread).
    static BuildInfo current();

    friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};

}  // namespace quorvel

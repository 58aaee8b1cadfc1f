#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "updates/AppRelease.h"
#include "updates/ReleaseConfiguration.h"

namespace quorvel {

/// The signed release catalog of one channel. Plain value.
struct ReleaseCatalog {
    /// Format version; only 1 is accepted.
    qint64 schema = 0;
    /// Channel name; must equal the configured channel exactly.
    QString channel;
    /// Publication counter used against rollback.
    qint64 sequence = 0;
    /// Expiry instant as an internet date-time text.
    QString expires;
    /// The published releases in catalog order.
    QList<AppRelease> releases;

    /// Verifies a signed envelope exactly as received and returns its catalog. `highest` is the
    /// highest sequence accepted before on this computer (0 when none); expiry is judged against
    /// `now`. Throws `ReleaseError` on any failure. Pure function, any thread.
    static ReleaseCatalog verified(
        const QByteArray& data, qint64 highest,
        const QDateTime& now = QDateTime::currentDateTimeUtc(),
        const ReleaseConfiguration& configuration = ReleaseConfiguration::current());

    /// The catalog as JSON with its own keys.
    QJsonObject toJson() const;

    friend bool operator==(const ReleaseCatalog&, const ReleaseCatalog&) = default;
};

}  // namespace quorvel

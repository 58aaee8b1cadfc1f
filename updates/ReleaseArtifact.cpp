/*
 * Writes an artifact under the same three keys the catalog decoder reads.
 */
#include "updates/ReleaseArtifact.h"

namespace quorvel {

QJsonObject ReleaseArtifact::toJson() const {
    return {{QStringLiteral("url"), url},
            {QStringLiteral("sha256"), sha256},
            {QStringLiteral("size"), size}};
}

}  // namespace quorvel

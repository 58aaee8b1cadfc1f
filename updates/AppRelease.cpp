/*
 * Builds one JSON object from a release, with platform, version and build set unconditionally and
 * each optional field tested on its own before it is inserted.
 */
#include "updates/AppRelease.h"

namespace quorvel {

QJsonObject AppRelease::toJson() const {
    QJsonObject object{{QStringLiteral("platform"), platform},
                       {QStringLiteral("version"), version},
                       {QStringLiteral("build"), build}};
    if (minimumOS) object.insert(QStringLiteral("minimum_os"), *minimumOS);
    if (notes) object.insert(QStringLiteral("notes"), *notes);
    if (storeURL) object.insert(QStringLiteral("store_url"), *storeURL);
    // A map that is present but empty still yields an empty "artifacts" object.
    if (artifacts) {
        QJsonObject map;
        for (auto it = artifacts->cbegin(); it != artifacts->cend(); ++it)
            map.insert(it.key(), it.value().toJson());
        object.insert(QStringLiteral("artifacts"), map);
    }
    return object;
}

}  // namespace quorvel

#include "app/HandOverRequest_p.h"

#include <chrono>

#include <QUrl>

namespace quorvel::handover {
namespace {

// An absolute local path from a file URI, or nothing: another scheme, a host other than this
// computer, a relative or empty path, or a NUL character.
std::optional<QString> localPath(const QString& uri) {
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"file") return std::nullopt;
    if (!url.host().isEmpty() && url.host() != u"localhost") return std::nullopt;
    if (url.hasQuery() || url.hasFragment()) return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(u'/') || path.contains(QChar(0))) return std::nullopt;
    return path;
}

QByteArray identity(const QVariantMap& data, const char* key) {
    const QVariant value = data.value(QLatin1String(key));
    if (value.typeId() != QMetaType::QString) return {};
    const QByteArray text = value.toString().toLatin1();
    return WindowActivation::wellFormed(text) && QString::fromLatin1(text) == value.toString()
               ? text
               : QByteArray();
}

}  // namespace

std::optional<Request> read(const QStringList& uris, const QVariantMap& platformData) {
    if (uris.size() > maxUris) return std::nullopt;
    Request request;
    for (const QString& uri : uris) {
        if (uri.toUtf8().size() > maxUriBytes) return std::nullopt;
        if (const std::optional<QString> path = localPath(uri))
            request.paths.append(*path);
        else
            request.refused.append(uri);
    }
    request.activation.startupId = identity(platformData, startupIdKey);
    request.activation.token = identity(platformData, tokenKey);
    const QVariant deadline = platformData.value(QLatin1String(deadlineKey));
    if (deadline.typeId() == QMetaType::LongLong) request.deadline = deadline.toLongLong();
    return request;
}

QStringList uris(const QStringList& paths) {
    QStringList result;
    for (const QString& path : paths)
        result.append(QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()));
    return result;
}

QVariantMap platformData(const WindowActivation& activation, qint64 deadline) {
    QVariantMap data;
    if (!activation.startupId.isEmpty())
        data.insert(QLatin1String(startupIdKey), QString::fromLatin1(activation.startupId));
    if (!activation.token.isEmpty())
        data.insert(QLatin1String(tokenKey), QString::fromLatin1(activation.token));
    data.insert(QLatin1String(deadlineKey), QVariant::fromValue<qlonglong>(deadline));
    return data;
}

qint64 monotonicNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace quorvel::handover

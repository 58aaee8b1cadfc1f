#include "app/HandOverRequest_p.h"

#include <algorithm>
#include <chrono>

#include <QDir>
#include <QUrl>

namespace quorvel::handover {
namespace {

// Whether `path` is text that a URI carries unchanged: no lone surrogates and no Unicode
// noncharacters, which the URI's escapes cannot spell.
bool text(const QString& path) {
    if (!path.isValidUtf16()) return false;
    const QList<uint> points = path.toUcs4();
    return std::none_of(points.begin(), points.end(),
                        [](uint c) { return QChar::isNonCharacter(char32_t(c)); });
}

// An absolute local path from a file URI, or nothing: another scheme, a host other than this
// computer, a relative or empty path, a NUL character, or no text.
std::optional<QString> localPath(const QString& uri) {
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"file") return std::nullopt;
    if (!url.host().isEmpty() && url.host() != u"localhost") return std::nullopt;
    if (url.hasQuery() || url.hasFragment()) return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(u'/') || path.contains(QChar(0)) || !text(path)) return std::nullopt;
    // "//a", "/x/../a" and "/../a" are "/a" on this computer.
    QString clean = QDir::cleanPath(path);
    while (clean.startsWith(u"/../")) clean.remove(0, 3);
    if (clean == u"/..") clean = QStringLiteral("/");
    return clean;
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
    // Clean, as a path starting with "//" would name another computer's share; every byte of
    // its UTF-8 escaped but the slashes, so that no character is replaced on the way.
    for (const QString& path : paths) {
        const QByteArray escaped =
            QUrl::toPercentEncoding(QDir::cleanPath(path), QByteArrayLiteral("/"));
        result.append(QStringLiteral("file://") + QString::fromLatin1(escaped));
    }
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

/*
 * Turns a list of file paths into one length-prefixed message and back. encode() builds the
 * payload first, since the header needs its size; decode() is given everything received so far and
 * checks the header, then the total length, then each path. Both apply the same limits and
 * acceptable(), and neither keeps state between calls.
 */
#include "app/HandOverMessage_p.h"

#include <QStringDecoder>
#include <QtEndian>

namespace quorvel::handover {
namespace {

void appendNumber(QByteArray& out, quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// Reads four bytes from `at` without a bounds check; callers make sure they are there.
quint32 number(QByteArrayView bytes, qsizetype at) {
    return qFromBigEndian<quint32>(bytes.data() + at);
}

bool acceptable(const QString& path) { return path.startsWith(u'/') && !path.contains(QChar(0)); }

}  // namespace

// “/a” and “/bc” give a payload of 4 + (4 + 2) + (4 + 3) = 17 bytes and a message of 26. An empty
// list still gives 13 bytes, so an empty result means refusal.
QByteArray encode(const QStringList& paths) {
    if (quint32(paths.size()) > maxPaths) return {};
    QByteArray payload;
    appendNumber(payload, quint32(paths.size()));
    for (const QString& path : paths) {
        const QByteArray utf8 = path.toUtf8();
        if (!acceptable(path) || utf8.size() > qsizetype(maxPathBytes)) return {};
        appendNumber(payload, quint32(utf8.size()));
        payload.append(utf8);
        if (payload.size() > qsizetype(maxPayload)) return {};
    }
    QByteArray message(magic, sizeof magic);
    message.append(version);
    appendNumber(message, quint32(payload.size()));
    return message + payload;
}

Decoded decode(QByteArrayView bytes) {
    const Decoded incomplete{Status::incomplete, {}};
    const Decoded invalid{Status::invalid, {}};
    // Judge every header byte as soon as it arrives, so that garbage ends the exchange at once.
    const qsizetype prefix = std::min<qsizetype>(bytes.size(), sizeof magic);
    if (bytes.first(prefix) != QByteArrayView(magic, prefix)) return invalid;
    if (bytes.size() > qsizetype(sizeof magic) && bytes[sizeof magic] != version) return invalid;
    if (bytes.size() < headerSize) return incomplete;
    const quint32 length = number(bytes, 5);
    // The path count alone takes 4 bytes.
    if (length < 4 || length > maxPayload) return invalid;
    if (bytes.size() > headerSize + qsizetype(length)) return invalid;
    if (bytes.size() < headerSize + qsizetype(length)) return incomplete;

    const QByteArrayView payload = bytes.sliced(headerSize);
    const quint32 count = number(payload, 0);
    if (count > maxPaths) return invalid;
    Decoded result{Status::complete, {}};
    result.paths.reserve(count);
    qsizetype at = 4;
    for (quint32 i = 0; i < count; ++i) {
        if (payload.size() - at < 4) return invalid;
        const quint32 size = number(payload, at);
        at += 4;
        // Comparing with what is left, instead of adding to `at`, keeps a huge size from
        // overflowing.
        if (size == 0 || size > maxPathBytes || qsizetype(size) > payload.size() - at)
            return invalid;
        // A byte order mark stays a character, so the path must still start with "/".
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                      QStringDecoder::Flag::ConvertInitialBom);
        const QString path = utf8(payload.sliced(at, size));
        if (utf8.hasError() || !acceptable(path)) return invalid;
        result.paths.append(path);
        at += size;
    }
    // Bytes left over after the last path make the message invalid.
    if (at != payload.size()) return invalid;
    return result;
}

}  // namespace quorvel::handover

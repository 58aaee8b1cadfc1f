/*
 * Turns the bytes of a signed envelope into a release catalog, or throws a ReleaseError. The
 * envelope is JSON holding two base64 texts, payload and signature; the signature is checked over
 * the decoded payload bytes, and only then is the payload itself parsed as JSON and held against
 * the rules on schema, channel, sequence, length and expiry. The helpers share no mutable state:
 * each decoding step throws or returns nothing on bad input, so a partly decoded catalog never
 * reaches the caller.
 */
#include "updates/ReleaseCatalog.h"
#include "updates/ReleaseCatalog_p.h"

#include <cmath>
#include <cstring>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVariant>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "updates/ReleaseError.h"

namespace quorvel {
namespace detail {

// EVP_PKEY_free accepts null, so an empty key needs no test.
void PKeyDeleter::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

namespace {

const QString tooLarge = QStringLiteral("Update catalog too large.");
const QString invalidSignature = QStringLiteral("Invalid update signature.");
const QString verificationFailed = QStringLiteral("Update signature verification failed.");
// One message stands for all the rules tested at the end of verified(), so it does not tell which
// one failed.
const QString policyFailed =
    QStringLiteral("Update catalog expired, outdated or unsupported. Check your device clock.");

// Measured from the current clock, not from a date of issue: a catalog that expires 40 days from
// now is refused even with a valid signature.
constexpr qint64 longestValidity = 2678400;  // 31 days in seconds
constexpr qsizetype mostReleases = 30;

// Never returns, so callers can use a value right after its test without an else branch.
[[noreturn]] void malformed(const QString& detail) {
    throw ReleaseError(ReleaseError::Kind::decoding,
                       QStringLiteral("Malformed update data: ") + detail + u'.');
}

// Gives the place of a key for messages: path "releases[2]" and key "build" become
// "releases[2].build", while a top-level key stands alone.
QString quoted(const QString& path, const QString& key) {
    return u'"' + (path.isEmpty() ? key : path + u'.' + key) + u'"';
}

QJsonObject parseObject(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        malformed(error.errorString() + QStringLiteral(" at offset ") +
                  QString::number(error.offset));
    if (!document.isObject()) malformed(QStringLiteral("expected a JSON object"));
    return document.object();
}

// Qt reports an absent key as undefined, which differs from a key written as null; both are
// refused here, with different messages.
QJsonValue required(const QJsonObject& object, const QString& key, const QString& path) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        malformed(QStringLiteral("key ") + quoted(path, key) + QStringLiteral(" is missing"));
    if (value.isNull())
        malformed(QStringLiteral("key ") + quoted(path, key) + QStringLiteral(" is null"));
    return value;
}

// Tested first because toString() would turn a number into an empty string without any error.
QString stringOf(const QJsonValue& value, const QString& key, const QString& path) {
    if (!value.isString())
        malformed(QStringLiteral("key ") + quoted(path, key) + QStringLiteral(" is not a string"));
    return value.toString();
}

qint64 integerOf(const QJsonValue& value, const QString& key, const QString& path) {
    if (!value.isDouble())
        malformed(QStringLiteral("key ") + quoted(path, key) + QStringLiteral(" is not a number"));
    // Qt keeps integers written without fraction or exponent exactly; everything else is a double
    // that must still be a whole number inside the 64-bit range.
    const QVariant exact = value.toVariant();
    // Taking the integer directly avoids rounding: 9007199254740993 would come back from a double
    // as 9007199254740992.
    if (exact.typeId() == QMetaType::LongLong) return exact.toLongLong();
    const double number = value.toDouble();
    // The bounds are -2^63 and 2^63. The upper one is excluded because 2^63 does not fit a qint64
    // and casting it would be undefined; the largest qint64 has no exact double to compare with.
    // So 1e3 is read as 1000 and 1.5 is refused.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0 ||
        number >= 9223372036854775808.0)
        malformed(QStringLiteral("key ") + quoted(path, key) +
                  QStringLiteral(" is not a whole 64-bit number"));
    return static_cast<qint64>(number);
}

QString requiredString(const QJsonObject& object, const QString& key, const QString& path) {
    return stringOf(required(object, key, path), key, path);
}

qint64 requiredInteger(const QJsonObject& object, const QString& key, const QString& path) {
    return integerOf(required(object, key, path), key, path);
}

// An optional key set to null counts as absent.
std::optional<QString> optionalString(const QJsonObject& object, const QString& key,
                                      const QString& path) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    // A value that is present with another type is still an error, not an absent one.
    return stringOf(value, key, path);
}

// Tested first because toObject() gives an empty object for other types, which would hide the real
// mistake.
QJsonObject objectOf(const QJsonValue& value, const QString& key, const QString& path) {
    if (!value.isObject())
        malformed(QStringLiteral("key ") + quoted(path, key) + QStringLiteral(" is not an object"));
    return value.toObject();
}

// Checks presence and type only; the values are passed on as written.
ReleaseArtifact decodeArtifact(const QJsonObject& object, const QString& path) {
    ReleaseArtifact artifact;
    artifact.url = requiredString(object, QStringLiteral("url"), path);
    artifact.sha256 = requiredString(object, QStringLiteral("sha256"), path);
    artifact.size = requiredInteger(object, QStringLiteral("size"), path);
    return artifact;
}

// Platform, version and build must be present, the other keys may be missing. An error in one
// release throws and so rejects the whole catalog.
AppRelease decodeRelease(const QJsonObject& object, const QString& path) {
    AppRelease release;
    release.platform = requiredString(object, QStringLiteral("platform"), path);
    release.version = requiredString(object, QStringLiteral("version"), path);
    release.build = requiredInteger(object, QStringLiteral("build"), path);
    release.minimumOS = optionalString(object, QStringLiteral("minimum_os"), path);
    release.notes = optionalString(object, QStringLiteral("notes"), path);
    release.storeURL = optionalString(object, QStringLiteral("store_url"), path);
    const QJsonValue artifacts = object.value(QStringLiteral("artifacts"));
    // Missing or null leaves the field at its default, whereas an empty object assigns an empty
    // map.
    if (!artifacts.isUndefined() && !artifacts.isNull()) {
        const QJsonObject map = objectOf(artifacts, QStringLiteral("artifacts"), path);
        QMap<QString, ReleaseArtifact> decoded;
        const QString mapPath = path + QStringLiteral(".artifacts");
        // The path grows with each level, so a missing address under a key "main" is reported as
        // "releases[0].artifacts.main.url".
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            decoded.insert(it.key(), decodeArtifact(objectOf(it.value(), it.key(), mapPath),
                                                    mapPath + u'.' + it.key()));
        release.artifacts = std::move(decoded);
    }
    return release;
}

// Reads exactly `count` decimal digits, so "08" gives 8. A sign, space or other character gives
// -1, which callers must test for. Callers pass at most 4 digits, so the value cannot overflow.
int digits(const char* text, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day at the end; January and February
    // belong to the year before.
    year -= month <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 makes the division round down for
    // negative years: January of year 0 becomes year -1 and falls in era -1, not 0.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 31 for April, 61 for
    // May.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the distance from 0000-03-01 to 1970-01-01. For 1970-01-01 the year is 1969, era
    // 4, day of era 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<qint64>(dayOfEra) - 719468;
}

}  // namespace

// Accepts one spelling only for any byte sequence: no white space, no URL alphabet, no missing
// padding. "TWFu" gives "Man" and "TWE=" gives "Ma", but "TWF=" is refused because its unused low
// bits are not zero. Empty text gives an empty array, which is not a failure.
std::optional<QByteArray> strictBase64(const QByteArray& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto sextet = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    for (qsizetype i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding only in the last quantum, only in its last two places, and only at the
                // end.
                if (!last || j < 2) return std::nullopt;
                ++padding;
                values[j] = 0;
                continue;
            }
            // A letter after padding is refused, as in "TW=u".
            if (padding > 0) return std::nullopt;
            values[j] = sextet(c);
            if (values[j] < 0) return std::nullopt;
        }
        const quint32 group = (quint32(values[0]) << 18) | (quint32(values[1]) << 12) |
                              (quint32(values[2]) << 6) | quint32(values[3]);
        // Canonical form: the bits below the last encoded byte must be zero.
        if ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0))
            return std::nullopt;
        // Four characters carry three bytes, less one for each padding sign: "TQ==" yields the
        // single byte "M".
        out.append(char(group >> 16));
        if (padding < 2) out.append(char((group >> 8) & 0xff));
        if (padding < 1) out.append(char(group & 0xff));
    }
    return out;
}

// Both values are still base64 text here. Because the payload travels as a string, the signature
// can cover its exact bytes, independent of how JSON is formatted.
Envelope decodeEnvelope(const QByteArray& data) {
    const QJsonObject object = parseObject(data);
    return {requiredString(object, QStringLiteral("payload"), {}),
            requiredString(object, QStringLiteral("signature"), {})};
}

ReleaseCatalog decodeCatalog(const QByteArray& data) {
    const QJsonObject object = parseObject(data);
    ReleaseCatalog catalog;
    catalog.schema = requiredInteger(object, QStringLiteral("schema"), {});
    catalog.channel = requiredString(object, QStringLiteral("channel"), {});
    catalog.sequence = requiredInteger(object, QStringLiteral("sequence"), {});
    catalog.expires = requiredString(object, QStringLiteral("expires"), {});
    // The list must be present but may be empty; its order is kept.
    const QJsonValue releases = required(object, QStringLiteral("releases"), {});
    if (!releases.isArray()) malformed(QStringLiteral("key \"releases\" is not an array"));
    const QJsonArray array = releases.toArray();
    catalog.releases.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString path = QStringLiteral("releases[") + QString::number(i) + u']';
        if (!array.at(i).isObject()) malformed(u'"' + path + QStringLiteral("\" is not an object"));
        catalog.releases.append(decodeRelease(array.at(i).toObject(), path));
    }
    return catalog;
}

// Expects the uncompressed point form: the byte 0x04, then 32 bytes each for X and Y, 65 in all.
// Compressed points are refused. The size is compared first, so the first byte is never read from
// an empty array.
PKey p256PublicKey(const QByteArray& x963) {
    const ReleaseError notAKey(
        ReleaseError::Kind::crypto,
        QStringLiteral("The update signing key is not a valid P-256 public key."));
    if (x963.size() != 65 || static_cast<unsigned char>(x963[0]) != 0x04) throw notAKey;
    EVP_PKEY* raw = nullptr;
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    // The chain stops at the first failure and leaves later pointers null, which the free
    // functions below accept.
    bool ok = builder && context &&
              OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1",
                                              0) == 1 &&
              OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, x963.constData(),
                                               static_cast<size_t>(x963.size())) == 1 &&
              (params = OSSL_PARAM_BLD_to_param(builder)) != nullptr &&
              EVP_PKEY_fromdata_init(context) == 1 &&
              EVP_PKEY_fromdata(context, &raw, EVP_PKEY_PUBLIC_KEY, params) == 1;
    // Ownership is taken before the check, so the key is also freed when the function throws.
    PKey key(raw);
    if (ok) {
        // Loading decodes the point; the public check also confirms it is on the curve and not
        // the point at infinity.
        EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
        ok = check && EVP_PKEY_public_check(check) == 1;
        EVP_PKEY_CTX_free(check);
    }
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    // OpenSSL keeps a queue of errors per thread; a leftover entry could be mistaken for a failure
    // by later OpenSSL calls on this thread.
    ERR_clear_error();
    if (!ok) throw notAKey;
    return key;
}

void checkDERSignature(const QByteArray& der) {
    const auto* start = reinterpret_cast<const unsigned char*>(der.constData());
    const unsigned char* cursor = start;
    ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
    // Decoding moves the cursor past what it read, so bytes after the signature show up as a
    // cursor short of the end.
    bool strict = signature != nullptr && cursor == start + der.size();
    if (strict) {
        // The decoder tolerates some non-canonical forms; only a signature that encodes back to
        // the same bytes is strict DER.
        unsigned char* encoded = nullptr;
        const int length = i2d_ECDSA_SIG(signature, &encoded);
        // A failed encoding returns a negative length, which never equals the size, so the
        // comparison of bytes is skipped.
        strict =
            length == der.size() && std::memcmp(encoded, start, static_cast<size_t>(length)) == 0;
        OPENSSL_free(encoded);
    }
    ECDSA_SIG_free(signature);
    ERR_clear_error();
    if (!strict)
        throw ReleaseError(
            ReleaseError::Kind::crypto,
            QStringLiteral("The update signature is not a valid DER ECDSA signature."));
}

// Hashes the message with SHA-256 and verifies in one call. OpenSSL returns 0 for a mismatch and
// may return a negative number for an error, so only exactly 1 counts as success; false covers
// both cases.
bool verifySignature(EVP_PKEY* key, const QByteArray& der, const QByteArray& message) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok =
        context &&
        EVP_DigestVerifyInit_ex(context, nullptr, "SHA256", nullptr, nullptr, key, nullptr) == 1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(der.constData()),
                         static_cast<size_t>(der.size()),
                         reinterpret_cast<const unsigned char*>(message.constData()),
                         static_cast<size_t>(message.size())) == 1;
    EVP_MD_CTX_free(context);
    ERR_clear_error();
    return ok;
}

// Returns seconds since 1970 in UTC. Fractions of a second, lower-case letters and a leap second
// of 60 are refused.
std::optional<qint64> parseInternetDateTime(const QString& text) {
    // YYYY-MM-DDTHH:MM:SS then Z (20 characters) or ±HH:MM (25 characters).
    if (text.size() != 20 && text.size() != 25) return std::nullopt;
    // Latin-1 conversion would replace or keep foreign characters, so they are turned away first.
    for (const QChar c : text)
        if (c.unicode() > 0x7f) return std::nullopt;
    const QByteArray ascii = text.toLatin1();
    const char* s = ascii.constData();
    if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    const int year = digits(s, 4), month = digits(s + 5, 2), day = digits(s + 8, 2);
    const int hour = digits(s + 11, 2), minute = digits(s + 14, 2), second = digits(s + 17, 2);
    // The lower bounds also catch the -1 that stands for a non-digit. The month must be known to
    // be valid before it indexes the table of month lengths below.
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // February gets its extra day in leap years only: 2024-02-29 passes, 2025-02-29 does not.
    if (day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    qint64 offset = 0;
    if (text.size() == 20) {
        if (s[19] != 'Z') return std::nullopt;
    } else {
        if ((s[19] != '+' && s[19] != '-') || s[22] != ':') return std::nullopt;
        const int offsetHours = digits(s + 20, 2), offsetMinutes = digits(s + 23, 2);
        if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59)
            return std::nullopt;
        // Signed seconds ahead of UTC: "+02:00" gives 7200, "-05:30" gives -19800.
        offset = (qint64(offsetHours) * 60 + offsetMinutes) * 60 * (s[19] == '-' ? -1 : 1);
    }
    // The offset is subtracted to get back to UTC: 1970-01-01T01:00:00+01:00 is 3600 - 3600 = 0.
    return daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + qint64(hour) * 3600 +
           minute * 60 + second - offset;
}

}  // namespace detail

ReleaseCatalog ReleaseCatalog::verified(const QByteArray& data, qint64 highest,
                                        const QDateTime& now,
                                        const ReleaseConfiguration& configuration) {
    using namespace detail;
    // Tested before parsing, so an oversized input costs no decoding work.
    if (data.size() > catalogLimit) throw ReleaseError::invalid(tooLarge);
    const Envelope envelope = decodeEnvelope(data);
    const auto payload = strictBase64(envelope.payload.toUtf8());
    // Each text is decoded only if the one before succeeded, so a filled keyBytes proves that all
    // three are filled and may be dereferenced below.
    const auto signature = payload ? strictBase64(envelope.signature.toUtf8()) : std::nullopt;
    const auto keyBytes = signature ? strictBase64(configuration.publicKey.toUtf8()) : std::nullopt;
    if (!keyBytes) throw ReleaseError::invalid(invalidSignature);
    const PKey key = p256PublicKey(*keyBytes);
    checkDERSignature(*signature);
    if (!verifySignature(key.get(), *signature, *payload))
        throw ReleaseError::invalid(verificationFailed);

    // The payload is interpreted only after its signature has been verified.
    ReleaseCatalog catalog = decodeCatalog(*payload);
    const std::optional<qint64> expiry = parseInternetDateTime(catalog.expires);
    const qint64 nowMs = now.toMSecsSinceEpoch();
    // A sequence equal to `highest` passes, so the same catalog can be checked again, while a
    // lower one is refused. Expiry is in seconds and the clock in milliseconds, hence the factor
    // 1000. A catalog expiring at this very millisecond is refused, one expiring exactly 31 days
    // ahead is accepted. The test of `expiry` must come before its uses, since an unreadable date
    // leaves it empty.
    const bool accepted = catalog.schema == 1 && catalog.channel == configuration.channel &&
                          catalog.sequence >= highest && catalog.releases.size() <= mostReleases &&
                          expiry && *expiry * 1000 > nowMs &&
                          *expiry * 1000 - nowMs <= longestValidity * 1000;
    if (!accepted) throw ReleaseError::invalid(policyFailed);
    return catalog;
}

// Uses the keys decodeCatalog() reads and writes the expiry as its original text. The result is
// the bare catalog, without envelope or signature.
QJsonObject ReleaseCatalog::toJson() const {
    QJsonArray array;
    for (const AppRelease& release : releases) array.append(release.toJson());
    return {{QStringLiteral("schema"), schema},
            {QStringLiteral("channel"), channel},
            {QStringLiteral("sequence"), sequence},
            {QStringLiteral("expires"), expires},
            {QStringLiteral("releases"), array}};
}

}  // namespace quorvel

#pragma once

// Building blocks of catalog verification, private to quorvel_updates and its tests.

#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

#include "updates/ReleaseCatalog.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace quorvel::detail {

/// The largest envelope accepted, in bytes.
inline constexpr qint64 catalogLimit = 256000;

struct PKeyDeleter {
    void operator()(EVP_PKEY* key) const;
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyDeleter>;

/// Strict standard Base64: alphabet A–Z a–z 0–9 + /, length a multiple of 4, padding required,
/// no whitespace, zero pad bits. None when the text is not such Base64.
std::optional<QByteArray> strictBase64(const QByteArray& text);

/// The envelope's two Base64 texts. Throws `ReleaseError` (decoding) when malformed.
struct Envelope {
    QString payload;
    QString signature;
};
Envelope decodeEnvelope(const QByteArray& data);

/// Decodes catalog JSON strictly (required keys present, not null, of the right type; integers
/// whole and in range; unknown keys ignored). Throws `ReleaseError` (decoding).
ReleaseCatalog decodeCatalog(const QByteArray& data);

/// A P-256 public key from its 65-byte X9.63 uncompressed form, checked to lie on the curve.
/// Throws `ReleaseError` (crypto) when the bytes are not such a key.
PKey p256PublicKey(const QByteArray& x963);

/// Checks that the bytes are one strict DER ECDSA signature (SEQUENCE of two INTEGERs, minimal
/// encodings, nothing trailing). Throws `ReleaseError` (crypto) otherwise.
void checkDERSignature(const QByteArray& der);

/// ECDSA P-256 verification over SHA-256 of `message`. False when it does not verify.
bool verifySignature(EVP_PKEY* key, const QByteArray& der, const QByteArray& message);

/// Seconds since 1970 of a strict internet date-time "YYYY-MM-DDTHH:MM:SS" followed by "Z" or
/// "±HH:MM"; none for anything else (fractional seconds included).
std::optional<qint64> parseInternetDateTime(const QString& text);

}  // namespace quorvel::detail

// Fuzzes release catalog verification. Random bytes rarely carry a valid signature, so every
// input is also signed with a key generated at start-up and verified as a catalog payload; the
// JSON decoder, the date-time parser, the Base64 decoder and the key and signature parsers are
// fed the raw bytes as well.
#include <cstddef>
#include <cstdint>

#ifndef QUORVEL_FUZZ_CATALOG_UNAVAILABLE

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include "updates/ReleaseCatalog.h"
#include "updates/ReleaseCatalog_p.h"
#include "updates/ReleaseError.h"

namespace {

using namespace quorvel;

struct Signer {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    ReleaseConfiguration configuration;

    Signer() {
        unsigned char point[65];
        size_t length = 0;
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point,
                                        sizeof point, &length);
        configuration = {
            QStringLiteral("https://updates.example.test"), QStringLiteral("preview"),
            QString::fromLatin1(
                QByteArray(reinterpret_cast<const char*>(point), qsizetype(length)).toBase64())};
    }

    QByteArray sign(const QByteArray& message) const {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        unsigned char signature[80];
        size_t length = sizeof signature;
        EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key);
        EVP_DigestSign(context, signature, &length,
                       reinterpret_cast<const unsigned char*>(message.constData()),
                       size_t(message.size()));
        EVP_MD_CTX_free(context);
        return QByteArray(reinterpret_cast<const char*>(signature), qsizetype(length));
    }
};

template <typename F>
void quietly(F&& f) {
    try {
        f();
    } catch (const ReleaseError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Signer signer;
    static const QDateTime now = QDateTime::fromSecsSinceEpoch(1780000000, Qt::UTC);  // 2026-05-28
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    quietly([&] { ReleaseCatalog::verified(bytes, 0, now, signer.configuration); });
    quietly([&] { detail::decodeCatalog(bytes); });
    quietly([&] { detail::p256PublicKey(bytes); });
    quietly([&] { detail::checkDERSignature(bytes); });
    detail::strictBase64(bytes);
    detail::parseInternetDateTime(QString::fromUtf8(bytes));

    // The bytes as an authentic payload: past the signature into decoding and the policy tests.
    if (size <= 180000) {
        const QJsonObject envelope{
            {QStringLiteral("payload"), QString::fromLatin1(bytes.toBase64())},
            {QStringLiteral("signature"), QString::fromLatin1(signer.sign(bytes).toBase64())}};
        const QByteArray signedEnvelope = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
        quietly([&] {
            const ReleaseCatalog catalog =
                ReleaseCatalog::verified(signedEnvelope, 3, now, signer.configuration);
            // Every accepted catalog must satisfy the policy it was checked against, expiry
            // window included.
            const auto expiry = detail::parseInternetDateTime(catalog.expires);
            const qint64 seconds = now.toSecsSinceEpoch();
            if (catalog.schema != 1 || catalog.channel != signer.configuration.channel ||
                catalog.sequence < 3 || catalog.releases.size() > 30 || !expiry ||
                *expiry <= seconds || *expiry - seconds > 2678400)
                __builtin_trap();
        });
    }
    return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }

#endif

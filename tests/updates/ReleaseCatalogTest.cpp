// Catalog verification: strict Base64, the internet date-time, strict JSON, the key and signature
// path against the Wycheproof vectors, and the envelope edge cases of `verified`.

#include <functional>
#include <optional>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "TestSupport.h"
#include "support/QtTrace.h"
#include "updates/ReleaseCatalog.h"
#include "updates/ReleaseCatalog_p.h"
#include "updates/ReleaseError.h"

namespace quorvel {
namespace {

using namespace quorvel::detail;
using test::fromHex;

// Tests the catalog code from its small parts up: the text parsers, then catalog decoding, then
// the key and signature calls, and last the whole path through `ReleaseCatalog::verified`. Qt Test
// runs the private slots as separate tests, and the class has no fields, so no slot depends on
// another having run. Free functions between the slots build a valid catalog as JSON, and the
// tables derive borderline and broken input from it. Refusals are expected as a `ReleaseError`,
// whose kind and in places exact text are compared.
class ReleaseCatalogTest : public QObject {
    Q_OBJECT

  private slots:
    void base64IsStrict();
    void internetDateTime();
    void badCatalogs();
    void wholeNumbersAndNullOptionals();
    void wycheproofSignatures();
    void wycheproofInvalidPointsRefusedAsKeys();
    void envelopeEdgeCases();
    void releasesDecodedInOrderAndCompareFieldByField();
};

// An empty optional means refusal, while the empty text is valid input and yields an optional
// holding zero bytes. In "QQ==" the first eight bits, 01000001, give "A" and the four left over
// are zero. "QR==" carries the same eight bits but leaves 0001, so accepting it would let two
// texts stand for the same bytes.
void ReleaseCatalogTest::base64IsStrict() {
    const struct {
        const char* text;
        std::optional<QByteArray> bytes;
    } cases[] = {
        {"", QByteArray()},
        {"QQ==", QByteArray("A")},
        {"QUI=", QByteArray("AB")},
        {"QUJD", QByteArray("ABC")},
        {"+/+/", QByteArray("\xfb\xff\xbf", 3)},
        {"QQ=", std::nullopt},       // length not a multiple of four
        {"QQ", std::nullopt},        // padding missing
        {"Q===", std::nullopt},      // three padding characters
        {"QR==", std::nullopt},      // non-zero pad bits
        {"QQ==QUJD", std::nullopt},  // padding before the end
        {"QU=D", std::nullopt},      // data after padding
        {"QU JD", std::nullopt},     // space
        {"QUJD\n", std::nullopt},    // line break
        {"QUJ\nD", std::nullopt},
        {"QUJ-", std::nullopt},  // URL-safe alphabet
        {"QUJ_", std::nullopt},
        {"=QQQ", std::nullopt},
    };
    // A failed QCOMPARE returns from the slot, so rows after the first failing one are not run.
    for (const auto& c : cases) {
        const testing::Trace trace(c.text);
        QCOMPARE(strictBase64(QByteArray(c.text)), c.bytes);
    }
}

// Expected values are seconds since the epoch in UTC. Three rows name the same instant: 14:30:45
// at +02:00 and 07:00:45 at -05:30 are both 12:30:45Z, so an offset is subtracted from the local
// time. February 29 passes in 2024 but not in 2023, which shows that the calendar is checked as
// well as the digit ranges.
void ReleaseCatalogTest::internetDateTime() {
    const struct {
        const char* text;
        std::optional<qint64> seconds;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2026-06-01T12:30:45Z", 1780317045},
        {"2026-06-01T14:30:45+02:00", 1780317045},
        {"2026-06-01T07:00:45-05:30", 1780317045},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2026-04-31T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-00-01T00:00:00Z", std::nullopt},
        {"2026-06-01T24:00:00Z", std::nullopt},
        {"2026-06-01T23:60:00Z", std::nullopt},
        {"2026-06-01T23:59:60Z", std::nullopt},
        {"2026-06-01T00:00:00.000Z", std::nullopt},  // fractional seconds
        {"2026-06-01T00:00:00.5+02:00", std::nullopt},
        {"2026-06-01t00:00:00Z", std::nullopt},
        {"2026-06-01T00:00:00z", std::nullopt},
        {"2026-06-01 00:00:00Z", std::nullopt},
        {"2026-06-01T00:00:00", std::nullopt},  // no zone
        {"2026-06-01T00:00Z", std::nullopt},    // no seconds
        {"2026-06-01T00:00:00+0200", std::nullopt},
        {"2026-06-01T00:00:00+24:00", std::nullopt},
        {"2026-06-01T00:00:00Z ", std::nullopt},
        {"+026-06-01T00:00:00Z", std::nullopt},
        {"2026-6-01T00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const testing::Trace trace(c.text);
        QCOMPARE(parseInternetDateTime(QString::fromUtf8(c.text)), c.seconds);
    }
    // U+0663 is the Arabic-Indic digit three. Unicode-aware digit tests such as `QChar::isDigit`
    // accept it, so this case fails if the parser takes anything beyond ASCII 0 to 9. The text
    // keeps the usual 20 UTF-16 units, so a length check would not catch it.
    QCOMPARE(parseInternetDateTime(QString::fromUtf8("2026-06-01T00:00:0\u0663Z")), std::nullopt);
}

// The digest is 64 characters, the length of a SHA-256 in hex. It starts with "a", which the field
// comparison test relies on when it changes the first character to "b".
QJsonObject artifactJson() {
    return {
        {"url", "https://example.test/quorvel/a.zip"}, {"sha256", QString(64, u'a')}, {"size", 10}};
}

// Holds the four optional keys as well as the required ones, so a test can take one away or set it
// to null. The defaults, version 1.2.0 and build 7, equal the first release that `catalogJson`
// makes.
QJsonObject releaseJson(const QString& version = QStringLiteral("1.2.0"), qint64 build = 7) {
    return {{"platform", "linux-x86_64"},
            {"version", version},
            {"build", build},
            {"minimum_os", "5.10"},
            {"notes", "Fixes."},
            {"store_url", "https://example.test/store"},
            {"artifacts", QJsonObject{{"zip", artifactJson()}}}};
}

// The sequence is fixed at 5, which the envelope tests use as the boundary for the highest
// sequence already seen. Zero releases give an empty array, not a missing key.
QJsonObject catalogJson(qint64 expires, int releases = 1) {
    QJsonArray array;
    // Each release gets its own version and build, so order can be checked: three releases are
    // 1.2.0, 1.2.1 and 1.2.2 with builds 7, 8 and 9.
    for (int i = 0; i < releases; ++i)
        array.append(releaseJson(QStringLiteral("1.2.%1").arg(i), 7 + i));
    return {{"schema", 1},
            {"channel", "preview"},
            {"sequence", 5},
            {"expires", test::isoTime(expires)},
            {"releases", array}};
}

// Each row edits a valid catalog text; decoding must fail with a decoding error.
void ReleaseCatalogTest::badCatalogs() {
    // `decodeCatalog` takes no clock, so the expiry date plays no part in these rows. It just has
    // to be present and well formed.
    const QByteArray good = test::json(catalogJson(2000000000));
    // Edits the text itself, for values that are awkward to put in through `QJsonObject`, such as
    // 1.5 or 2^63 written out. The search text has no spaces, so it depends on `test::json`
    // writing compact JSON; if nothing matched, the row would decode and fail at `QFAIL`. The
    // inner lambda copies `from` and `to`, because these parameters are gone by the time the row
    // runs.
    auto replaced = [&](const char* from, const char* to) {
        return [&, from, to] { return QByteArray(good).replace(from, to); };
    };
    // Builds a new catalog on each call, so edits cannot leak from one row to another. `edit` is
    // captured by value because the returned function outlives this call.
    auto withCatalog = [](std::function<void(QJsonObject&)> edit) {
        return [edit] {
            QJsonObject catalog = catalogJson(2000000000);
            edit(catalog);
            return test::json(catalog);
        };
    };
    // Swaps the release list for a single edited release, so the fault under test is the one
    // difference from a valid catalog.
    auto withRelease = [&](std::function<void(QJsonObject&)> edit) {
        return withCatalog([edit](QJsonObject& catalog) {
            QJsonObject release = releaseJson();
            edit(release);
            catalog["releases"] = QJsonArray{release};
        });
    };
    // The number rows cover separate ways to miss a whole 64-bit value: 1.5 has a fraction,
    // 9223372036854775808 is one more than the largest `qint64`, and 1e300 is far outside the
    // range. None may be rounded or cut down to fit.
    const struct {
        const char* name;
        std::function<QByteArray()> make;
    } cases[] = {
        {"not JSON", [] { return QByteArray("{\"schema\":"); }},
        {"empty", [] { return QByteArray(); }},
        {"array at top", [] { return QByteArray("[1]"); }},
        {"schema text", replaced("\"schema\":1", "\"schema\":\"1\"")},
        {"schema fraction", replaced("\"schema\":1", "\"schema\":1.5")},
        {"schema too big", replaced("\"schema\":1", "\"schema\":9223372036854775808")},
        {"schema huge", replaced("\"schema\":1", "\"schema\":1e300")},
        {"schema null", replaced("\"schema\":1", "\"schema\":null")},
        {"channel number", replaced("\"channel\":\"preview\"", "\"channel\":3")},
        {"releases object", withCatalog([](QJsonObject& c) { c["releases"] = QJsonObject(); })},
        {"release not object", withCatalog([](QJsonObject& c) { c["releases"] = QJsonArray{1}; })},
        {"build missing", withRelease([](QJsonObject& r) { r.remove("build"); })},
        {"notes number", withRelease([](QJsonObject& r) { r["notes"] = 4; })},
        {"artifacts array", withRelease([](QJsonObject& r) { r["artifacts"] = QJsonArray{}; })},
        {"artifact size missing", withRelease([](QJsonObject& r) {
             QJsonObject a = artifactJson();
             a.remove("size");
             r["artifacts"] = QJsonObject{{"zip", a}};
         })},
        {"expires missing", withCatalog([](QJsonObject& c) { c.remove("expires"); })},
    };
    for (const auto& c : cases) {
        const testing::Trace trace(c.name);
        try {
            decodeCatalog(c.make());
            // Reached when the bad text was accepted. `QFAIL` records the failure and returns from
            // the slot, so the handler below does not see it.
            QFAIL("decoded");
        } catch (const ReleaseError& error) {
            QCOMPARE(error.kind(), ReleaseError::Kind::decoding);
            QVERIFY(!(error.description().isEmpty()));
        }
    }
}

// Shows the accepting side of the number rules: 1.0 counts as the whole number 1, and an optional
// key set to null reads as absent.
void ReleaseCatalogTest::wholeNumbersAndNullOptionals() {
    QJsonObject c = catalogJson(2000000000);
    QJsonObject r = releaseJson();
    r["minimum_os"] = QJsonValue::Null;
    c["releases"] = QJsonArray{r};
    QByteArray text = test::json(c);
    text.replace("\"schema\":1", "\"schema\":1.0");
    // This is the largest `qint64`. A double cannot hold it and would round it up to
    // 9223372036854775808, so the comparison below passes only if the integer is read without
    // going through a double.
    text.replace("\"sequence\":5", "\"sequence\":9223372036854775807");
    const ReleaseCatalog catalog = decodeCatalog(text);
    QCOMPARE(catalog.schema, 1);
    QCOMPARE(catalog.sequence, std::numeric_limits<qint64>::max());
    QCOMPARE(catalog.releases.size(), 1);
    QVERIFY(!(catalog.releases[0].minimumOS.has_value()));
    // Round trip through the records' own JSON.
    QCOMPARE(decodeCatalog(test::json(catalog.toJson())), catalog);
}

// Gives an empty object both when the file cannot be opened and when its text does not parse, so
// callers must check `isEmpty` before they use the vectors. `QUORVEL_TESTDATA` has to be a string
// literal, as it is joined to the path at compile time.
QJsonObject loadJson(const char* name) {
    QFile file(QStringLiteral(QUORVEL_TESTDATA "/wycheproof/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The same three calls `verified` makes: key, signature form, verification.
bool keyAndSignatureVerify(const QByteArray& key, const QByteArray& signature,
                           const QByteArray& message) {
    // A `ReleaseError` from any of the three calls counts as "does not verify", just like a false
    // result, because the vectors do not say at which stage a bad signature must fail. `pkey` owns
    // the key and must live until `verifySignature` returns.
    try {
        const PKey pkey = p256PublicKey(key);
        checkDERSignature(signature);
        return verifySignature(pkey.get(), signature, message);
    } catch (const ReleaseError&) {
        return false;
    }
}

void ReleaseCatalogTest::wycheproofSignatures() {
    const QJsonObject root = loadJson("ecdsa_secp256r1_sha256_test.json");
    QVERIFY2(!root.isEmpty(), "test data missing");
    int count = 0;
    for (const QJsonValue group : root["testGroups"].toArray()) {
        const QByteArray key = fromHex(group["publicKey"]["uncompressed"].toString());
        for (const QJsonValue vector : group["tests"].toArray()) {
            const QString result = vector["result"].toString();
            // The comparison below knows two results, so a vector marked "acceptable" would be
            // counted as one that must fail. This stops the test before that can happen.
            QVERIFY((result) != (QStringLiteral("acceptable")));
            const bool verifies = keyAndSignatureVerify(key, fromHex(vector["sig"].toString()),
                                                        fromHex(vector["msg"].toString()));
            const testing::Trace trace(QStringLiteral("tcId %1: %2")
                                           .arg(vector["tcId"].toInt())
                                           .arg(vector["comment"].toString()));
            QCOMPARE(verifies, result == QStringLiteral("valid"));
            ++count;
        }
    }
    // A missing JSON key reads as an empty array, and the loops would then pass without testing
    // anything. Matching the file's own total rules that out.
    QCOMPARE(count, root["numberOfTests"].toInt());
}

void ReleaseCatalogTest::wycheproofInvalidPointsRefusedAsKeys() {
    const QJsonObject root = loadJson("ecdh_secp256r1_ecpoint_test.json");
    QVERIFY2(!root.isEmpty(), "test data missing");
    int refused = 0;
    for (const QJsonValue group : root["testGroups"].toArray()) {
        for (const QJsonValue vector : group["tests"].toArray()) {
            const QByteArray point = fromHex(vector["public"].toString());
            // The uncompressed form is the byte 4 followed by 32 bytes each of X and Y, 65 in all.
            // The size is tested first, so an empty point is never indexed.
            const bool uncompressed = point.size() == 65 && point[0] == 4;
            bool accepted = true;
            try {
                p256PublicKey(point);
            } catch (const ReleaseError& error) {
                // A refused point must be reported as a crypto error, even when it is empty or has
                // the wrong length.
                QCOMPARE(error.kind(), ReleaseError::Kind::crypto);
                accepted = false;
            }
            // Only valid uncompressed points are keys; compressed forms are not X9.63 uncompressed.
            const bool expected =
                vector["result"].toString() == QStringLiteral("valid") && uncompressed;
            const testing::Trace trace(QStringLiteral("tcId %1").arg(vector["tcId"].toInt()));
            QCOMPARE(accepted, expected);
            // Counts vectors labelled "invalid", not the refusals seen. Compressed points are
            // refused too but add nothing here unless they carry that label, so the final check
            // proves that the file held truly invalid points.
            refused += vector["result"].toString() == QStringLiteral("invalid") ? 1 : 0;
        }
    }
    QVERIFY((refused) > (0));
}

// The envelope edge cases, each row a mutation of a valid signed catalog.
void ReleaseCatalogTest::envelopeEdgeCases() {
    const test::SigningKey key;
    // This is 2026-05-28T20:26:40Z. The time is passed to `verified` as an argument, so the expiry
    // rows do not depend on the machine's clock.
    const qint64 now = 1780000000;
    const QDateTime nowTime = QDateTime::fromSecsSinceEpoch(now, Qt::UTC);
    const ReleaseConfiguration configuration{QStringLiteral("https://example.test"),
                                             QStringLiteral("preview"), key.publicKeyBase64()};
    // These texts must match the ones `verified` produces exactly. Bad Base64 in the key, the
    // payload or the signature gives one shared message, and so do all the policy refusals.
    const QString tooLarge = QStringLiteral("Update catalog too large.");
    const QString badBase64 = QStringLiteral("Invalid update signature.");
    const QString notVerified = QStringLiteral("Update signature verification failed.");
    const QString policy =
        QStringLiteral("Update catalog expired, outdated or unsupported. Check your device clock.");

    // Signs the same payload bytes that go into the envelope. `extra` adds keys outside the signed
    // payload, so they do not affect the signature.
    auto signedEnvelope = [&](const QJsonObject& catalog, const QJsonObject& extra = {}) {
        const QByteArray payload = test::json(catalog);
        return test::envelope(payload, key.sign(payload), extra);
    };
    auto withCatalog = [&](std::function<void(QJsonObject&)> edit) {
        return [&, edit] {
            QJsonObject catalog = catalogJson(now + 86400);
            edit(catalog);
            return signedEnvelope(catalog);
        };
    };
    auto withRelease = [&](std::function<void(QJsonObject&)> edit) {
        return withCatalog([edit](QJsonObject& catalog) {
            QJsonObject release = releaseJson();
            edit(release);
            catalog["releases"] = QJsonArray{release};
        });
    };
    // Makes an envelope of exactly `size` bytes by filling the unsigned "pad" value. The base is
    // built and signed once and then measured, since DER signatures vary in length. With a base of
    // 1,000 bytes, a size of 256,000 would add 255,000 characters. The search text contains
    // quotes, which Base64 cannot, so it matches just the added key.
    auto padded = [&](qsizetype size) {
        return [&, size] {
            const QByteArray base = signedEnvelope(catalogJson(now + 86400), {{"pad", ""}});
            QByteArray text = base;
            return text.replace("\"pad\":\"\"",
                                "\"pad\":\"" + QByteArray(size - base.size(), 'x') + "\"");
        };
    };

    // For `invalid` both kind and message are compared. For `decoding` and `crypto` the kind alone
    // is, so those rows leave the message empty.
    enum class Outcome { accepted, invalid, decoding, crypto };
    const struct {
        const char* name;
        std::function<QByteArray()> envelope;
        Outcome outcome;
        QString message = {};
        // The default equals the sequence in `catalogJson`, so a row passes the sequence rule
        // unless it sets a higher value.
        qint64 highest = 5;
        // Empty means that the row uses the signing key's own public key.
        QString publicKey = {};
    } cases[] = {
        {"valid", withCatalog([](QJsonObject&) {}), Outcome::accepted},
        {"exactly 256,000 bytes", padded(256000), Outcome::accepted},
        {"256,001 bytes", padded(256001), Outcome::invalid, tooLarge},
        {"256,001 bytes of garbage", [] { return QByteArray(256001, '{'); }, Outcome::invalid,
         tooLarge},
        {"envelope not JSON", [] { return QByteArray("{\"payload\":"); }, Outcome::decoding},
        {"signature missing", [] { return QByteArray("{\"payload\":\"QQ==\"}"); },
         Outcome::decoding},
        {"payload in lines",
         [&] {
             // The signature still covers the right bytes, and a lenient decoder would skip the
             // line break, so strict Base64 is the rule that refuses this row.
             const QByteArray payload = test::json(catalogJson(now + 86400));
             QJsonObject object{
                 {"signature", QString::fromLatin1(key.sign(payload).toBase64())},
                 {"payload", QString::fromLatin1(payload.toBase64(QByteArray::Base64Encoding))
                                 .insert(8, u'\n')}};
             return test::json(object);
         },
         Outcome::invalid, badBase64},
        {"signature with padding removed",
         [&] {
             const QByteArray payload = test::json(catalogJson(now + 86400));
             QByteArray signature = key.sign(payload).toBase64();
             // DER signatures vary in length; one without padding loses its last character.
             signature.chop(signature.endsWith("==") ? 2 : 1);
             return test::json({{"payload", QString::fromLatin1(payload.toBase64())},
                                {"signature", QString::fromLatin1(signature)}});
         },
         Outcome::invalid, badBase64},
        {"key with a space", withCatalog([](QJsonObject&) {}), Outcome::invalid, badBase64, 5,
         key.publicKeyBase64().insert(4, u' ')},
        {"key not on the curve",
         withCatalog([](QJsonObject&) {}),
         Outcome::crypto,
         {},
         5,
         QString::fromLatin1(QByteArray("\x04" + QByteArray(64, '\x01')).toBase64())},
        {"key compressed",
         withCatalog([](QJsonObject&) {}),
         Outcome::crypto,
         {},
         5,
         QString::fromLatin1((QByteArray("\x02") +
                              QByteArray::fromBase64(key.publicKeyBase64().toLatin1()).mid(1, 32))
                                 .toBase64())},
        {"signature not DER",
         [&] {
             const QByteArray payload = test::json(catalogJson(now + 86400));
             QByteArray der = key.sign(payload);
             // Long-form length of the outer SEQUENCE: valid BER, not DER.
             der = QByteArray("\x30\x81", 2) + der.mid(1);
             return test::envelope(payload, der);
         },
         Outcome::crypto},
        {"signature over the Base64 text",
         [&] {
             const QByteArray payload = test::json(catalogJson(now + 86400));
             // The signature is well formed and made with the right key, but over the encoded
             // text. Verification covers the decoded payload bytes.
             return test::envelope(payload, key.sign(payload.toBase64()));
         },
         Outcome::invalid, notVerified},
        {"tampered byte, not JSON any more",
         [&] {
             const QByteArray payload = test::json(catalogJson(now + 86400));
             QByteArray tampered = payload;
             // The payload no longer parses, yet the expected error is the signature message, not
             // a decoding one. The signature must therefore be checked before the payload is read
             // as JSON.
             tampered[0] = '[';
             return test::envelope(tampered, key.sign(payload));
         },
         Outcome::invalid, notVerified},
        {"tampered sequence digit",
         [&] {
             const QByteArray payload = test::json(catalogJson(now + 86400));
             QByteArray tampered = payload;
             // The result is still a valid catalog, and sequence 6 would pass the policy, so the
             // signature is the one thing that can catch this change.
             tampered.replace("\"sequence\":5", "\"sequence\":6");
             return test::envelope(tampered, key.sign(payload));
         },
         Outcome::invalid, notVerified},
        {"sequence equal", withCatalog([](QJsonObject&) {}), Outcome::accepted, {}, 5},
        {"sequence lower", withCatalog([](QJsonObject&) {}), Outcome::invalid, policy, 6},
        {"expires at now", withCatalog([&](QJsonObject& c) { c["expires"] = test::isoTime(now); }),
         Outcome::invalid, policy},
        {"expires in 31 days",
         withCatalog([&](QJsonObject& c) { c["expires"] = test::isoTime(now + 2678400); }),
         Outcome::accepted},
        {"expires one second later",
         withCatalog([&](QJsonObject& c) { c["expires"] = test::isoTime(now + 2678401); }),
         Outcome::invalid, policy},
        {"expired yesterday",
         withCatalog([&](QJsonObject& c) { c["expires"] = test::isoTime(now - 86400); }),
         Outcome::invalid, policy},
        {"expires with offset", withCatalog([&](QJsonObject& c) {
             // Writes the local time at two hours ahead, 2026-05-28T23:26:40+02:00, which is one
             // hour after `now`. Reading it without the offset would still fall within the window,
             // so this row shows that the form is accepted, not how it is converted.
             c["expires"] = QDateTime::fromSecsSinceEpoch(now + 3600, Qt::OffsetFromUTC, 7200)
                                .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss+02:00"));
         }),
         Outcome::accepted},
        {"fractional seconds", withCatalog([&](QJsonObject& c) {
             // The text ends in ".000Z". Decoding takes `expires` as a string, so a date that
             // cannot be parsed ends as a policy refusal, while a missing key is a decoding error.
             c["expires"] = QDateTime::fromSecsSinceEpoch(now + 3600, Qt::UTC)
                                .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
         }),
         Outcome::invalid, policy},
        {"channel Preview", withCatalog([](QJsonObject& c) { c["channel"] = "Preview"; }),
         Outcome::invalid, policy},
        {"schema 2", withCatalog([](QJsonObject& c) { c["schema"] = 2; }), Outcome::invalid,
         policy},
        {"30 releases", [&] { return signedEnvelope(catalogJson(now + 86400, 30)); },
         Outcome::accepted},
        {"31 releases", [&] { return signedEnvelope(catalogJson(now + 86400, 31)); },
         Outcome::invalid, policy},
        {"no releases", [&] { return signedEnvelope(catalogJson(now + 86400, 0)); },
         Outcome::accepted},
        {"optional keys absent", withRelease([](QJsonObject& r) {
             for (const char* k : {"minimum_os", "notes", "store_url", "artifacts"})
                 r.remove(QLatin1String(k));
         }),
         Outcome::accepted},
        {"build missing", withRelease([](QJsonObject& r) { r.remove("build"); }),
         Outcome::decoding},
        {"extra keys everywhere",
         [&] {
             // Puts unknown keys in the artifact, the release, the catalog and the envelope. They
             // must be ignored at each level, so that a catalog with added fields can still be
             // read.
             QJsonObject catalog = catalogJson(now + 86400);
             QJsonObject release = releaseJson();
             QJsonObject artifact = artifactJson();
             artifact["mirror"] = "x";
             release["artifacts"] = QJsonObject{{"zip", artifact}, {"deb", artifact}};
             release["rating"] = QJsonArray{1, 2};
             catalog["releases"] = QJsonArray{release};
             catalog["publisher"] = QJsonObject{{"name", "x"}};
             return signedEnvelope(catalog, {{"version", 3}});
         },
         Outcome::accepted},
    };
    for (const auto& c : cases) {
        const testing::Trace trace(c.name);
        ReleaseConfiguration used = configuration;
        if (!c.publicKey.isEmpty()) used.publicKey = c.publicKey;
        // Built outside the `try`, so an error raised while making the input is not mistaken for
        // the refusal the row expects.
        const QByteArray data = c.envelope();
        try {
            const ReleaseCatalog catalog = ReleaseCatalog::verified(data, c.highest, nowTime, used);
            // Fails when `verified` accepts input that the row expects to be refused.
            QCOMPARE(c.outcome, Outcome::accepted);
            QCOMPARE(catalog.channel, QStringLiteral("preview"));
        } catch (const ReleaseError& error) {
            switch (c.outcome) {
                case Outcome::accepted:
                    // The description is the only clue to which rule refused a valid envelope, so
                    // it becomes the failure text.
                    QFAIL(qPrintable(error.description()));
                    break;
                case Outcome::invalid:
                    QCOMPARE(error.kind(), ReleaseError::Kind::invalid);
                    QCOMPARE(error.description(), c.message);
                    break;
                case Outcome::decoding:
                    QVERIFY2(error.kind() == ReleaseError::Kind::decoding,
                             qPrintable(error.description()));
                    break;
                case Outcome::crypto:
                    QVERIFY2(error.kind() == ReleaseError::Kind::crypto,
                             qPrintable(error.description()));
                    break;
            }
        }
    }
}

void ReleaseCatalogTest::releasesDecodedInOrderAndCompareFieldByField() {
    const test::SigningKey key;
    const qint64 now = 1780000000;
    const QByteArray payload = test::json(catalogJson(now + 86400, 3));
    const ReleaseCatalog catalog = ReleaseCatalog::verified(
        test::envelope(payload, key.sign(payload)), 0, QDateTime::fromSecsSinceEpoch(now, Qt::UTC),
        {QStringLiteral("https://example.test"), QStringLiteral("preview"), key.publicKeyBase64()});
    QCOMPARE(catalog.releases.size(), 3);
    QCOMPARE(catalog.releases[2].version, QStringLiteral("1.2.2"));
    const AppRelease& release = catalog.releases[0];
    QCOMPARE(release.minimumOS, QStringLiteral("5.10"));
    QVERIFY(release.artifacts && release.artifacts->contains(QStringLiteral("zip")));
    QCOMPARE(release.artifacts->value(QStringLiteral("zip")).size, 10);

    // `other` is a separate copy, so changing it leaves `release` as the reference. It is set back
    // before each new change, so every comparison differs in one respect: a cleared optional, one
    // digest character inside an artifact, or an additional artifact.
    AppRelease other = release;
    QCOMPARE(other, release);
    other.notes.reset();
    QVERIFY((other) != (release));
    other = release;
    (*other.artifacts)[QStringLiteral("zip")].sha256[0] = u'b';
    QVERIFY((other) != (release));
    other = release;
    other.artifacts->insert(QStringLiteral("deb"), ReleaseArtifact{});
    QVERIFY((other) != (release));
}

}  // namespace
}  // namespace quorvel

// The macro defines `main`, so it has to stand outside the namespaces. The guiless form creates a
// `QCoreApplication`, so the tests run without a display.
QTEST_GUILESS_MAIN(quorvel::ReleaseCatalogTest)
#include "ReleaseCatalogTest.moc"

// The HTTPS transport: the trusted-location rule, progress fractions, and fetches against a real
// HTTPS server on 127.0.0.1 whose certificate only the test's own CA vouches for.

#include <iterator>
#include <optional>

#include <QFile>
#include <QFileInfo>

#include "TestSupport.h"
#include "support/QtTrace.h"
#include "updates/ReleaseHTTP.h"

namespace quorvel {
namespace {

using test::Request;
using test::Response;

class ReleaseHTTPTest : public QObject {
    Q_OBJECT

  private slots:
    void trustedLocations();
    void progressFraction();
    void transfers_data();
    void transfers();
};

void ReleaseHTTPTest::trustedLocations() {
    const struct {
        const char* base;
        const char* location;
        bool trusted;
    } cases[] = {
        {"https://updates.example.test", "https://updates.example.test/quorvel/preview.json", true},
        {"https://updates.example.test", "https://updates.example.test/quorvel/", true},
        {"https://updates.example.test",
         "https://updates.example.test/quorvel/files/Quorvel-1.2.zip", true},
        {"https://updates.example.test", "HTTPS://Updates.Example.Test/quorvel/a.zip",
         true},  // parser lower-cases
        {"https://updates.example.test", "https://updates.example.test/quorvel/a%2Fb.zip", true},
        {"https://updates.example.test", "http://updates.example.test/quorvel/preview.json", false},
        {"https://updates.example.test", "https://updates.example.test/quorvel/preview.json?x=1",
         false},
        {"https://updates.example.test", "https://updates.example.test/quorvel/preview.json?",
         false},
        {"https://updates.example.test", "https://updates.example.test/quorvel/preview.json#top",
         false},
        {"https://updates.example.test", "https://user@updates.example.test/quorvel/preview.json",
         false},
        {"https://updates.example.test",
         "https://user:secret@updates.example.test/quorvel/preview.json", false},
        {"https://updates.example.test", "https://other.example.test/quorvel/preview.json", false},
        {"https://updates.example.test", "https://updates.example.test:443/quorvel/preview.json",
         false},
        {"https://updates.example.test", "https://updates.example.test/Quorvel/a.zip", false},
        {"https://updates.example.test", "https://updates.example.test/other/a.zip", false},
        {"https://updates.example.test", "https://updates.example.test/quorvel", false},
        {"https://updates.example.test", "https://updates.example.test/quorvelx/a.zip", false},
        {"https://updates.example.test", "https://updates.example.test/quorvel/../secret", false},
        {"https://updates.example.test", "https://updates.example.test/quorvel/%2E%2E/secret",
         false},
        {"https://updates.example.test", "https://updates.example.test/quorvel/./a.zip", false},
        {"https://updates.example.test", "/quorvel/preview.json", false},
        {"https://updates.example.test", "https://updates.example.test/quorvel/a b.zip", false},
        {"https://updates.example.test", "", false},
        {"https://127.0.0.1:8443", "https://127.0.0.1:8443/quorvel/preview.json", true},
        {"https://127.0.0.1:8443", "https://127.0.0.1/quorvel/preview.json", false},
        {"https://127.0.0.1:8443", "https://127.0.0.1:8444/quorvel/preview.json", false},
        {"https://127.0.0.1:8443", "https://localhost:8443/quorvel/preview.json", false},
        {"https://example.test/releases", "https://example.test/releases/quorvel/preview.json",
         true},
        {"https://example.test/releases", "https://example.test/quorvel/preview.json", false},
        {"https://example.test/releases", "https://example.test/releasesx/quorvel/preview.json",
         false},
        {"", "https://updates.example.test/quorvel/preview.json", false},
    };
    for (const auto& c : cases) {
        const testing::Trace trace(std::string(c.base) + " " + c.location);
        const ReleaseConfiguration configuration{
            QString::fromUtf8(c.base), QStringLiteral("preview"), {}};
        QCOMPARE(ReleaseHTTP::trusted(QString::fromUtf8(c.location), configuration).has_value(),
                 c.trusted);
    }
    const ReleaseConfiguration origin{
        QStringLiteral("https://updates.example.test"), QStringLiteral("preview"), {}};
    QCOMPARE(origin.catalogLocation(),
             QStringLiteral("https://updates.example.test/quorvel/preview.json"));
    QVERIFY(ReleaseHTTP::trusted(origin.catalogLocation(), origin));
}

void ReleaseHTTPTest::progressFraction() {
    const struct {
        qint64 written, limit;
        double fraction;
    } cases[] = {{0, 10, 0.0}, {5, 10, 0.5}, {10, 10, 1.0}, {11, 10, 1.0}, {0, 1, 0.0},
                 {1, 1, 1.0},  {1, 0, 1.0},  {3, 2, 1.0},   {1, 4, 0.25}};
    for (const auto& c : cases) {
        const testing::Trace trace(QStringLiteral("%1/%2").arg(c.written).arg(c.limit));
        QCOMPARE(ReleaseHTTP::fraction(c.written, c.limit), c.fraction);
    }
}

/// Fresh for every scenario (the rows of the test function that runs them).
class ReleaseHTTPServer {
  public:
    void catalogFetchedWithHeadersAndNothingStored();
    void redirectsOnlyToTrustedLocations();
    void onlyStatus200IsAccepted();
    void catalogSizeLimit();
    void archiveStreamedToFileWithProgress();
    void archiveLongerThanItsSizeIsCancelled();
    void stalledServerTimesOut();
    void cancellationMidTransfer();
    void untrustedCertificateIsRefused();
    void existingFileIsNeverOverwritten();

    ReleaseHTTPServer() : server([](const Request&) { return Response{}; }) {
        configuration = {server.origin(), QStringLiteral("preview"), {}};
        settings.ssl = test::testTLS().client;
    }

    QUrl location(const char* path) const { return QUrl(server.origin() + QLatin1String(path)); }

    struct CatalogResult {
        bool finished = false;
        std::optional<ReleaseError> error;
        QByteArray body;
    };
    CatalogResult fetchCatalog(const QUrl& url,
                               const std::function<void(ReleaseHTTP&)>& during = {}) {
        CatalogResult result;
        ReleaseHTTP http(256000, {}, configuration, settings);
        http.fetchCatalog(url, [&](std::optional<ReleaseError> error, QByteArray body) {
            result = {true, std::move(error), std::move(body)};
        });
        if (during) during(http);
        if (!test::waitUntil([&] { return result.finished; }))
            QTest::qFail("the fetch did not end", __FILE__, __LINE__);
        return result;
    }

    struct ArchiveResult {
        bool finished = false;
        std::optional<ReleaseError> error;
        QList<double> progress;
    };
    ArchiveResult fetchArchive(const QUrl& url, qint64 size, bool cancelOnProgress = false) {
        ArchiveResult result;
        ReleaseHTTP* self = nullptr;
        ReleaseHTTP http(
            size,
            [&](double value) {
                result.progress.append(value);
                if (cancelOnProgress && value > 0) self->cancel();
            },
            configuration, settings);
        self = &http;
        http.fetchArchive(url, file, [&](std::optional<ReleaseError> error) {
            result.finished = true;
            result.error = std::move(error);
        });
        if (!test::waitUntil([&] { return result.finished; }))
            QTest::qFail("the fetch did not end", __FILE__, __LINE__);
        return result;
    }

    testing::TempFolder temp;
    QString file = testing::qtPath(temp / "download.partial");
    test::HttpsServer server;
    ReleaseConfiguration configuration;
    ReleaseHTTP::Settings settings;
};

void ReleaseHTTPServer::catalogFetchedWithHeadersAndNothingStored() {
    server.setHandler([](const Request&) {
        return Response{200, {{"Set-Cookie", "session=abc; Path=/"}}, "{\"catalog\":1}"};
    });
    for (int round = 0; round < 2; ++round) {
        const CatalogResult result = fetchCatalog(location("/quorvel/preview.json"));
        QVERIFY2(!result.error, qPrintable(result.error->description()));
        QCOMPARE(result.body, QByteArray("{\"catalog\":1}"));
    }
    QCOMPARE(server.requests().size(), 2);
    for (const Request& request : server.requests()) {
        QCOMPARE(request.method, "GET");
        QCOMPARE(request.path, "/quorvel/preview.json");
        QCOMPARE(request.headers.value("user-agent"), "Quorvel-Updates/1");
        QCOMPARE(request.headers.value("cache-control"), "no-cache");
        QVERIFY(!(request.headers.contains("cookie")));
        QVERIFY(!(request.headers.contains("authorization")));
    }
}

void ReleaseHTTPServer::redirectsOnlyToTrustedLocations() {
    const QByteArray sameServer = "/quorvel/moved/preview.json";
    const QByteArray otherHost =
        "https://localhost:" + QByteArray::number(server.port()) + "/quorvel/preview.json";
    const struct {
        QByteArray target;
        bool followed;
    } cases[] = {{sameServer, true},
                 {otherHost, false},
                 {"/elsewhere/preview.json", false},
                 {sameServer + "?v=2", false}};
    for (const auto& c : cases) {
        const testing::Trace trace(c.target.toStdString());
        server.setHandler([&](const Request& request) {
            if (request.path == "/quorvel/preview.json" &&
                request.headers.value("host").startsWith("127.0.0.1"))
                return Response{
                    302, {{"Location", c.target}, {"Set-Cookie", "session=abc; Path=/"}}, "moved"};
            return Response{200, {}, "final"};
        });
        const qsizetype before = server.requests().size();
        const CatalogResult result = fetchCatalog(location("/quorvel/preview.json"));
        if (c.followed) {
            QVERIFY2(!result.error, qPrintable(result.error->description()));
            QCOMPARE(result.body, QByteArray("final"));
            QCOMPARE(server.requests().size(), before + 2);
            QCOMPARE(server.requests().last().path, sameServer);
            QVERIFY(!(server.requests().last().headers.contains("cookie")));
            QCOMPARE(server.requests().last().headers.value("user-agent"), "Quorvel-Updates/1");
        } else {
            QVERIFY(result.error);
            QCOMPARE(result.error->description(), QStringLiteral("Release server unavailable."));
            QCOMPARE(server.requests().size(), before + 1);
        }
    }
}

void ReleaseHTTPServer::onlyStatus200IsAccepted() {
    for (const int status : {203, 206, 304, 404, 500}) {
        const testing::Trace trace(status);
        server.setHandler([status](const Request&) {
            return Response{status, {}, status == 304 ? "" : "body"};
        });
        const CatalogResult catalog = fetchCatalog(location("/quorvel/preview.json"));
        QVERIFY(catalog.error);
        QCOMPARE(catalog.error->description(), QStringLiteral("Release server unavailable."));
        const ArchiveResult archive = fetchArchive(location("/quorvel/a.zip"), 4);
        QVERIFY(archive.error);
        QCOMPARE(archive.error->description(), QStringLiteral("Download unavailable."));
        QVERIFY(!(QFileInfo::exists(file)));
    }
}

void ReleaseHTTPServer::catalogSizeLimit() {
    for (const bool announced : {true, false}) {
        for (const qsizetype size : {256000, 256001}) {
            const testing::Trace trace(size);
            server.setHandler([&](const Request&) {
                return Response{200, {}, QByteArray(size, 'x'), announced ? -2 : -1};
            });
            const CatalogResult result = fetchCatalog(location("/quorvel/preview.json"));
            if (size == 256000) {
                QVERIFY(!(result.error));
                QCOMPARE(result.body.size(), 256000);
            } else {
                QVERIFY(result.error);
                QCOMPARE(result.error->description(), QStringLiteral("Update catalog too large."));
            }
        }
    }
}

void ReleaseHTTPServer::archiveStreamedToFileWithProgress() {
    QByteArray body(3 * 1048576 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < body.size(); ++i) body[i] = char(i * 31 % 251);
    server.setHandler([&](const Request&) { return Response{200, {}, body}; });
    const ArchiveResult result = fetchArchive(location("/quorvel/files/a.zip"), body.size());
    QVERIFY2(!result.error, qPrintable(result.error->description()));
    QFile stored(file);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), body);
    QVERIFY(!(result.progress.isEmpty()));
    QCOMPARE(result.progress.last(), 1.0);
    for (qsizetype i = 1; i < result.progress.size(); ++i)
        QVERIFY((result.progress[i - 1]) <= (result.progress[i]));
}

void ReleaseHTTPServer::archiveLongerThanItsSizeIsCancelled() {
    // The announced length alone must end the download: the server sends only a few bytes of
    // the longer body and then stays silent, so only the length check can cut it off.
    const struct {
        const char* name;
        qint64 contentLength;
        qsizetype bodySize;
        qint64 stallAfter;
    } cases[] = {
        {"announced length too long", 2000, 2000, 10},
        {"no length, runs over", -1, 2000, -1},
        {"announced length equals the size", 1000, 1000, -1},
    };
    for (const auto& c : cases) {
        const testing::Trace trace(c.name);
        const bool fits = c.bodySize <= 1000;
        server.setHandler([&](const Request&) {
            Response response{200, {}, QByteArray(c.bodySize, 'z'), c.contentLength};
            response.stallAfter = c.stallAfter;
            return response;
        });
        const ArchiveResult result = fetchArchive(location("/quorvel/a.zip"), 1000);
        if (fits) {
            QVERIFY(!(result.error));
            continue;
        }
        QVERIFY(result.error);
        QCOMPARE(result.error->kind(), ReleaseError::Kind::cancelled);
        QVERIFY(!(QFileInfo::exists(file)));
        // Progress is reported also on the callback that cancels.
        QVERIFY(!(result.progress.isEmpty()));
        for (const double value : result.progress) QVERIFY((value) <= (1.0));
    }
}

void ReleaseHTTPServer::stalledServerTimesOut() {
    using std::chrono::milliseconds;
    const struct {
        milliseconds transfer, whole;
    } cases[] = {{milliseconds(300), milliseconds(60000)},
                 {milliseconds(60000), milliseconds(300)}};
    server.setHandler([](const Request&) {
        Response response{200, {}, QByteArray(100, 'x')};
        response.stallAfter = 10;
        return response;
    });
    for (const auto& c : cases) {
        settings.transferTimeout = c.transfer;
        settings.wholeTimeout = c.whole;
        const CatalogResult catalog = fetchCatalog(location("/quorvel/preview.json"));
        QVERIFY(catalog.error);
        QCOMPARE(catalog.error->description(), QStringLiteral("The request timed out."));
        const ArchiveResult archive = fetchArchive(location("/quorvel/a.zip"), 100);
        QVERIFY(archive.error);
        QCOMPARE(archive.error->description(), QStringLiteral("The request timed out."));
        QVERIFY(!(QFileInfo::exists(file)));
    }
}

void ReleaseHTTPServer::cancellationMidTransfer() {
    server.setHandler([](const Request&) {
        Response response{200, {}, QByteArray(5000, 'x')};
        response.stallAfter = 1000;
        return response;
    });
    const ArchiveResult archive = fetchArchive(location("/quorvel/a.zip"), 5000, true);
    QVERIFY(archive.error);
    QCOMPARE(archive.error->kind(), ReleaseError::Kind::cancelled);
    QVERIFY(!(QFileInfo::exists(file)));

    const CatalogResult catalog =
        fetchCatalog(location("/quorvel/preview.json"), [&](ReleaseHTTP& http) {
            const qsizetype before = server.requests().size();
            QVERIFY(test::waitUntil([&] { return server.requests().size() > before; }));
            test::spin(50);
            http.cancel();
        });
    QVERIFY(catalog.error);
    QCOMPARE(catalog.error->kind(), ReleaseError::Kind::cancelled);
}

void ReleaseHTTPServer::untrustedCertificateIsRefused() {
    settings.ssl.reset();  // the system's CAs do not know the test CA
    server.setHandler([](const Request&) { return Response{200, {}, "{}"}; });
    const CatalogResult result = fetchCatalog(location("/quorvel/preview.json"));
    QVERIFY(result.error);
    QCOMPARE(result.error->kind(), ReleaseError::Kind::network);
    QVERIFY(server.requests().isEmpty());
}

void ReleaseHTTPServer::existingFileIsNeverOverwritten() {
    QFile existing(file);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("keep");
    existing.close();
    const ArchiveResult result = fetchArchive(location("/quorvel/a.zip"), 4);
    QVERIFY(result.error);
    QCOMPARE(result.error->kind(), ReleaseError::Kind::file);
    // The file system's own text, passed through as it stands.
    QFile again(file);
    QVERIFY(!(again.open(QIODevice::WriteOnly | QIODevice::NewOnly)));
    QCOMPARE(result.error->description(), again.errorString());
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("keep"));
}

/// The transfer scenarios: each runs against a fresh HTTPS server.
const struct {
    const char* name;
    void (ReleaseHTTPServer::*run)();
} scenarios[] = {
    {"catalogFetchedWithHeadersAndNothingStored",
     &ReleaseHTTPServer::catalogFetchedWithHeadersAndNothingStored},
    {"redirectsOnlyToTrustedLocations", &ReleaseHTTPServer::redirectsOnlyToTrustedLocations},
    {"onlyStatus200IsAccepted", &ReleaseHTTPServer::onlyStatus200IsAccepted},
    {"catalogSizeLimit", &ReleaseHTTPServer::catalogSizeLimit},
    {"archiveStreamedToFileWithProgress", &ReleaseHTTPServer::archiveStreamedToFileWithProgress},
    {"archiveLongerThanItsSizeIsCancelled",
     &ReleaseHTTPServer::archiveLongerThanItsSizeIsCancelled},
    {"stalledServerTimesOut", &ReleaseHTTPServer::stalledServerTimesOut},
    {"cancellationMidTransfer", &ReleaseHTTPServer::cancellationMidTransfer},
    {"untrustedCertificateIsRefused", &ReleaseHTTPServer::untrustedCertificateIsRefused},
    {"existingFileIsNeverOverwritten", &ReleaseHTTPServer::existingFileIsNeverOverwritten},
};

void ReleaseHTTPTest::transfers_data() {
    QTest::addColumn<int>("scenario");
    for (int i = 0; i < int(std::size(scenarios)); ++i) QTest::newRow(scenarios[i].name) << i;
}

void ReleaseHTTPTest::transfers() {
    QFETCH(int, scenario);
    (ReleaseHTTPServer().*scenarios[scenario].run)();
}

}  // namespace
}  // namespace quorvel

QTEST_GUILESS_MAIN(quorvel::ReleaseHTTPTest)
#include "ReleaseHTTPTest.moc"

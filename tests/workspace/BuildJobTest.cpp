// Tests of a workspace model's build job on its own: what arrives of a build's events, in order,
// for each way a build ends, and that nothing arrives once the job is deleted.

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include <QCoreApplication>
#include <QStringList>
#include <QtTest>

#include "engine/MosaicError.h"
#include "engine/MosaicFailure.h"
#include "support/Gate.h"
#include "workspace/BuildJob_p.h"

using namespace quorvel;
using detail::BuildJob;
using quorvel::testing::Gate;

namespace {

/// The events a job delivered, as text: "placement N", "progress F", "finished WxH",
/// "failed MESSAGE".
struct Delivered {
    QStringList events;

    BuildJob::Events sink() {
        return {
            [this](const Placement& p) { events << QStringLiteral("placement %1").arg(p.number); },
            [this](double f) { events << QStringLiteral("progress %1").arg(f); },
            [this](const Image& image) {
                events << QStringLiteral("finished %1x%2").arg(image.width()).arg(image.height());
            },
            [this](const QString& message) { events << QStringLiteral("failed ") + message; },
            [this](std::size_t photos) { events << QStringLiteral("photos %1").arg(photos); },
        };
    }
};

Placement placement(std::int64_t number) {
    Placement p;
    p.number = number;
    p.total = 3;
    return p;
}

const Image canvas(4, 3, PixelFormat::RGBX, std::vector<std::uint8_t>(4 * 3 * 4, 200));

/// Waits, without handling events, until `flag` is set.
bool waitWithoutEvents(const std::atomic<bool>& flag) {
    for (int i = 0; i < 120000 && !flag.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

}  // namespace

class BuildJobTest : public QObject {
    Q_OBJECT

  private slots:
    void eventsArriveInOrder_data() {
        QTest::addColumn<QString>("end");   // how the operation ends after its events
        QTest::addColumn<QString>("last");  // the job's last event; empty: none
        const QString render = QString::fromUtf8(description(MosaicError::cannotCreateImage));
        QTest::newRow("image") << "image"
                               << "finished 4x3";
        QTest::newRow("null image") << "null" << QStringLiteral("failed ") + render;
        QTest::newRow("engine failure")
            << "engine"
            << QStringLiteral("failed ") +
                   QString::fromUtf8(description(MosaicError::repetitionTooStrict));
        QTest::newRow("out of memory")
            << "memory"
            << QStringLiteral("failed ") + QString::fromUtf8(notEnoughMemoryDescription());
        // What escapes a library ends like a render failure; its own text is not shown.
        QTest::newRow("library failure") << "library" << QStringLiteral("failed ") + render;
        QTest::newRow("anything else") << "other" << QStringLiteral("failed ") + render;
        QTest::newRow("stopped") << "cancelled" << QString();
    }

    void eventsArriveInOrder() {
        QFETCH(QString, end);
        QFETCH(QString, last);
        Delivered delivered;
        std::atomic<bool> ended = false;
        const std::string how = end.toStdString();
        auto job = std::make_unique<BuildJob>(
            MosaicEngine::Request{},
            [&, how](const auto&, const auto& place, const auto& progress, const auto&) {
                const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> done(
                    &ended, [](std::atomic<bool>* e) { e->store(true); });
                progress(0.25);
                place(placement(1));
                place(placement(2));
                progress(0.5);
                if (how == "null") return Image();
                if (how == "engine")
                    throw MosaicFailure{
                        MosaicError::repetitionTooStrict, MosaicFailure::Cause::none, 0, {}};
                if (how == "memory") throw std::bad_alloc();
                if (how == "library") throw std::runtime_error("vips said no");
                if (how == "other") throw 42;
                if (how == "cancelled") throw MosaicFailure::stopped();
                return canvas;
            },
            delivered.sink());
        QVERIFY(waitWithoutEvents(ended));
        QVERIFY(delivered.events.isEmpty());  // every event is a queued call
        QStringList expected{"progress 0.25", "placement 1", "placement 2", "progress 0.5"};
        if (!last.isEmpty()) expected << last;
        QVERIFY(
            QTest::qWaitFor([&] { return delivered.events.size() >= expected.size(); }, 120000));
        QTest::qWait(20);  // nothing follows the last event
        QCOMPARE(delivered.events, expected);
    }

    void deletedJobDeliversNothingMore() {
        // Queued, not yet handled: dropped with the job.
        {
            Delivered delivered;
            std::atomic<bool> ended = false;
            auto job = std::make_unique<BuildJob>(
                MosaicEngine::Request{},
                [&](const auto&, const auto& place, const auto&, const auto&) {
                    const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> done(
                        &ended, [](std::atomic<bool>* e) { e->store(true); });
                    place(placement(1));
                    return canvas;
                },
                delivered.sink());
            QVERIFY(waitWithoutEvents(ended));
            job.reset();
            QCoreApplication::processEvents();
            QVERIFY(delivered.events.isEmpty());
        }
        // Sent after the job is gone: not posted at all, and the build was asked to stop.
        {
            Delivered delivered;
            auto gate = std::make_shared<Gate>();
            std::atomic<bool> stopAsked = false, ended = false;
            auto job = std::make_unique<BuildJob>(
                MosaicEngine::Request{},
                [&, gate](const auto&, const auto& place, const auto& progress, const auto& stop) {
                    const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> done(
                        &ended, [](std::atomic<bool>* e) { e->store(true); });
                    place(placement(1));
                    gate->wait();
                    stopAsked = stop.stop_requested();
                    place(placement(2));
                    progress(1);
                    return canvas;
                },
                delivered.sink());
            QVERIFY(QTest::qWaitFor([&] { return !delivered.events.isEmpty(); }, 120000));
            job.reset();
            gate->open();
            QVERIFY(waitWithoutEvents(ended));
            QCoreApplication::processEvents();
            QVERIFY(stopAsked.load());
            QCOMPARE(delivered.events, QStringList{"placement 1"});
        }
    }
};

QTEST_GUILESS_MAIN(BuildJobTest)
#include "BuildJobTest.moc"

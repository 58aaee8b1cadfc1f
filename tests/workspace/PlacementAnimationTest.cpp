// Tests of a workspace model's placement animation on its own, on a fake clock: each row is a
// sequence of events (placements of a build, a replay, ticks, pauses, speed changes, a stop)
// and what the animation shows after it.

#include <cstdint>
#include <map>
#include <vector>

#include <QImage>
#include <QStringList>
#include <QtTest>

#include "engine/MosaicAnimationSpeed.h"
#include "workspace/PlacementAnimation_p.h"

using namespace quorvel;
using detail::PlacementAnimation;

namespace {

constexpr int side = 100, cell = 10;

/// The cell of item `i` on a 100 × 100 canvas of 10 × 10 cells, row by row from the top (the
/// rectangle's origin is at the bottom-left).
Rect cellRect(std::int64_t i) {
    return Rect{double(i % 10 * cell), double(side - cell - i / 10 * cell), double(cell),
                double(cell)};
}

Placement placement(std::int64_t i, std::int64_t total, Size canvas = Size{side, side}) {
    Placement p;
    p.image = Image(cell, cell, PixelFormat::RGBA, std::vector<std::uint8_t>(cell * cell * 4, 255));
    p.rect = cellRect(i);
    p.canvasSize = canvas;
    p.number = i + 1;
    p.total = total;
    return p;
}

/// A finished print of 100 × 100 pixels and `count` records of its cells; with `outside`, the
/// last record lies beyond the print, so that no tile can be cut for it.
std::vector<MosaicTileRecord> records(int count, bool outside) {
    std::vector<MosaicTileRecord> list;
    for (int i = 0; i < count; ++i) {
        Rect rect = cellRect(i);
        if (outside && i == count - 1) rect = Rect{500, 500, double(cell), double(cell)};
        list.push_back(MosaicTileRecord{i + 1, "/photos/a.jpg", rect, Rect{0, 0, 1, 1}, 300});
    }
    return list;
}

const Picture finishedPrint{
    Image(side, side, PixelFormat::RGBX, std::vector<std::uint8_t>(side* side * 4, 90))};

}  // namespace

class PlacementAnimationTest : public QObject {
    Q_OBJECT

  private slots:
    void sequences_data() {
        // Events, separated by ";": "at T" sets the clock, "total N" the cells of the placements
        // that follow (10 by default), "add N" adds N placements, "bad" adds one whose canvas
        // no preview can be made for, "replay N" and "replay N outside" start a replay of N
        // records, "tick", "pause" and "resume", "speed RAW", "stop".
        QTest::addColumn<QString>("events");
        // What is checked afterwards, "key=value" separated by spaces: added (the last add's
        // outcome), placed (every count a step reported), ticked and frames (the signals'
        // counts), started, available, next (due time), running, paused, caughtUp, replay,
        // canvas, cell (alpha of the preview in the middle of the first cell).
        QTest::addColumn<QString>("expected");

        QTest::newRow("first placement starts the clock")
            << "at 5; add 1"
            << "added=started running=1 canvas=1 available=1 started=0 next=5";
        QTest::newRow("later placements are kept for later steps")
            << "add 1; add 2"
            << "added=buffered available=3 started=0";
        QTest::newRow("no preview for the first placement")
            << "bad"
            << "added=refused running=0 canvas=0 available=0";
        QTest::newRow("one a second") << "speed 1; add 5; tick; at 0.5; tick; at 1; tick"
                                      << "placed=1,2 ticked=3 started=2 next=2";
        QTest::newRow("automatic: a step of total / 360 rounded up")
            << "total 3000; speed 0; add 20; tick; at 0.034; tick"
            << "placed=9,18";
        QTest::newRow("never beyond what has arrived")
            << "speed 30; add 2; tick; at 1; tick; at 2; tick"
            << "placed=1,2 started=2";
        QTest::newRow("a late tick starts one step and goes on from now")
            << "speed 1; add 5; tick; at 3; tick"
            << "placed=1,2 next=4";
        QTest::newRow("paused ticks do nothing")
            << "speed 1; add 5; tick; at 0.2; pause; at 5; tick; tick"
            << "placed=1 ticked=1 frames=1 paused=1";
        QTest::newRow("resuming moves the next step by the pause")
            << "speed 1; add 5; tick; at 0.2; pause; at 10.2; resume; at 10.9; tick; at 11; tick"
            << "placed=1,2 next=12 paused=0";
        QTest::newRow("a new speed is due one of its intervals from now")
            << "speed 1; add 5; tick; at 0.5; speed 2"
            << "next=1";
        QTest::newRow("a new speed while paused counts from the pause")
            << "speed 1; add 5; tick; at 0.25; pause; at 7; speed 2; at 9; resume"
            << "next=9.5";
        QTest::newRow("frames while fades run")
            << "speed 1; add 1; tick; at 0.2; tick; at 0.5; tick; at 0.6; tick"
            << "frames=3 ticked=4 cell=255";
        QTest::newRow("not caught up while the last fade runs")
            << "speed 30; add 1; tick; at 0.3; tick"
            << "caughtUp=0";
        QTest::newRow("caught up once the last fade is over")
            << "speed 30; add 1; tick; at 0.45; tick"
            << "caughtUp=1";
        QTest::newRow("not caught up before the last arrived item starts")
            << "speed 1; add 2; tick; at 0.5; tick"
            << "caughtUp=0";
        QTest::newRow("stop puts it at rest")
            << "speed 1; add 3; tick; pause; stop"
            << "running=0 canvas=0 available=0 started=0 paused=0 speed=1";
        QTest::newRow("replay shows the records cut from the print")
            << "speed 30; replay 3; tick; at 0.04; tick; at 0.08; tick; at 1; tick"
            << "replay=1 running=1 available=3 placed=1,2,3 caughtUp=1 cell=255";
        QTest::newRow("a record that cannot be cut is left out of the replay")
            << "speed 30; replay 2 outside; tick; at 0.04; tick; at 1; tick"
            << "placed=1,2 started=2 caughtUp=1 cell=255";
        QTest::newRow("a stop ends the replay") << "replay 3; tick; stop"
                                                << "replay=0 running=0 available=0";
    }

    void sequences() {
        QFETCH(QString, events);
        QFETCH(QString, expected);

        double clock = 0;
        PlacementAnimation animation;
        animation.setClock([&] { return clock; });
        std::vector<std::int64_t> placed;
        int ticked = 0, frames = 0;
        connect(&animation, &PlacementAnimation::placed, this,
                [&](std::int64_t count) { placed.push_back(count); });
        connect(&animation, &PlacementAnimation::ticked, this, [&] { ++ticked; });
        connect(&animation, &PlacementAnimation::frame, this, [&] { ++frames; });

        std::int64_t total = 10, next = 0;
        QString added;
        const auto name = [](PlacementAnimation::Added a) {
            switch (a) {
                case PlacementAnimation::Added::buffered:
                    return QStringLiteral("buffered");
                case PlacementAnimation::Added::started:
                    return QStringLiteral("started");
                case PlacementAnimation::Added::refused:
                    break;
            }
            return QStringLiteral("refused");
        };
        for (const QString& event : events.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QStringList words = event.trimmed().split(QLatin1Char(' '));
            const QString& word = words.front();
            if (word == "at") {
                clock = words[1].toDouble();
            } else if (word == "total") {
                total = words[1].toLongLong();
            } else if (word == "add") {
                for (int i = 0; i < words[1].toInt(); ++i)
                    added = name(animation.add(placement(next++, total)));
            } else if (word == "bad") {
                added = name(animation.add(placement(next++, total, Size{0, 0})));
            } else if (word == "replay") {
                QVERIFY(
                    animation.replay(finishedPrint, records(words[1].toInt(), words.size() > 2)));
            } else if (word == "tick") {
                animation.tick();
            } else if (word == "pause" || word == "resume") {
                QCOMPARE(animation.isPaused(), word == "resume");
                animation.togglePause();
            } else if (word == "speed") {
                animation.setSpeed(*MosaicAnimationSpeeds::fromRaw(words[1].toLongLong()));
            } else if (word == "stop") {
                animation.stop();
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown event ") + event));
            }
        }

        QStringList counts;
        for (const std::int64_t count : placed) counts << QString::number(count);
        const QImage preview = animation.snapshot().qimage();
        const std::map<QString, QString> seen{
            {"added", added},
            {"placed", counts.join(QLatin1Char(','))},
            {"ticked", QString::number(ticked)},
            {"frames", QString::number(frames)},
            {"started", QString::number(animation.started())},
            {"available", QString::number(animation.available())},
            {"next", QString::number(animation.nextTime())},
            {"running", QString::number(animation.isRunning())},
            {"paused", QString::number(animation.isPaused())},
            {"caughtUp", QString::number(animation.isCaughtUp())},
            {"replay", QString::number(animation.isReplay())},
            {"canvas", QString::number(animation.hasCanvas())},
            {"speed", QString::number(MosaicAnimationSpeeds::rawValue(animation.speed()))},
            {"cell", preview.isNull() ? QStringLiteral("none")
                                      : QString::number(qAlpha(preview.pixel(5, 5)))},
        };
        for (const QString& check : expected.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QStringList pair = check.split(QLatin1Char('='));
            QVERIFY2(seen.count(pair[0]), qPrintable(pair[0]));
            QCOMPARE(pair[0] + "=" + seen.at(pair[0]), check);
        }
    }
};

QTEST_GUILESS_MAIN(PlacementAnimationTest)
#include "PlacementAnimationTest.moc"

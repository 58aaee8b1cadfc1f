// Helpers shared by the preview tests: records, picture differences, and the device pixel ratio
// a test runs at (QT_SCALE_FACTOR, announced in QUORVEL_TEST_SCALE by the CTest entry).

#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <QColor>
#include <QImage>
#include <QWidget>
#include <QWindow>
#include <QtTest>

#include "engine/MosaicTileRecord.h"
#include "support/QtPictures.h"

namespace quorvel::test {

using quorvel::testing::solid;
using quorvel::testing::stripes;

/// The device pixel ratio the test was started for: 1 unless QUORVEL_TEST_SCALE says otherwise.
inline double expectedScale() {
    const char* value = std::getenv("QUORVEL_TEST_SCALE");
    return value ? std::atof(value) : 1.0;
}

/// The device pixel ratio of `widget`'s shown window (0 without one). initTestCase() compares it
/// with expectedScale(), so that a run meant for ratio 2 cannot pass at ratio 1.
inline double shownScale(QWidget* widget) {
    QWindow* handle = widget->window()->windowHandle();
    if (!handle) return 0;
    return handle->devicePixelRatio();
}

inline MosaicTileRecord record(std::int64_t id, Rect rect, double dpi = 300,
                               std::filesystem::path source = "/photos/a.jpg") {
    MosaicTileRecord r;
    r.id = id;
    r.sourceURL = std::move(source);
    r.rect = rect;
    r.crop = Rect{0, 0, 1, 1};
    r.effectiveDPI = dpi;
    return r;
}

/// Mean absolute difference of the RGB components of `a` and `b` over `area` (pixels of both).
inline double meanDifference(const QImage& a, const QImage& b, const QRect& area) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    qint64 count = 0;
    for (int row = area.top(); row <= area.bottom(); ++row) {
        for (int col = area.left(); col <= area.right(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
            count += 3;
        }
    }
    return count ? sum / count : 0;
}

}  // namespace quorvel::test

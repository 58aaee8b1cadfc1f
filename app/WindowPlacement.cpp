#include "app/WindowPlacement_p.h"

#include <algorithm>
#include <cmath>

#include <QDataStream>
#include <QIODevice>

namespace quorvel::placement {

namespace {

/// What QWidget::saveGeometry() writes first: a magic number and its format's version.
constexpr quint32 geometryMagic = 0x1D9D0CB;
constexpr quint16 newestGeometryFormat = 3;

/// How much of a window must be on a screen to be reached: a title bar's worth.
constexpr int reachableWidth = 100;
constexpr int reachableHeight = 40;

}  // namespace

QRect firstGeometry(const QRect& available, const QSize& minimum) {
    const QSize size = QSize(int(std::lround(available.width() * firstWindowWidthShare)),
                             int(std::lround(available.height() * firstWindowHeightShare)))
                           .expandedTo(minimum);
    // Centred on each axis where it fits; where it does not (a screen smaller than the
    // window's minimum), from the area's start, so that its top-left corner stays on screen.
    const auto start = [](int from, int length, int room) {
        return length <= room ? from + (room - length) / 2 : from;
    };
    return QRect(start(available.x(), size.width(), available.width()),
                 start(available.y(), size.height(), available.height()), size.width(),
                 size.height());
}

bool placesOnScreen(const QByteArray& saved, const std::vector<QRect>& screens) {
    QDataStream in(saved);
    in.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    in >> magic >> major >> minor;
    if (in.status() != QDataStream::Ok || magic != geometryMagic || major < 1 ||
        major > newestGeometryFormat)
        return false;
    QRect frame, normal;
    qint32 screen = 0;
    quint8 maximized = 0, fullScreen = 0;
    in >> frame >> normal >> screen >> maximized >> fullScreen;
    if (in.status() != QDataStream::Ok) return false;
    // A maximised or full-screen window takes its screen's size when restored; the normal
    // geometry is where it goes back to.
    const QRect placed = normal.isValid() ? normal : frame;
    if (!placed.isValid() || placed.width() > 100000 || placed.height() > 100000) return false;
    return std::any_of(screens.begin(), screens.end(), [&](const QRect& area) {
        const QRect shared = area.intersected(placed);
        return shared.width() >= std::min(reachableWidth, placed.width()) &&
               shared.height() >= std::min(reachableHeight, placed.height());
    });
}

QRect cascaded(QRect geometry, const std::vector<QPoint>& taken, const QRect& available) {
    constexpr int step = 32;
    for (int i = 0; i < 20; ++i) {
        if (std::find(taken.begin(), taken.end(), geometry.topLeft()) == taken.end())
            return geometry;
        const QRect next = geometry.translated(step, step);
        // A window that fits steps while it still fits; one larger than the area while its
        // top-left corner, where its title bar is, stays on it.
        const bool fits =
            geometry.width() <= available.width() && geometry.height() <= available.height();
        const bool room = fits ? available.contains(next)
                               : available.contains(QRect(next.topLeft(), QSize(200, 40)));
        if (!room) return geometry;
        geometry = next;
    }
    return geometry;
}

}  // namespace quorvel::placement

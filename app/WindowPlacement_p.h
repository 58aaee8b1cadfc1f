#pragma once

// Private: where a workspace window opens, and whether a stored place can be used.

#include <vector>

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace quorvel::placement {

/// The shares of the screen's available width and height a first window takes. The settings
/// sit above the preview in the wide layout, so the height is what the preview gains from.
inline constexpr double firstWindowWidthShare = 0.8;
inline constexpr double firstWindowHeightShare = 0.9;

/// A first window on a screen whose available area is `available`: 80 % of its width and 90 %
/// of its height,
/// but no smaller than `minimum`, centred in it (on an axis on which it does not fit, from the
/// area's start).
QRect firstGeometry(const QRect& available, const QSize& minimum);

/// Whether `saved` (what QWidget::saveGeometry() gave) is a window geometry whose window, not
/// maximised or in full screen, overlaps one of `screens` (their available areas) by at least
/// a title bar's worth. False for bytes of any other kind.
bool placesOnScreen(const QByteArray& saved, const std::vector<QRect>& screens);

/// `geometry` moved down and right in steps until none of `taken` is its top-left corner, as
/// long as it stays inside `available` (a window larger than it: as long as its top-left
/// corner does); so that a new window does not hide one exactly behind it.
QRect cascaded(QRect geometry, const std::vector<QPoint>& taken, const QRect& available);

}  // namespace quorvel::placement

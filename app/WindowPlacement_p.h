#pragma once

// Private: where a workspace window opens, and whether a stored place can be used.

#include <vector>

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace quorvel::placement {

/// The share of the screen's available area a first window takes on each side.
inline constexpr double firstWindowShare = 0.8;

/// A first window on a screen whose available area is `available`: 80 % of it on each side,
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

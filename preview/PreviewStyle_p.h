#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

namespace quorvel::style {

/// The warning orange of outlines and of the inspector's low-resolution line: the desktop has no
/// palette role for it, so it is the one fixed colour, in a lighter shade on dark palettes.
QColor orange(const QPalette& palette);

/// Secondary text: the palette's placeholder-text colour.
QColor secondary(const QPalette& palette);

/// Text styles derived from the application font `base`.
QFont title2(const QFont& base);    ///< about 1.4 ×, bold
QFont headline(const QFont& base);  ///< body size, bold
QFont callout(const QFont& base);   ///< about 0.92 ×
QFont caption(const QFont& base);   ///< about 0.85 ×

}  // namespace quorvel::style

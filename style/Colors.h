#pragma once

// The colours the windows draw with besides the palette's own roles.

#include <QColor>
#include <QPalette>

namespace quorvel::style {

/// The warning orange of outlines and of the inspector's low-resolution line: the desktop has no
/// palette role for it, so it is the one fixed colour, in a lighter shade on dark palettes. Any
/// thread.
QColor orange(const QPalette& palette);

/// Secondary text: the palette's placeholder-text colour. Any thread.
QColor secondary(const QPalette& palette);

}  // namespace quorvel::style

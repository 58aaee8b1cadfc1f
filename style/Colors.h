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

/// The contrast ratio of two opaque colours as the web accessibility guidelines define it:
/// (L1 + 0.05) ÷ (L2 + 0.05) of their relative luminances, the lighter one first; 1 to 21. Any
/// thread.
double contrast(const QColor& a, const QColor& b);

/// The least contrast of a prominent button's text on its fill.
inline constexpr double accentContrast = 4.5;

/// The fill and text of a prominent (accent-filled) button.
struct AccentColors {
    QColor fill;
    QColor text;
};

/// The prominent button's colours in `group`: the palette's highlighted text on its highlight,
/// the highlight darkened (light text) or lightened (dark text) as far as it takes to give the
/// text a contrast of at least accentContrast. Any thread.
AccentColors accent(const QPalette& palette, QPalette::ColorGroup group = QPalette::Active);

/// Text in the accent colour on the window colour of `group`: the palette's highlight, made
/// lighter on a dark window or darker on a light one as far as it takes to reach a contrast of
/// accentContrast. Any thread.
QColor accentText(const QPalette& palette, QPalette::ColorGroup group = QPalette::Active);

/// The application's palette on a dark desktop: light text on dark grey, for the Fusion style,
/// with every text role and the placeholder (secondary) text readable on its background. Any
/// thread.
QPalette darkPalette();

}  // namespace quorvel::style

/*
 * Derives the preview's text colours and fonts from the palette and base font passed in, keeping
 * no state.
 */
#include "preview/PreviewStyle_p.h"

namespace quorvel::style {

namespace {

// A QFont is sized in points or in pixels, and the getter of the unit not in use returns -1. Pixel
// sizes are whole numbers, hence the rounding: 15 at 0.85 gives 12.75, so 13.
QFont scaled(const QFont& base, double factor, bool bold = false) {
    QFont font = base;
    if (base.pointSizeF() > 0) {
        font.setPointSizeF(base.pointSizeF() * factor);
    } else if (base.pixelSize() > 0) {
        font.setPixelSize(qRound(base.pixelSize() * factor));
    }
    if (bold) font.setBold(true);
    return font;
}

}  // namespace

QColor orange(const QPalette& palette) {
    // A window colour of lightness below 0.5 counts as a dark palette.
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? QColor(255, 159, 10)
                                                              : QColor(255, 149, 0);
}

QColor secondary(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

QFont title2(const QFont& base) { return scaled(base, 1.4, true); }
QFont headline(const QFont& base) { return scaled(base, 1.0, true); }
QFont callout(const QFont& base) { return scaled(base, 0.92); }
QFont caption(const QFont& base) { return scaled(base, 0.85); }

}  // namespace quorvel::style

#include "style/Colors.h"

namespace quorvel::style {

QColor orange(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? QColor(255, 159, 10)
                                                              : QColor(255, 149, 0);
}

QColor secondary(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

}  // namespace quorvel::style

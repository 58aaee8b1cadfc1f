#include "style/Colors.h"

#include <algorithm>
#include <cmath>

namespace quorvel::style {

QColor orange(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? QColor(255, 159, 10)
                                                              : QColor(255, 149, 0);
}

QColor secondary(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

namespace {

double channel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double luminance(const QColor& color) {
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) +
           0.0722 * channel(rgb.blueF());
}

}  // namespace

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

AccentColors accent(const QPalette& palette, QPalette::ColorGroup group) {
    AccentColors colors{palette.color(group, QPalette::Highlight).toRgb(),
                        palette.color(group, QPalette::HighlightedText).toRgb()};
    colors.fill.setAlpha(255);
    colors.text.setAlpha(255);
    if (contrast(colors.fill, colors.text) >= accentContrast) return colors;
    // Moving the fill's lightness away from the text's keeps its hue; a text of middle
    // lightness may not reach the contrast on any fill, and then black or white is taken.
    const bool lightText = luminance(colors.text) > 0.18;
    QColor fill = colors.fill;
    for (int i = 0; i < 100 && contrast(fill, colors.text) < accentContrast; ++i) {
        float h, s, l, a;
        fill.getHslF(&h, &s, &l, &a);
        l = lightText ? std::max(0.0f, l - 0.01f) : std::min(1.0f, l + 0.01f);
        fill = QColor::fromHslF(h, s, l, 1.0f).toRgb();
    }
    colors.fill = fill;
    if (contrast(colors.fill, colors.text) < accentContrast) {
        const QColor black(0, 0, 0), white(255, 255, 255);
        colors.text = contrast(fill, black) >= contrast(fill, white) ? black : white;
    }
    return colors;
}

QColor accentText(const QPalette& palette, QPalette::ColorGroup group) {
    QColor text = palette.color(group, QPalette::Highlight).toRgb();
    text.setAlpha(255);
    const QColor window = palette.color(group, QPalette::Window).toRgb();
    const bool darkWindow = luminance(window) < 0.18;
    for (int i = 0; i < 100 && contrast(text, window) < accentContrast; ++i) {
        float h, s, l, a;
        text.getHslF(&h, &s, &l, &a);
        l = darkWindow ? std::min(1.0f, l + 0.01f) : std::max(0.0f, l - 0.01f);
        text = QColor::fromHslF(h, s, l, 1.0f).toRgb();
    }
    return text;
}

QPalette darkPalette() {
    const QColor window(45, 45, 45), base(30, 30, 30), button(58, 58, 58);
    const QColor text(232, 232, 232), disabledText(128, 128, 128);
    const QColor highlight(53, 132, 228);
    QPalette palette(button, window);
    const auto all = [&](QPalette::ColorRole role, const QColor& color) {
        palette.setColor(QPalette::All, role, color);
    };
    all(QPalette::Window, window);
    all(QPalette::WindowText, text);
    all(QPalette::Base, base);
    all(QPalette::AlternateBase, QColor(38, 38, 38));
    all(QPalette::ToolTipBase, QColor(60, 60, 60));
    all(QPalette::ToolTipText, text);
    all(QPalette::Text, text);
    all(QPalette::Button, button);
    all(QPalette::ButtonText, text);
    all(QPalette::BrightText, QColor(255, 255, 255));
    all(QPalette::Light, QColor(80, 80, 80));
    all(QPalette::Midlight, QColor(68, 68, 68));
    all(QPalette::Mid, QColor(40, 40, 40));
    all(QPalette::Dark, QColor(22, 22, 22));
    all(QPalette::Shadow, QColor(0, 0, 0));
    all(QPalette::Highlight, highlight);
    all(QPalette::HighlightedText, QColor(255, 255, 255));
    all(QPalette::Link, QColor(120, 174, 255));
    all(QPalette::LinkVisited, QColor(190, 150, 255));
    all(QPalette::PlaceholderText, QColor(165, 165, 165));
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    // Disabled text is drawn etched with the light colour beside it, which on a dark window
    // would show as a second text.
    palette.setColor(QPalette::Disabled, QPalette::Light, window);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(70, 70, 70));
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, QColor(150, 150, 150));
    return palette;
}

}  // namespace quorvel::style

#pragma once

// The text styles every window shares. Fonts follow the application font, colours the palette.

#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QWidget>

namespace quorvel::style {

/// The text roles of the windows, as factors of the application font.
enum class Text { body, largeTitle, title2, headline, subheadline, callout, caption };

/// `base` sized and weighted for `role`: large title about 1.8 times, title 2 about 1.4 times,
/// subheadline and callout about 0.92 times, caption about 0.85 times the base size; headline
/// bold. GUI thread.
QFont font(Text role, const QFont& base);

/// A label in `role`'s font; `colour` is the palette role it draws with (the secondary colour is
/// `QPalette::PlaceholderText`, the accent colour `QPalette::Highlight`, kept readable on the
/// window colour as style::accentText), so it follows palette changes. The text is plain text,
/// never rich text. Owned by `parent`. GUI thread.
QLabel* label(const QString& text, Text role, QWidget* parent = nullptr,
              QPalette::ColorRole colour = QPalette::WindowText);

/// `label` with its font in `weight`; returns `label`. GUI thread.
QLabel* weighted(QLabel* label, QFont::Weight weight);

}  // namespace quorvel::style

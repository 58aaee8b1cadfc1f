#pragma once

// Text styles and symbols shared by the update, help and About views. Fonts follow the
// application font, colours the palette, symbols the desktop's icon theme.

#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPainter;
class QScrollArea;
class QVBoxLayout;

namespace quorvel::style {

/// The text roles the views use, as factors of the application font.
enum class Text { body, largeTitle, title2, headline, subheadline, callout, caption };

/// `base` sized and weighted for `role`: large title about 1.8 times, title 2 about 1.4 times,
/// subheadline and callout about 0.92 times, caption about 0.85 times the base size; headline
/// bold.
QFont font(Text role, const QFont& base);

/// A label in `role`'s font; `colour` is the palette role it draws with (the secondary colour is
/// `QPalette::PlaceholderText`, the accent colour `QPalette::Highlight`), so it follows palette
/// changes. The text is plain text, never rich text.
QLabel* label(const QString& text, Text role, QWidget* parent = nullptr,
              QPalette::ColorRole colour = QPalette::WindowText);

/// `label` with its font in `weight`.
QLabel* weighted(QLabel* label, QFont::Weight weight);

/// Makes `area` a vertically scrolling page (no frame, no horizontal scrolling) and gives it its
/// content: a column with a 24-point margin and `spacing` between its rows, at most
/// `maximumWidth` wide and centred when the page is wider. Returns the column's layout.
QVBoxLayout* scrollingPage(QScrollArea* area, int spacing, int maximumWidth = QWIDGETSIZE_MAX);

/// A symbol of the desktop's icon theme. Monochrome icons (the "-symbolic" forms) are drawn in
/// the colour of the text they stand beside, full-colour icons as they are.
class Symbol {
  public:
    /// The monochrome form of the first of `names` the theme has, else the first full-colour
    /// icon among `names`; a null symbol when the theme has none, so that callers leave it out
    /// instead of showing an empty box.
    static Symbol find(const QStringList& names);
    bool isNull() const { return icon_.isNull(); }
    /// Draws the symbol into `rect`, sharp at the painter's device pixel ratio.
    void paint(QPainter& painter, const QRect& rect, const QColor& colour) const;

  private:
    QIcon icon_;
    bool monochrome_ = false;
};

/// A symbol `size` device-independent pixels square, drawn in the palette's `colour` role.
/// Hidden from accessibility tools, which read the text beside it.
class SymbolLabel : public QWidget {
  public:
    SymbolLabel(const Symbol& symbol, int size, QPalette::ColorRole colour,
                QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Symbol symbol_;
    int size_;
    QPalette::ColorRole colour_;
};

/// A row of an optional symbol and a label in `role`'s font: the symbol is left out when the
/// icon theme has none of `iconNames`.
QWidget* symbolTitle(const QString& text, const QStringList& iconNames, Text role,
                     QWidget* parent = nullptr);

}  // namespace quorvel::style

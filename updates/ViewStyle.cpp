/*
 * Builds widgets with a common look: fonts by role, plain-text labels, a centred scrolling column
 * and theme icons tinted to the palette. Roles pass through font() into label(), and symbolTitle()
 * joins such a label with an icon found by Symbol::find() and drawn by SymbolLabel.
 */
#include "updates/ViewStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel::style {

// Scales the base font in whichever unit it was set: 10 pt at 1.4 becomes 14 pt, while 13 px at
// 0.85 gives 11.05 and rounds to 11 px. Headline changes only the weight.
QFont font(Text role, const QFont& base) {
    double factor = 1;
    QFont result = base;
    switch (role) {
        case Text::body:
            break;
        case Text::largeTitle:
            factor = 1.8;
            break;
        case Text::title2:
            factor = 1.4;
            break;
        case Text::headline:
            result.setWeight(QFont::Bold);
            break;
        case Text::subheadline:
        case Text::callout:
            factor = 0.92;
            break;
        case Text::caption:
            factor = 0.85;
            break;
    }
    if (factor != 1) {
        // Qt returns -1 for the unit a font was not set in, so only one branch applies.
        if (base.pointSizeF() > 0)
            result.setPointSizeF(base.pointSizeF() * factor);
        else if (base.pixelSize() > 0)
            result.setPixelSize(qRound(base.pixelSize() * factor));
    }
    return result;
}

QLabel* label(const QString& text, Text role, QWidget* parent, QPalette::ColorRole colour) {
    auto* result = new QLabel(parent);
    // Shows markup in the text literally instead of rendering it.
    result->setTextFormat(Qt::PlainText);
    result->setText(text);
    result->setFont(font(role, result->font()));
    result->setForegroundRole(colour);
    return result;
}

QLabel* weighted(QLabel* label, QFont::Weight weight) {
    QFont font = label->font();
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

namespace {

// A column that keeps to a maximum width by widening its side margins.
class CentredColumn : public QWidget {
  public:
    CentredColumn(int maximumWidth, QWidget* parent)
        : QWidget(parent), maximumWidth_(maximumWidth) {}

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // At width 1000 with a maximum of 600 each side margin is 200 + 24 = 224; at or below the
        // maximum it is 24.
        const int side = std::max(0, (width() - maximumWidth_) / 2) + margin;
        if (layout()->contentsMargins().left() != side)
            layout()->setContentsMargins(side, margin, side, margin);
    }

  private:
    static constexpr int margin = 24;
    int maximumWidth_;
};

}  // namespace

QVBoxLayout* scrollingPage(QScrollArea* area, int spacing, int maximumWidth) {
    area->setFrameShape(QFrame::NoFrame);
    // The area then resizes the column with its viewport, and that resize recomputes the side
    // margins.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new CentredColumn(maximumWidth, area);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(spacing);
    // The layout must be in place by now, because resizeEvent() relies on it.
    area->setWidget(column);
    return layout;
}

// Tries every symbolic variant before any plain name, so for "a" and "b" an existing "b-symbolic"
// wins over "a". With no match the symbol gets no icon.
Symbol Symbol::find(const QStringList& names) {
    Symbol symbol;
    for (const QString& name : names) {
        const QString monochrome = name + QStringLiteral("-symbolic");
        if (QIcon::hasThemeIcon(monochrome)) {
            symbol.icon_ = QIcon::fromTheme(monochrome);
            symbol.monochrome_ = true;
            return symbol;
        }
    }
    for (const QString& name : names)
        if (QIcon::hasThemeIcon(name)) {
            symbol.icon_ = QIcon::fromTheme(name);
            return symbol;
        }
    return symbol;
}

void Symbol::paint(QPainter& painter, const QRect& rect, const QColor& colour) const {
    if (!monochrome_) {
        // QIcon::paint picks the pixmap for the painter's device pixel ratio.
        icon_.paint(&painter, rect);
        return;
    }
    QPixmap pixmap = icon_.pixmap(rect.size(), painter.device()->devicePixelRatioF());
    if (pixmap.isNull()) return;
    {
        QPainter tint(&pixmap);
        // SourceIn keeps the icon's alpha and replaces its colour. The inner scope ends this
        // painter before the pixmap is drawn.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(QRect(QPoint(0, 0), pixmap.size()), colour);
    }
    // The source rect counts device pixels, so at ratio 2 a 32-pixel pixmap fills a 16-unit rect.
    painter.drawPixmap(QRectF(rect), pixmap, QRectF(QPointF(0, 0), pixmap.size()));
}

SymbolLabel::SymbolLabel(const Symbol& symbol, int size, QPalette::ColorRole colour,
                         QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), colour_(colour) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // An enabled symbol uses the active colours even in an inactive window.
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    symbol_.paint(painter, QRect(QPoint(0, 0), sizeHint()), palette().color(group, colour_));
}

QWidget* symbolTitle(const QString& text, const QStringList& iconNames, Text role,
                     QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel* title = label(text, role, row);
    const Symbol symbol = Symbol::find(iconNames);
    // Without a theme icon the row holds the title alone; otherwise the icon is as tall as the
    // title's font.
    if (!symbol.isNull()) {
        const int size = QFontMetrics(title->font()).height();
        layout->addWidget(new SymbolLabel(symbol, size, QPalette::WindowText, row), 0,
                          Qt::AlignVCenter);
    }
    layout->addWidget(title, 0, Qt::AlignVCenter);
    // Takes up the spare width, so icon and title stay together.
    layout->addStretch(1);
    return row;
}

}  // namespace quorvel::style

#include "style/SymbolLabel.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "style/TextStyle.h"

namespace quorvel::style {

SymbolLabel::SymbolLabel(const Symbol& symbol, int size, QPalette::ColorRole colour,
                         QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), colour_(colour) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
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
    if (!symbol.isNull()) {
        const int size = QFontMetrics(title->font()).height();
        layout->addWidget(new SymbolLabel(symbol, size, QPalette::WindowText, row), 0,
                          Qt::AlignVCenter);
    }
    layout->addWidget(title, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return row;
}

}  // namespace quorvel::style

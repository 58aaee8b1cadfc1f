#include "style/Symbol.h"

#include <QPainter>
#include <QPixmap>

namespace quorvel::style {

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
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(QRect(QPoint(0, 0), pixmap.size()), colour);
    }
    painter.drawPixmap(QRectF(rect), pixmap, QRectF(QPointF(0, 0), pixmap.size()));
}

}  // namespace quorvel::style

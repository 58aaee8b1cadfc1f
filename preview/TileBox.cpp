#include "preview/TileBox_p.h"

#include <QPainter>

#include "style/Colors.h"

namespace quorvel {

TileBox::TileBox(QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    setAccessibleDescription(tr("Unavailable"));
}

void TileBox::setImage(const QImage& image) {
    image_ = image;
    scaled_ = QImage();
    setAccessibleDescription(image_.isNull() ? tr("Unavailable") : QString());
    update();
}

void TileBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.12f);
    painter.fillRect(rect(), fill);
    if (image_.isNull()) {
        painter.setPen(style::secondary(palette()));
        painter.drawText(rect(), Qt::AlignCenter, tr("Unavailable"));
        return;
    }
    const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                        fitted);
    // Scaled once to the device pixels it covers with an area-averaging filter, so a large crop
    // does not alias and the box stays sharp at any device pixel ratio.
    const double dpr = devicePixelRatioF();
    const QSize device = (fitted * dpr).toSize().expandedTo(QSize(1, 1));
    if (scaled_.size() != device) {
        scaled_ = image_.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, scaled_);
}

}  // namespace quorvel

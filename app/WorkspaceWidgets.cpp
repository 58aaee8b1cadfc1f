#include "app/WorkspaceWidgets_p.h"

#include <algorithm>
#include <cmath>

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include "style/TextStyle.h"

namespace quorvel {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize ElidedLabel::minimumSizeHint() const {
    // Room for a few characters around the ellipsis; the layout gives more when it has it.
    QSize size = QLabel::minimumSizeHint();
    size.setWidth(fontMetrics().horizontalAdvance(QStringLiteral("MMM…MM")));
    return size;
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    style()->drawItemText(&painter, area, int(alignment() | Qt::AlignVCenter), palette(),
                          isEnabled(), shown, foregroundRole());
}

SettingSlider::SettingSlider(const QString& title, MosaicSettings::Range range, ValueText text,
                             Moved moved, QWidget* parent)
    : QWidget(parent), range_(range), text_(std::move(text)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    QLabel* titleLabel = style::label(title, style::Text::body, this);
    row->addWidget(titleLabel);
    row->addStretch(1);
    value_ = style::label(QString(), style::Text::body, this, QPalette::PlaceholderText);
    // Monospaced digits, so that the text keeps its width while the slider moves.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (font().pointSizeF() > 0) digits.setPointSizeF(font().pointSizeF());
    value_->setFont(digits);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value_);
    column->addLayout(row);

    // The slider counts steps, so that dragging moves from step to step.
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, int((range.maximum - range.minimum) / range.step));
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    slider_->setTracking(true);
    slider_->setAccessibleName(title);
    titleLabel->setBuddy(slider_);
    column->addWidget(slider_);
    connect(slider_, &QSlider::valueChanged, this, [this, moved = std::move(moved)](int step) {
        const std::int64_t value = range_.minimum + std::int64_t(step) * range_.step;
        value_->setText(text_(value));
        moved(value);
    });
}

void SettingSlider::display(std::int64_t value) {
    value_->setText(text_(value));
    const double steps = double(value - range_.minimum) / double(range_.step);
    const int position = int(std::clamp(std::lround(steps), 0L, long(slider_->maximum())));
    const QSignalBlocker blocker(slider_);
    slider_->setValue(position);
}

}  // namespace quorvel

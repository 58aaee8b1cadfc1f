#include "app/WorkspaceWidgets_p.h"

#include <algorithm>
#include <cmath>

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include "style/Colors.h"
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
    // Only the width is replaced. The base hint would ask for the whole text and stop the layout
    // from shrinking the label.
    size.setWidth(fontMetrics().horizontalAdvance(QStringLiteral("MMM…MM")));
    return size;
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    // Elided anew at each paint from the current width, so text() is never altered.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    style()->drawItemText(&painter, area, int(alignment() | Qt::AlignVCenter), palette(),
                          isEnabled(), shown, foregroundRole());
}

AccentButton::AccentButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setAttribute(Qt::WA_Hover);
}

void AccentButton::paintEvent(QPaintEvent* event) {
    if (!isEnabled()) {
        QPushButton::paintEvent(event);
        return;
    }
    QStyleOptionButton option;
    initStyleOption(&option);
    const QPalette::ColorGroup group = isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    const style::AccentColors colors = style::accent(palette(), group);
    // Hovering and pressing move the fill away from the text, so its contrast only grows.
    const bool lightText = colors.text.lightnessF() > colors.fill.lightnessF();
    QColor fill = colors.fill;
    if (isDown()) {
        fill = lightText ? fill.darker(125) : fill.lighter(125);
    } else if (option.state & QStyle::State_MouseOver) {
        fill = lightText ? fill.darker(110) : fill.lighter(110);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    constexpr double radius = 4;
    painter.setPen(QPen(lightText ? fill.darker(130) : fill.darker(115), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(area, radius, radius);
    if ((option.state & QStyle::State_HasFocus) &&
        (option.state & QStyle::State_KeyboardFocusChange)) {
        QPen ring(colors.text, 1.5);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(area.adjusted(2.5, 2.5, -2.5, -2.5), radius - 2, radius - 2);
    }
    option.palette.setColor(QPalette::ButtonText, colors.text);
    option.palette.setColor(QPalette::WindowText, colors.text);
    option.state &= ~QStyle::State_HasFocus;  // the frame above stands for it
    style()->drawControl(QStyle::CE_PushButtonLabel, &option, &painter, this);
}

namespace {

/// A splitter handle drawn as one line in its middle, in the colours of a sunken divider.
class LineHandle : public QSplitterHandle {
  public:
    LineHandle(Qt::Orientation orientation, QSplitter* parent)
        : QSplitterHandle(orientation, parent) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QStyleOptionFrame option;
        option.initFrom(this);
        option.frameShape = orientation() == Qt::Horizontal ? QFrame::VLine : QFrame::HLine;
        option.state |= QStyle::State_Sunken;
        option.lineWidth = 1;
        option.rect = orientation() == Qt::Horizontal ? QRect(width() / 2 - 1, 0, 2, height())
                                                      : QRect(0, height() / 2 - 1, width(), 2);
        style()->drawControl(QStyle::CE_ShapedFrame, &option, &painter, this);
    }
};

}  // namespace

SidebarSplitter::SidebarSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setHandleWidth(5);
    setChildrenCollapsible(false);
}

QSplitterHandle* SidebarSplitter::createHandle() { return new LineHandle(orientation(), this); }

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

    // The slider counts the setting's own units, so that a value between two steps is shown
    // where it is; every move by the user is put on a step before it is written.
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(int(range.minimum), int(range.maximum));
    slider_->setSingleStep(int(range.step));
    slider_->setPageStep(int(range.step));
    slider_->setTickInterval(int(range.step));
    slider_->setTracking(true);
    slider_->setAccessibleName(title);
    titleLabel->setBuddy(slider_);
    column->addWidget(slider_);
    connect(slider_, &QAbstractSlider::actionTriggered, this, [this](int action) {
        // The slider has computed its new position but not taken it yet. A move that is no
        // drag is the wheel's, which counts in steps as the keys do.
        const bool stepped = action == QAbstractSlider::SliderSingleStepAdd ||
                             action == QAbstractSlider::SliderSingleStepSub ||
                             action == QAbstractSlider::SliderPageStepAdd ||
                             action == QAbstractSlider::SliderPageStepSub ||
                             (action == QAbstractSlider::SliderMove && !slider_->isSliderDown());
        slider_->setSliderPosition(snapped(slider_->sliderPosition(), slider_->value(), stepped));
    });
    connect(slider_, &QSlider::valueChanged, this, [this, moved = std::move(moved)](int value) {
        // A value set by hand (accessibility tools, tests) is put on a step as well.
        const int step = snapped(value, value, false);
        if (step != value) {
            slider_->setValue(step);
            return;
        }
        value_->setText(text_(step));
        moved(step);
    });
}

int SettingSlider::snapped(int value, int from, bool stepped) const {
    const std::int64_t first = range_.minimum, step = range_.step;
    const auto clampToRange = [&](std::int64_t v) {
        return int(std::clamp(v, range_.minimum, range_.maximum));
    };
    if (!stepped || value == from) {
        const double steps = double(value - first) / double(step);
        return clampToRange(first + std::llround(steps) * step);
    }
    // From `from` (on a step or between two) to the next step in the direction of `value`.
    const std::int64_t below = first + ((from - first) / step) * step;
    if (value > from) return clampToRange(below + step);
    return clampToRange(below == from ? below - step : below);
}

void SettingSlider::display(std::int64_t value) {
    value_->setText(text_(value));
    const QSignalBlocker blocker(slider_);
    slider_->setValue(
        int(std::clamp(value, std::int64_t(slider_->minimum()), std::int64_t(slider_->maximum()))));
}

}  // namespace quorvel

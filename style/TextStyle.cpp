#include "style/TextStyle.h"

namespace quorvel::style {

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
        if (base.pointSizeF() > 0)
            result.setPointSizeF(base.pointSizeF() * factor);
        else if (base.pixelSize() > 0)
            result.setPixelSize(qRound(base.pixelSize() * factor));
    }
    return result;
}

QLabel* label(const QString& text, Text role, QWidget* parent, QPalette::ColorRole colour) {
    auto* result = new QLabel(parent);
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

}  // namespace quorvel::style

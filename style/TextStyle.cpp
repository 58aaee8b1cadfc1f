#include "style/TextStyle.h"

#include <QApplication>
#include <QEvent>

#include "style/Colors.h"

namespace quorvel::style {

namespace {

/// Keeps an accent-coloured text readable: its highlight colour is the palette's own, moved
/// as far from the window colour as it takes to reach a contrast of 4.5:1 (accentText), again
/// whenever the palette changes.
class AccentText : public QObject {
  public:
    explicit AccentText(QWidget* text) : QObject(text) {
        text->installEventFilter(this);
        apply(text);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange ||
            event->type() == QEvent::ApplicationPaletteChange)
            apply(static_cast<QWidget*>(watched));
        return QObject::eventFilter(watched, event);
    }

  private:
    static void apply(QWidget* text) {
        // The surroundings' palette, without this text's own colour.
        const QPalette around =
            text->parentWidget() ? text->parentWidget()->palette() : QApplication::palette(text);
        QPalette own = text->palette();
        for (const QPalette::ColorGroup group :
             {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            own.setColor(group, QPalette::Highlight, accentText(around, group));
        // Setting the same palette again sends no change, which ends the round.
        if (own != text->palette()) text->setPalette(own);
    }
};

}  // namespace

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
    if (colour == QPalette::Highlight) new AccentText(result);
    return result;
}

QLabel* weighted(QLabel* label, QFont::Weight weight) {
    QFont font = label->font();
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

}  // namespace quorvel::style

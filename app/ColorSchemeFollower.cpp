#include "app/ColorSchemeFollower_p.h"

#include <QApplication>

#include "desktop/DesktopColorScheme.h"
#include "style/Colors.h"

namespace quorvel {

ColorSchemeFollower::ColorSchemeFollower(Reader reader, QObject* parent)
    : QObject(parent), reader_(std::move(reader)) {
    if (!reader_)
        reader_ = [] { return DesktopColorScheme::prefersDark(DesktopColorScheme::read()); };
    auto* desktop = new DesktopColorScheme(this);
    connect(desktop, &DesktopColorScheme::changed, this, &ColorSchemeFollower::update);
    update();
}

ColorSchemeFollower::~ColorSchemeFollower() {
    if (original_) QApplication::setPalette(*original_);
}

void ColorSchemeFollower::update() {
    const bool dark = reader_();
    if (dark && !original_) {
        const QPalette chosen = QApplication::palette();
        // A desktop theme that made Qt's palette dark already is the user's own choice.
        if (chosen.color(QPalette::Window).lightnessF() < 0.5) return;
        original_ = chosen;
        QApplication::setPalette(style::darkPalette());
    } else if (!dark && original_) {
        QApplication::setPalette(*original_);
        original_.reset();
    }
}

}  // namespace quorvel

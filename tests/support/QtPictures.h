#pragma once

// Pictures made in code for the tests of the Qt layers.

#include <cstdint>

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace quorvel::testing {

/// One colour, RGBX8888.
inline QImage solid(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_RGBX8888);
    image.fill(color);
    return image;
}

/// Vertical stripes `period` pixels wide, black and white in turn, like a print of fine detail.
inline QImage stripes(int width, int height, int period = 3) {
    QImage image(width, height, QImage::Format_RGBX8888);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            row[x] = (x / period) % 2 ? 0xffffffffu : 0xff000000u;
        }
    }
    return image;
}

/// A diagonal gradient from `a` to `b` with a darker square of `b`, like a photo with a subject.
inline QImage gradientPhoto(int width, int height, QColor a, QColor b) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, a);
    gradient.setColorAt(1, b);
    painter.fillRect(image.rect(), gradient);
    painter.fillRect(width / 4, height / 4, width / 3, height / 3, b.darker(150));
    return image;
}

}  // namespace quorvel::testing

#pragma once

// Small widgets of the workspace window: a one-line label that shortens its text in the middle,
// the prominent button and the titled slider rows of the settings.

#include <cstdint>
#include <functional>

#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QString>
#include <QWidget>

#include "engine/MosaicSettings.h"

class QSlider;

namespace quorvel {

/// A one-line label that draws its text shortened in the middle ("IMG_…0042.jpg") when it is
/// narrower than the text; text() and accessibility tools keep the whole text. Plain text only.
class ElidedLabel : public QLabel {
  public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

/// The prominent push button: filled with the accent colour while it can be pressed, its text
/// at a contrast of at least 4.5:1 on the fill (style::accent), with a focus frame in the text
/// colour inside its edge when it has the keyboard focus. Disabled, it is drawn as any other
/// button. The style draws the text, so access letters and icons look as elsewhere.
class AccentButton : public QPushButton {
  public:
    explicit AccentButton(const QString& text, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

/// The divider between the sidebar and the preview: a line like the window's other dividers,
/// in a handle a few pixels wide that the pointer can take hold of.
class SidebarSplitter : public QSplitter {
  public:
    explicit SidebarSplitter(QWidget* parent = nullptr);

  protected:
    QSplitterHandle* createHandle() override;
};

/// A setting shown as a title, its value text on the right in monospaced digits, and a slider
/// below that moves in whole steps of `range`. The slider shows the value it is given at its
/// true position, also one between the steps, and never writes it back: only a move by the user
/// calls `moved`, with a step of the range (a key or page step from a value between two steps
/// goes to the step next to it in that direction, a drag to the nearest step).
class SettingSlider : public QWidget {
  public:
    using ValueText = std::function<QString(std::int64_t value)>;
    using Moved = std::function<void(std::int64_t value)>;

    SettingSlider(const QString& title, MosaicSettings::Range range, ValueText text, Moved moved,
                  QWidget* parent = nullptr);

    /// Shows `value` (any number, also one between the steps or outside the range) without
    /// calling `moved`.
    void display(std::int64_t value);
    /// The slider itself, for tooltips and tests.
    QSlider* slider() const { return slider_; }
    /// The value text.
    QLabel* valueLabel() const { return value_; }

  private:
    /// The step of the range nearest to `value`, or the one next to `from` in the direction of
    /// `value` for a key or page step.
    int snapped(int value, int from, bool stepped) const;

    MosaicSettings::Range range_;
    ValueText text_;
    QSlider* slider_ = nullptr;
    QLabel* value_ = nullptr;
};

}  // namespace quorvel

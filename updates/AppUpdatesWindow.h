#pragma once

#include <QWidget>

namespace quorvel {

class AppUpdates;
class AppUpdatesView;

/// The updates window: an `AppUpdatesView` with a 24-point margin on every side, 460 points wide,
/// its height following the content as rows appear and disappear. Title "Quorvel Updates",
/// object name "mosaic-updates". GUI thread.
class AppUpdatesWindow : public QWidget {
    Q_OBJECT

  public:
    /// The window of the process-wide controller.
    explicit AppUpdatesWindow(QWidget* parent = nullptr);
    /// The window of `updates`, which must outlive the window.
    explicit AppUpdatesWindow(AppUpdates& updates, QWidget* parent = nullptr);

    /// The view the window shows.
    AppUpdatesView* view() const { return view_; }

    /// The window's width in device-independent pixels.
    static constexpr int windowWidth = 460;
    /// The margin around the view.
    static constexpr int windowMargin = 24;

  protected:
    bool event(QEvent* event) override;

  private:
    void fitHeight();

    AppUpdatesView* view_;
};

}  // namespace quorvel

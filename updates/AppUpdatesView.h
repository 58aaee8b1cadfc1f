#pragma once

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace quorvel {

class AppUpdates;

/// The user's controls over updates: the controller's status, the two preferences, and the
/// buttons to check, cancel, download and reveal. Holds no state of its own: it observes one
/// `AppUpdates` controller and follows every change it publishes. Each time it comes on screen it
/// asks the controller to start its automatic schedule (which starts only once). GUI thread.
class AppUpdatesView : public QWidget {
    Q_OBJECT

  public:
    /// A view of the process-wide controller, `AppUpdates::shared()`.
    explicit AppUpdatesView(QWidget* parent = nullptr);
    /// A view of `updates`, which must outlive the view.
    explicit AppUpdatesView(AppUpdates& updates, QWidget* parent = nullptr);

    /// The observed controller.
    AppUpdates& updates() const { return *updates_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();

    AppUpdates* updates_;
    QLabel* status_;
    QCheckBox* automatic_;
    QCheckBox* autoDownload_;
    QPushButton* check_;
    QProgressBar* progress_;
    QPushButton* cancel_;
    QPushButton* download_;
    QPushButton* reveal_;
};

}  // namespace quorvel

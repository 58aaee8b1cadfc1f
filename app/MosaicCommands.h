#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "workspace/MosaicModel.h"

class QAction;
class QActionGroup;
class QMenu;
class QMenuBar;
class QTimer;
class QWidget;

namespace quorvel {

class AppUpdates;
class RecentProjects;

/// The menus of one workspace window: File, Mosaic, View and Help with every item, its
/// shortcut, check mark and enabling rule, acting on that window's model. Without a model every
/// item that works on a workspace is disabled and does nothing. Titles, check marks and enabled
/// states follow the model's changes by the next turn of the event loop (at once after an item
/// was chosen) and the update controller's at once; every item checks its rule again when
/// chosen, so nothing runs while the rule says no. GUI thread.
class MosaicCommands : public QObject {
    Q_OBJECT

  public:
    using Path = std::filesystem::path;

    /// What the items ask of the application. An empty function makes its item do nothing.
    struct Application {
        /// A new empty workspace window.
        std::function<void()> newWindow;
        /// "Open Project…": asks for a project and opens it in place or in a new window.
        std::function<void()> openProject;
        /// Opens one of the recent projects the same way.
        std::function<void(const Path& project)> openRecent;
        /// Opens or raises the single window "mosaic-updates", "mosaic-about" or "mosaic-help".
        std::function<void(const QString& identifier)> openWindow;
        /// Closes the window the menus belong to (asking first where work would be lost).
        std::function<void()> closeWindow;
        /// Ends the application (asking once for all windows with work to lose).
        std::function<void()> quit;
        /// Shows the running program's folder in the file manager.
        std::function<void()> showApplicationFolder;
        /// Zooms the window's preview to its next larger (1) or smaller (-1) zoom choice.
        std::function<void(int direction)> stepZoom;
    };

    /// Fills `bar` with the menus for `model` (may be null: no workspace). The commands are a
    /// child of `bar`; `updates` and `recent` must outlive them.
    MosaicCommands(QMenuBar* bar, AppUpdates& updates, RecentProjects& recent,
                   Application application, MosaicModel* model);

    /// The model the items act on; null when there is none or it has been destroyed.
    MosaicModel* model() const { return model_; }

    /// Adds the items that work in every window (New Quorvel Window, Open Project…, Quit, and
    /// F1 for Quorvel Help) to `window` as window shortcuts, for windows without a menu bar.
    static void addApplicationShortcuts(QWidget* window, const Application& application);

  private:
    struct Item {
        QAction* action;
        /// Whether the item may act on the model (never called without one).
        std::function<bool(const MosaicModel&)> enabled;
    };

    QAction* add(QMenu* menu, const QString& title, const QKeySequence& shortcut,
                 std::function<bool(const MosaicModel&)> enabled,
                 std::function<void(MosaicModel&)> command);
    /// An item with more than one shortcut.
    QAction* addKeys(QMenu* menu, const QString& title, const QList<QKeySequence>& shortcuts,
                     std::function<bool(const MosaicModel&)> enabled,
                     std::function<void(MosaicModel&)> command);
    void addApplicationItem(QAction* action, std::function<void()> command);
    void fillRecent();
    void refresh();
    void refreshUpdates();

    AppUpdates& updates_;
    RecentProjects& recent_;
    Application application_;
    QPointer<MosaicModel> model_;
    std::vector<Item> items_;
    QMenu* recentMenu_ = nullptr;
    QMenu* exportMenu_ = nullptr;
    QMenu* speedMenu_ = nullptr;
    QMenu* zoomMenu_ = nullptr;
    QAction* pause_ = nullptr;
    QAction* lowResolution_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
    QActionGroup* speeds_ = nullptr;
    QTimer* refreshTimer_ = nullptr;
};

}  // namespace quorvel

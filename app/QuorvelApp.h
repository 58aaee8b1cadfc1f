#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>

#include "app/MosaicCommands.h"
#include "app/RecentProjects.h"
#include "desktop/WindowActivation.h"

class QSessionManager;
class QWidget;

namespace quorvel {

class AppUpdates;
class MosaicFileChooser;
class MosaicModel;
class MosaicWorkspaceWindow;

/// The application's windows: any number of workspace windows, each with its own model and its
/// own menus, and three single windows ("mosaic-updates", "mosaic-about", "mosaic-help") that
/// are opened or raised, never duplicated. Routes projects and other files to the windows,
/// raises the window that already presents a project, and asks before closing or quitting
/// would lose a running build or a finished mosaic that was neither saved nor exported, also when
/// the desktop session ends. Every workspace window starts the one update controller's schedule
/// when shown. Projects opened or saved and prints exported join the desktop's recent files.
/// GUI thread.
class QuorvelApp : public QObject {
    Q_OBJECT

  public:
    using Path = std::filesystem::path;

    /// What a close or quit question says; `accept` is the title of the button that goes on.
    struct Question {
        QString text;
        QString details;
        QString accept;
    };

    /// Everything taken from the surroundings; an empty member is filled with the real facility.
    struct Environment {
        /// The update controller of the whole application; default `AppUpdates::shared()`.
        AppUpdates* updates = nullptr;
        /// Keeps the recent projects and the last window's size and place; default QSettings
        /// of organisation and application "Quorvel".
        std::shared_ptr<QSettings> settings;
        /// A new workspace model; default `MosaicModel::create()`.
        std::function<std::shared_ptr<MosaicModel>()> makeModel;
        /// The file panels of a window; default a DialogFileChooser on `window`.
        std::function<std::shared_ptr<MosaicFileChooser>(QWidget* window)> makeChooser;
        /// Asks `question` modal to `window`; true to go on. Default: a message box with the
        /// accept button and "Cancel", Cancel being the default.
        std::function<bool(QWidget* window, const Question& question)> confirm;
        /// Shows the running program's folder; default: the executable selected in the file
        /// manager.
        std::function<void()> showApplicationFolder;
        /// Ends the event loop once every window is closed; default QCoreApplication::quit().
        std::function<void()> quit;
        /// Adds a file to the desktop's recent files as a file of the MIME type; default
        /// RecentFiles::add.
        std::function<void(const Path& file, const QString& mimeType)> addRecentFile;
        /// Whether the ending session lets the program ask the user (asking it, as the
        /// session manager wants); default QSessionManager::allowsInteraction().
        std::function<bool(QSessionManager&)> sessionAllowsInteraction;
        /// Lets the session manager go on after an interaction; default
        /// QSessionManager::release().
        std::function<void(QSessionManager&)> releaseSession;
        /// Asks the session manager to cancel the end of the session; default
        /// QSessionManager::cancel().
        std::function<void(QSessionManager&)> cancelSessionEnd;
    };

    /// The application with the real facilities.
    QuorvelApp();
    explicit QuorvelApp(Environment environment, QObject* parent = nullptr);
    /// Closes every window without asking.
    ~QuorvelApp() override;

    /// Shows a new empty workspace window and gives it (owned by itself: deleted on close).
    MosaicWorkspaceWindow* newWindow();
    /// The open workspace windows, oldest first.
    std::vector<MosaicWorkspaceWindow*> workspaceWindows() const;
    /// Shows or raises the single window with `identifier` ("mosaic-updates", "mosaic-about",
    /// "mosaic-help"); null for another identifier. The window stays owned by the application.
    QWidget* openWindow(const QString& identifier);

    /// "Open Project…" from the window `origin` (null or a single window: none is focused).
    void openProject(QWidget* origin);
    /// Opens `project`: raises the window that presents it already (unchanged since it was
    /// opened or saved there); otherwise opens it in `origin` when that is a workspace window
    /// without a main image that is not working, and else in a new window, which loads it once
    /// shown (and closes again when it cannot, naming why in the window the user was in). Gives
    /// the window that presents it.
    MosaicWorkspaceWindow* openProject(const Path& project, QWidget* origin);
    /// Files from the command line or from a later launch (absolute paths): a project opens as
    /// `openProject` does from the last active workspace window; the images and folders go,
    /// together, to that window when it has no main image and is not working, and else to a
    /// new window, so that no work is replaced. A path that cannot be opened (missing,
    /// unreadable, not a file, a folder without photos, an image that does not decode, a
    /// project that does not open) is named in the status line of the window the user was in
    /// last; a window made for it closes again. No files: a new empty window.
    void openFiles(const QStringList& paths);
    /// What a later launch or the desktop handed over: `paths` as openFiles takes them,
    /// `refused` URIs (no local files) named in the status line of the window the user was in
    /// last, and the window that took the last of them brought to the front with the launch's
    /// `activation`.
    void openHandedOver(const QStringList& paths, const QStringList& refused,
                        const WindowActivation& activation);
    /// Quit: asks once for all windows with work to lose, then closes every window and ends
    /// the event loop. False when the user kept them.
    bool quit();
    /// Closes every window without asking and ends the event loop (a stop signal).
    void quitWithoutAsking();
    /// The desktop session ends (QGuiApplication::commitDataRequest, connected when the
    /// application is a QGuiApplication): with work to lose and a session manager that lets the
    /// program ask, asks as Quit does; "Cancel" cancels the end of the session, the other
    /// answer closes every window as Quit does. A session that may not be asked ends without
    /// any further question.
    void commitData(QSessionManager& manager);

    /// The shared recent-projects list.
    RecentProjects& recentProjects() { return recent_; }
    /// The window that presents `project` unchanged since it was opened or saved there, or that
    /// is opening it; null otherwise.
    MosaicWorkspaceWindow* windowPresenting(const Path& project) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    MosaicWorkspaceWindow* makeWindow();
    /// The settings of the environment.
    QSettings& settings();
    /// Sizes and places a new window: as the last one closed was, when that still fits a
    /// screen, else most of the screen, centred; never exactly over an open window.
    void place(MosaicWorkspaceWindow& window);
    /// Keeps `window`'s size, place and sidebar divider for the next window.
    void remember(const MosaicWorkspaceWindow& window);
    MosaicCommands::Application commandsFor(QWidget* window);
    /// Whether closing `window` may go on (asks when it has work to lose).
    bool mayClose(MosaicWorkspaceWindow& window);
    /// The workspace window the user was in last, or null.
    MosaicWorkspaceWindow* lastActive() const;
    /// The window the user was in last, or a new one when there is none.
    MosaicWorkspaceWindow& windowSeen();
    /// Why `location` cannot be taken as a main image or a tile folder, when it cannot:
    /// missing, not a regular file or a folder, not a photo, a photo that cannot be opened, a
    /// folder that cannot be read or holds no photos.
    static std::optional<QString> refusal(const Path& location);
    /// The question Quit asks, or none when no window has work to lose.
    std::optional<Question> quitQuestion() const;
    void present(QWidget* window);

    Environment environment_;
    AppUpdates* updates_;
    RecentProjects recent_;
    /// Open workspace windows, oldest first; a window takes itself out when it is destroyed
    /// (plain pointers: a QPointer would be cast to the window's type during its destruction).
    std::vector<MosaicWorkspaceWindow*> windows_;
    /// Projects that new windows load once shown.
    std::map<MosaicWorkspaceWindow*, Path> pending_;
    MosaicWorkspaceWindow* lastActive_ = nullptr;
    /// The window presented last, which a hand-over brings to the front.
    QPointer<QWidget> presented_;
    std::map<QString, QPointer<QWidget>> singles_;
    bool quitting_ = false;
    /// The session ends and may not be asked: windows close without a question.
    bool sessionEnding_ = false;
};

}  // namespace quorvel

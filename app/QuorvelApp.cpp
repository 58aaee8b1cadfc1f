#include "app/QuorvelApp.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <system_error>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include "app/BuildInfo.h"
#include "app/DialogFileChooser.h"
#include "app/MosaicAboutView.h"
#include "app/MosaicHelpView.h"
#include "app/MosaicWorkspaceWindow.h"
#include "app/Paths_p.h"
#include "app/WindowPlacement_p.h"
#include "desktop/FileManager.h"
#include "desktop/RecentFiles.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicError.h"
#include "preview/ThreadPools.h"
#include "updates/AppUpdates.h"
#include "updates/AppUpdatesWindow.h"
#include "workspace/MosaicFileChooser.h"
#include "workspace/MosaicModel.h"

namespace quorvel {
namespace {

// The form two locations are compared in: links resolved as far as the file exists.
std::filesystem::path identity(const std::filesystem::path& path) {
    std::error_code ec;
    // Resolves links in the part of the path that exists and appends the rest, so a project that
    // is missing still compares equal through a linked folder: with /a/link pointing to /b,
    // /a/link/x becomes /b/x. On an error the purely lexical form is used.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? absolutePath(path) : resolved;
}

// Where the window geometry and the sidebar's divider are kept between windows and launches.
const QString geometryKey = QStringLiteral("window/geometry");
const QString sidebarKey = QStringLiteral("window/sidebar");

// "“Beach.qvrz”": the window's project, or else its main image, by which the user knows it.
QString windowName(const MosaicWorkspaceWindow& window) {
    const MosaicModel& m = window.model();
    const std::optional<std::filesystem::path>& named =
        m.projectFileURL() ? m.projectFileURL() : m.mainURL();
    if (!named) return QuorvelApp::tr("an untitled window");
    return QStringLiteral("“") + qtPath(named->filename()) + QStringLiteral("”");
}

QuorvelApp::Environment withDefaultSettings(QuorvelApp::Environment environment) {
    if (!environment.settings)
        environment.settings =
            std::make_shared<QSettings>(QStringLiteral("Quorvel"), QStringLiteral("Quorvel"));
    return environment;
}

// Blocks in a nested event loop until the box is answered. Only a click on the accept button
// yields true; Return and Escape both lead to Cancel, so a reflexive key press keeps the work.
bool askWithMessageBox(QWidget* window, const QuorvelApp::Question& question) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quorvel"), question.text,
                    QMessageBox::NoButton, window);
    box.setInformativeText(question.details);
    QPushButton* accept = box.addButton(question.accept, QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    if (window) box.setWindowModality(Qt::WindowModal);
    box.exec();
    return box.clickedButton() == accept;
}

}  // namespace

QuorvelApp::QuorvelApp() : QuorvelApp(Environment()) {}

QuorvelApp::QuorvelApp(Environment environment, QObject* parent)
    : QObject(parent),
      environment_(withDefaultSettings(std::move(environment))),
      updates_(environment_.updates ? environment_.updates : &AppUpdates::shared()),
      recent_(environment_.settings) {
    if (!environment_.makeModel) environment_.makeModel = [] { return MosaicModel::create(); };
    if (!environment_.makeChooser)
        environment_.makeChooser = [this](QWidget* window) {
            // A reveal that found no file manager says so in the workspace window's status line.
            QPointer<MosaicWorkspaceWindow> workspace(qobject_cast<MosaicWorkspaceWindow*>(window));
            return std::make_shared<DialogFileChooser>(
                window,
                [workspace](const QString& message) {
                    if (workspace) workspace->model().setMessage(message);
                },
                environment_.settings);
        };
    if (!environment_.confirm) environment_.confirm = askWithMessageBox;
    if (!environment_.showApplicationFolder)
        environment_.showApplicationFolder = [] {
            FileManager::reveal(QCoreApplication::applicationFilePath());
        };
    if (!environment_.quit) environment_.quit = [] { QCoreApplication::quit(); };
    if (!environment_.addRecentFile)
        environment_.addRecentFile = [](const Path& file, const QString& mimeType) {
            RecentFiles::add(qtPath(file), mimeType);
        };
    if (!environment_.sessionAllowsInteraction)
        environment_.sessionAllowsInteraction = [](QSessionManager& m) {
            return m.allowsInteraction();
        };
    if (!environment_.releaseSession)
        environment_.releaseSession = [](QSessionManager& m) { m.release(); };
    if (!environment_.cancelSessionEnd)
        environment_.cancelSessionEnd = [](QSessionManager& m) { m.cancel(); };
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this, &QuorvelApp::commitData,
                Qt::DirectConnection);
    ThreadPools::keepStarted(*QThreadPool::globalInstance());
}

// The windows are deleted in the body because their destroyed handlers still use `pending_`,
// `windows_` and `lastActive_`, which have to be alive at that point. The windows in `singles_`
// are created without a parent and are kept when closed, so they are freed here too; an entry that
// is already null does no harm.
QuorvelApp::~QuorvelApp() {
    quitting_ = true;
    // A deleted window takes itself out of `windows_`, so the list is walked as a copy.
    for (MosaicWorkspaceWindow* window : workspaceWindows()) delete window;
    for (auto& [identifier, window] : singles_) delete window.data();
}

MosaicWorkspaceWindow* QuorvelApp::makeWindow() {
    std::shared_ptr<MosaicModel> model = environment_.makeModel();
    MosaicModel* m = model.get();
    auto* window = new MosaicWorkspaceWindow(std::move(model));
    window->setAttribute(Qt::WA_DeleteOnClose);
    place(*window);
    m->setFileChooser(environment_.makeChooser(window));
    new MosaicCommands(window->menuBar(), *updates_, recent_, commandsFor(window), m);
    window->setCloseGuard([this](MosaicWorkspaceWindow& w) { return mayClose(w); });
    window->setOpenHandler(
        [this](MosaicWorkspaceWindow& w, const Path& project) { openProject(project, &w); });
    window->installEventFilter(this);
    // Every project opened or saved in a window joins the recent projects, and the desktop's
    // recent files with the prints exported.
    connect(m, &MosaicModel::projectFileURLChanged, window, [this, m] {
        if (!m->projectFileURL()) return;
        recent_.add(*m->projectFileURL());
        environment_.addRecentFile(absolutePath(*m->projectFileURL()),
                                   QStringLiteral("application/x-quorvel-project"));
    });
    connect(m, &MosaicModel::exported, window, [this](const Path& file) {
        const bool pdf = MosaicFileChooser::pdfFilter().accepts(file);
        environment_.addRecentFile(absolutePath(file), pdf ? QStringLiteral("application/pdf")
                                                           : QStringLiteral("image/png"));
    });
    connect(window, &QObject::destroyed, this, [this, window] {
        pending_.erase(window);
        std::erase(windows_, window);
        if (lastActive_ == window) lastActive_ = nullptr;
    });
    windows_.push_back(window);
    return window;
}

MosaicWorkspaceWindow* QuorvelApp::newWindow() {
    MosaicWorkspaceWindow* window = makeWindow();
    present(window);
    return window;
}

std::vector<MosaicWorkspaceWindow*> QuorvelApp::workspaceWindows() const { return windows_; }

MosaicCommands::Application QuorvelApp::commandsFor(QWidget* window) {
    QPointer<QWidget> origin(window);
    MosaicCommands::Application a;
    a.newWindow = [this] { newWindow(); };
    a.openProject = [this, origin] { openProject(origin.data()); };
    a.openRecent = [this, origin](const Path& project) { openProject(project, origin.data()); };
    a.openWindow = [this](const QString& identifier) { openWindow(identifier); };
    a.closeWindow = [origin] {
        if (origin) origin->close();
    };
    a.quit = [this] { quit(); };
    a.showApplicationFolder = [this] { environment_.showApplicationFolder(); };
    a.stepZoom = [origin](int direction) {
        if (auto* workspace = qobject_cast<MosaicWorkspaceWindow*>(origin.data()))
            workspace->stepZoom(direction);
    };
    return a;
}

QWidget* QuorvelApp::openWindow(const QString& identifier) {
    QPointer<QWidget>& slot = singles_[identifier];
    if (!slot) {
        QWidget* window = nullptr;
        if (identifier == u"mosaic-updates") {
            window = new AppUpdatesWindow(*updates_);
        } else if (identifier == u"mosaic-about") {
            window = new MosaicAboutView(BuildInfo::current(), *updates_);
            // The window's own title; the view calls itself "About".
            window->setWindowTitle(tr("About Quorvel"));
            window->resize(window->sizeHint());
        } else if (identifier == u"mosaic-help") {
            window = new MosaicHelpView;
            window->resize(window->sizeHint());
        } else {
            singles_.erase(identifier);
            return nullptr;
        }
        // Kept when closed, so that it opens again as it was left.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        MosaicCommands::addApplicationShortcuts(window, commandsFor(window));
        auto* close = new QAction(tr("Close Window"), window);
        close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
        connect(close, &QAction::triggered, window, &QWidget::close);
        window->addAction(close);
        slot = window;
    }
    present(slot);
    return slot;
}

QSettings& QuorvelApp::settings() { return *environment_.settings; }

void QuorvelApp::place(MosaicWorkspaceWindow& window) {
    std::vector<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.push_back(screen->availableGeometry());
    // The size and place the last window had, unless they are not of a window or leave it off
    // every screen there is now.
    const QByteArray saved = settings().value(geometryKey).toByteArray();
    const bool restored = !saved.isEmpty() && placement::placesOnScreen(saved, screens) &&
                          window.restoreGeometry(saved);
    // Otherwise most of the screen the user works on (the last active window's), centred.
    const MosaicWorkspaceWindow* near = lastActive();
    const QScreen* screen =
        near && near->screen() ? near->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    if (!restored && !available.isEmpty()) {
        window.setGeometry(placement::firstGeometry(
            available, window.minimumSizeHint().expandedTo(window.minimumSize())));
    }
    // A new window does not cover an open one exactly.
    std::vector<QPoint> taken;
    for (const MosaicWorkspaceWindow* other : windows_)
        if (other != &window && other->isVisible()) taken.push_back(other->geometry().topLeft());
    if (!available.isEmpty())
        window.setGeometry(placement::cascaded(window.geometry(), taken, available));
    window.restoreSidebarState(settings().value(sidebarKey).toByteArray());
}

void QuorvelApp::remember(const MosaicWorkspaceWindow& window) {
    settings().setValue(geometryKey, window.saveGeometry());
    const QByteArray sidebar = window.sidebarState();
    if (!sidebar.isEmpty()) settings().setValue(sidebarKey, sidebar);
}

void QuorvelApp::present(QWidget* window) {
    presented_ = window;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

MosaicWorkspaceWindow* QuorvelApp::windowPresenting(const Path& project) const {
    const Path wanted = identity(project);
    for (MosaicWorkspaceWindow* window : workspaceWindows()) {
        const auto pending = pending_.find(window);
        if (pending != pending_.end() && identity(pending->second) == wanted) return window;
        // A window shows the project while nothing changed its mosaic since it was opened or
        // saved; after that, opening it again opens it anew.
        const MosaicModel& m = window->model();
        const std::optional<Path>& presented = m.projectFileURL();
        if (presented && m.presentsProjectFile() && identity(*presented) == wanted) return window;
    }
    return nullptr;
}

void QuorvelApp::openProject(QWidget* origin) {
    const std::shared_ptr<MosaicFileChooser> chooser =
        environment_.makeChooser(origin ? origin->window() : nullptr);
    if (const std::optional<Path> project = MosaicModel::chooseProjectURL(chooser.get()))
        openProject(*project, origin);
}

MosaicWorkspaceWindow* QuorvelApp::openProject(const Path& project, QWidget* origin) {
    if (MosaicWorkspaceWindow* window = windowPresenting(project)) {
        present(window);
        return window;
    }
    const Path location = absolutePath(project);
    auto* focused = qobject_cast<MosaicWorkspaceWindow*>(origin ? origin->window() : nullptr);
    const std::vector<MosaicWorkspaceWindow*> open = workspaceWindows();
    if (focused && std::find(open.begin(), open.end(), focused) != open.end() &&
        !focused->model().mainURL() && !focused->model().isWorking()) {
        focused->model().openProject(location);
        present(focused);
        return focused;
    }
    // Existing work is never replaced: the project gets a window of its own, which loads it
    // once it is on screen.
    MosaicWorkspaceWindow* window = makeWindow();
    pending_[window] = location;
    present(window);
    return window;
}

void QuorvelApp::openFiles(const QStringList& paths) {
    if (paths.isEmpty()) {
        newWindow();
        return;
    }
    // The images and folders of one launch go to one window together (a main image and its
    // tile folder): the one the user was in last when it holds no work, else a new one.
    MosaicWorkspaceWindow* inputs = nullptr;
    for (const QString& text : paths) {
        const Path path = absolutePath(stdPath(text));
        std::error_code ec;
        const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
        const bool project = type != std::filesystem::file_type::directory &&
                             MosaicFileChooser::projectOpenFilter().accepts(path);
        if (project && type == std::filesystem::file_type::regular) {
            openProject(path, lastActive());
            continue;
        }
        if (project) {
            // Missing or not a file: the failed open names the reason in the status line of
            // the window the user sees and changes nothing else.
            MosaicWorkspaceWindow& seen = windowSeen();
            seen.model().openProject(path);
            present(&seen);
            continue;
        }
        // What cannot become an input is named where the user looks, in no new window.
        if (const std::optional<QString> refused = refusal(path)) {
            MosaicWorkspaceWindow& seen = windowSeen();
            seen.model().setMessage(*refused);
            present(&seen);
            continue;
        }
        MosaicWorkspaceWindow* target = inputs;
        MosaicWorkspaceWindow* const seen = lastActive();
        bool made = false;
        if (!target) {
            target = seen;
            if (!target || target->model().mainURL() || target->model().isWorking()) {
                target = makeWindow();
                made = true;
            }
        }
        target->openLocation(path);
        if (made && seen && target->model().mainURL() && target->model().mainThumbnail().isNull()) {
            // An image that does not decode: its window would only show why. The message goes
            // to the window the user was in, and the new one closes.
            seen->model().setMessage(target->model().message());
            target->close();
            present(seen);
            continue;
        }
        inputs = target;
        present(target);
    }
}

std::optional<QString> QuorvelApp::refusal(const Path& location) {
    const QString name = QStringLiteral("“") + qtPath(location.filename()) + QStringLiteral("”");
    std::error_code ec;
    const std::filesystem::file_type type = std::filesystem::status(location, ec).type();
    if (ec || type == std::filesystem::file_type::not_found)
        return name + tr(" could not be found.");
    if (type == std::filesystem::file_type::directory) {
        // A folder must hold photos to be a tile folder; one that cannot be read holds none.
        const std::optional<std::vector<Path>> photos = MosaicEngine::candidatePhotos(location, {});
        if (!photos) return name + tr(" could not be read.");
        if (photos->empty()) return QString::fromUtf8(description(MosaicError::noUsableTiles));
        return std::nullopt;
    }
    if (type != std::filesystem::file_type::regular ||
        !MosaicFileChooser::imageFilter().accepts(location))
        return name + tr(" is not a photo, a folder or a Quorvel project.");
    // A photo that cannot be read: its name, with the system's reason.
    const int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return name + tr(" could not be read: %1.")
                          .arg(QString::fromLocal8Bit(std::system_category().message(errno)));
    }
    ::close(fd);
    return std::nullopt;
}

MosaicWorkspaceWindow& QuorvelApp::windowSeen() {
    if (MosaicWorkspaceWindow* window = lastActive()) return *window;
    return *makeWindow();
}

void QuorvelApp::openHandedOver(const QStringList& paths, const QStringList& refused,
                                const WindowActivation& activation) {
    presented_ = nullptr;
    if (!paths.isEmpty() || refused.isEmpty()) openFiles(paths);
    if (!refused.isEmpty()) {
        MosaicWorkspaceWindow* target = lastActive();
        if (!target) target = makeWindow();
        target->model().setMessage(QStringLiteral("“") + refused.back() +
                                   QStringLiteral("” is not a file on this computer."));
        present(target);
    }
    if (presented_) activation.activate(presented_);
}

MosaicWorkspaceWindow* QuorvelApp::lastActive() const {
    if (lastActive_) return lastActive_;
    // Before any window has been activated, or after the last active one was destroyed, the newest
    // window stands in; null only when none is open.
    const std::vector<MosaicWorkspaceWindow*> open = workspaceWindows();
    return open.empty() ? nullptr : open.back();
}

bool QuorvelApp::mayClose(MosaicWorkspaceWindow& window) {
    if (quitting_ || sessionEnding_) return true;
    const MosaicModel& m = window.model();
    if (m.isBuilding()) {
        return environment_.confirm(&window,
                                    {tr("A mosaic is still being built in this window."),
                                     tr("Closing the window stops the build."), tr("Close")});
    }
    if (m.unsavedResult()) {
        return environment_.confirm(
            &window, {tr("The finished mosaic in this window has not been saved or exported."),
                      tr("Closing the window discards it."), tr("Close")});
    }
    return true;
}

std::optional<QuorvelApp::Question> QuorvelApp::quitQuestion() const {
    const std::vector<MosaicWorkspaceWindow*> open = workspaceWindows();
    std::vector<MosaicWorkspaceWindow*> atRisk;
    std::copy_if(open.begin(), open.end(), std::back_inserter(atRisk),
                 [](MosaicWorkspaceWindow* w) {
                     return w->model().isBuilding() || w->model().unsavedResult();
                 });
    if (atRisk.empty()) return std::nullopt;
    Question question;
    question.accept = tr("Quit");
    if (atRisk.size() == 1) {
        // One window: named, and said what would be lost.
        const MosaicWorkspaceWindow& window = *atRisk.front();
        const QString name = windowName(window);
        if (window.model().isBuilding()) {
            question.text = tr("The mosaic of %1 is still being built.").arg(name);
            question.details = tr("Quitting stops the build.");
        } else {
            question.text =
                tr("The finished mosaic of %1 has not been saved or exported.").arg(name);
            question.details = tr("Quitting discards it.");
        }
        return question;
    }
    QStringList names;
    for (const MosaicWorkspaceWindow* window : atRisk) names << windowName(*window);
    question.text = tr("%1 windows have mosaics that are still being built or have not been "
                       "saved or exported.")
                        .arg(atRisk.size());
    question.details = tr("Quitting discards them: %1.").arg(names.join(QStringLiteral(", ")));
    return question;
}

bool QuorvelApp::quit() {
    if (quitting_) return true;
    if (const std::optional<Question> question = quitQuestion()) {
        if (!environment_.confirm(lastActive(), *question)) return false;
    }
    quitWithoutAsking();
    return true;
}

void QuorvelApp::quitWithoutAsking() {
    if (quitting_) return;
    quitting_ = true;
    for (MosaicWorkspaceWindow* window : workspaceWindows()) window->close();
    for (auto& [identifier, window] : singles_)
        if (window) window->close();
    quitting_ = false;
    environment_.quit();
}

void QuorvelApp::commitData(QSessionManager& manager) {
    const std::optional<Question> question = quitQuestion();
    if (!question) return;
    if (!environment_.sessionAllowsInteraction(manager)) {
        // The session ends without asking anyone; nor may the windows ask while they close.
        sessionEnding_ = true;
        return;
    }
    const bool discard = environment_.confirm(lastActive(), *question);
    environment_.releaseSession(manager);
    if (!discard) {
        environment_.cancelSessionEnd(manager);
        return;
    }
    // As Quit: the user chose to discard the work, so the windows close now and ask nothing
    // when the session ends them.
    quitWithoutAsking();
}

bool QuorvelApp::eventFilter(QObject* watched, QEvent* event) {
    auto* window = qobject_cast<MosaicWorkspaceWindow*>(watched);
    if (!window) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::WindowActivate) {
        lastActive_ = window;
    } else if (event->type() == QEvent::Hide && !event->spontaneous()) {
        // Closing (or quitting) hides the window first: its size and place are the next one's.
        remember(*window);
    } else if (event->type() == QEvent::Show && !event->spontaneous()) {
        // From the event loop, so that showing a window never runs a check inside the show.
        QMetaObject::invokeMethod(updates_, &AppUpdates::start, Qt::QueuedConnection);
        if (pending_.count(window)) {
            QTimer::singleShot(0, window, [this, window] {
                const auto pending = pending_.find(window);
                if (pending == pending_.end()) return;
                const Path project = pending->second;
                pending_.erase(pending);
                window->model().openProject(project);
                if (window->model().projectFileURL() || window->model().mainURL()) return;
                // The project did not open: a window made only for it would show nothing but
                // why. The message goes to the window the user was in, and this one closes.
                MosaicWorkspaceWindow* seen = nullptr;
                for (MosaicWorkspaceWindow* other : workspaceWindows())
                    if (other != window) seen = other;
                if (lastActive_ && lastActive_ != window) seen = lastActive_;
                if (!seen) return;
                seen->model().setMessage(window->model().message());
                window->close();
                present(seen);
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quorvel

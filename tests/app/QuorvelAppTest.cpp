// The application's windows: real workspace windows with their menus on real models, the single
// windows, project routing, the close and quit questions, and the update schedule against the
// loopback release server.

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QSessionManager>
#include <QSettings>
#include <QTest>

#include <sys/stat.h>

#include "WorkspaceFixture.h"
#include "app/MosaicAboutView.h"
#include "app/MosaicCommands.h"
#include "app/MosaicHelpView.h"
#include "app/MosaicWorkspaceWindow.h"
#include "app/QuorvelApp.h"
#include "app/WindowPlacement_p.h"
#include "engine/MosaicError.h"
#include "support/Pictures.h"
#include "support/QtPath.h"
#include "updates/AppUpdates.h"
#include "updates/AppUpdatesWindow.h"
#include "workspace/MosaicModel.h"

using namespace quorvel;
using namespace quorvel::testing;
namespace fs = std::filesystem;

// Each test builds a QuorvelApp on the stack from environment(), which replaces the parts that
// would reach the user or the system with recorders and scripted answers. Windows get real models
// from the fixture, in the state named by nextState, and the tests drive them through menu items,
// keystrokes or direct calls. Closed windows and released models are deleted only when events run,
// so tests call settle() before checking that something is gone. init() renews the per-test
// helpers, while the fixture and its files serve the whole class. cleanup() runs after the test's
// app is destroyed and waits until every model handed out has ended.
Q_DECLARE_METATYPE(quorvel::testing::WorkspaceState)

class QuorvelAppTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void windowsHaveTheirOwnMenus();
    void singleWindowsOpenedOrRaised();
    void openProjectInPlaceOrInANewWindow_data();
    void openProjectInPlaceOrInANewWindow();
    void sameLocationRaisesItsWindow();
    void handedOverFiles();
    void handedOverWorkIsNeverReplaced_data();
    void handedOverWorkIsNeverReplaced();
    void reopeningAProjectWhoseMosaicWasDiscarded();
    void failedHandOversMakeNoWindow_data();
    void failedHandOversMakeNoWindow();
    void handedOverURIsThatAreNoFiles();
    void projectsAndPrintsJoinTheDesktopsRecentFiles();
    void closeAsksWhenWorkWouldBeLost_data();
    void closeAsksWhenWorkWouldBeLost();
    void closingABuildingWindowEndsItsModel();
    void quitAsksOnceForAllWindows();
    void windowsRememberTheirPlace();
    void sessionEndAsksAsQuitDoes_data();
    void sessionEndAsksAsQuitDoes();

  private:
    QuorvelApp::Environment environment() {
        QuorvelApp::Environment e;
        e.updates = updates.get();
        e.settings = std::make_shared<QSettings>(qtPath(fixture->folder.path() / "app.ini"),
                                                 QSettings::IniFormat);
        e.makeModel = [this] {
            std::shared_ptr<MosaicModel> model = fixture->model(nextState, gate);
            nextState = WorkspaceState::empty;
            models.emplace_back(model.get());
            return model;
        };
        e.makeChooser = [this](QWidget*) { return chooser; };
        e.confirm = [this](QWidget* window, const QuorvelApp::Question& question) {
            questions.push_back({window, question.text, question.accept, question.details});
            return answer;
        };
        e.showApplicationFolder = [this] { ++folderShown; };
        e.quit = [this] { ++quits; };
        e.addRecentFile = [this](const fs::path& file, const QString& mimeType) {
            recentFiles.push_back({file, mimeType});
        };
        e.sessionAllowsInteraction = [this](QSessionManager&) { return interactionAllowed; };
        e.releaseSession = [this](QSessionManager&) { ++sessionReleases; };
        e.cancelSessionEnd = [this](QSessionManager&) { ++sessionCancels; };
        return e;
    }
    /// Lets closed windows and released models be deleted.
    static void settle() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    /// Waits until `window` has loaded the project it was opened for.
    static bool loaded(MosaicWorkspaceWindow* window) {
        return QTest::qWaitFor([&] { return window->model().projectFileURL().has_value(); });
    }

    struct Asked {
        QWidget* window;
        QString text;
        QString accept;
        QString details;
    };

    std::unique_ptr<WorkspaceFixture> fixture;
    std::unique_ptr<ReleaseServer> releases;
    std::unique_ptr<AppUpdates> updates;
    std::shared_ptr<ScriptedChooser> chooser;
    std::shared_ptr<Gate> gate;
    WorkspaceState nextState = WorkspaceState::empty;
    std::vector<QPointer<MosaicModel>> models;
    std::vector<Asked> questions;
    bool answer = false;
    int folderShown = 0;
    int quits = 0;
    std::vector<std::pair<fs::path, QString>> recentFiles;
    bool interactionAllowed = true;
    int sessionReleases = 0;
    int sessionCancels = 0;
};

void QuorvelAppTest::initTestCase() {
    fixture = std::make_unique<WorkspaceFixture>();
    QVERIFY(fixture->makeProjects());
}

void QuorvelAppTest::init() {
    releases = std::make_unique<ReleaseServer>();
    updates = std::make_unique<AppUpdates>(releases->environment());
    chooser = std::make_shared<ScriptedChooser>();
    gate = std::make_shared<Gate>();
    nextState = WorkspaceState::empty;
    questions.clear();
    answer = false;
    folderShown = quits = 0;
    recentFiles.clear();
    interactionAllowed = true;
    sessionReleases = sessionCancels = 0;
}

// Runs when the test's QuorvelApp has already gone out of scope, so what may still live are models
// with unfinished builds. The gate must open first, or a build waiting on it would keep its model
// alive until the wait below gives up.
void QuorvelAppTest::cleanup() {
    gate->open();
    settle();
    // Every model ends with its window, also one whose build was running.
    QVERIFY(QTest::qWaitFor(
        [&] {
            settle();
            for (const QPointer<MosaicModel>& m : models)
                if (m) return false;
            return true;
        },
        60000));
    models.clear();
    // Reset in the reverse order of init(): the updates object goes before the server whose
    // environment it was given.
    updates.reset();
    releases.reset();
}

// Follows two windows through one app to show what belongs to a window (menu bar, commands, model)
// and what the app shares (the application folder action and the update schedule).
void QuorvelAppTest::windowsHaveTheirOwnMenus() {
    // A check is due: the first window shown starts the schedule, which checks once.
    releases->settings->remove(QStringLiteral("updates.checked"));
    QuorvelApp app(environment());
    MosaicWorkspaceWindow* first = app.newWindow();
    QVERIFY(first->isVisible());
    QCOMPARE(releases->catalogRequests(), 0);  // from the event loop, not inside show()
    item(first->menuBar(), "File/New Quorvel Window")->trigger();
    // The vector lists windows in the order they were opened, so back() is the one the menu item
    // has just created; other tests rely on this too.
    QCOMPARE(app.workspaceWindows().size(), 2u);
    MosaicWorkspaceWindow* second = app.workspaceWindows().back();
    QVERIFY(second != first && second->isVisible());
    QVERIFY(&second->model() != &first->model());
    // The commands object hangs below the menu bar, so finding it there and comparing model
    // addresses shows that the two bars are not wired to the same model.
    QCOMPARE(first->menuBar()->findChild<MosaicCommands*>()->model(), &first->model());
    QCOMPARE(second->menuBar()->findChild<MosaicCommands*>()->model(), &second->model());

    // Each menu bar acts on its own window's model.
    chooser->images.push_back(fixture->mainImage);
    item(second->menuBar(), "File/Choose Main Image…")->trigger();
    // Only the second window's menu was used, so the first model must still have no main image.
    // The enabled state of Fit Preview below shows the same split in the menus themselves.
    QCOMPARE(second->model().mainURL(), std::optional(fixture->mainImage));
    QVERIFY(!first->model().mainURL());
    QVERIFY(item(second->menuBar(), "View/Fit Preview")->isEnabled());
    QVERIFY(!item(first->menuBar(), "View/Fit Preview")->isEnabled());

    item(first->menuBar(), "Help/Show Application Folder")->trigger();
    QCOMPARE(folderShown, 1);

    // Opening the updates and About windows starts no second schedule.
    QVERIFY(QTest::qWaitFor([&] { return releases->catalogRequests() == 1 && !updates->busy(); }));
    app.openWindow(QStringLiteral("mosaic-updates"));
    app.openWindow(QStringLiteral("mosaic-about"));
    app.newWindow();
    // Absence of a request cannot be waited for, so events run for 200 ms to give a second check
    // the chance to reach the server before the count is read again.
    QTest::qWait(200);
    QCOMPARE(releases->catalogRequests(), 1);

    // Closing a window lets go of its model.
    QPointer<MosaicModel> model = &second->model();
    // No question comes up although this window has a main image, because a chosen image alone is
    // not work to lose. Had the app asked, the prepared answer false would have refused the close.
    QVERIFY(second->close());
    QVERIFY(QTest::qWaitFor([&] {
        settle();
        return !model;
    }));
    // Three windows were open: the first, the second and the one made after the About window.
    // Closing the second leaves two.
    QCOMPARE(app.workspaceWindows().size(), 2u);
}

void QuorvelAppTest::singleWindowsOpenedOrRaised() {
    QuorvelApp app(environment());
    MosaicWorkspaceWindow* workspace = app.newWindow();
    const struct {
        const char* identifier;
        const char* title;
    } singles[] = {{"mosaic-updates", "Quorvel Updates"},
                   {"mosaic-about", "About Quorvel"},
                   {"mosaic-help", "Quorvel Help"}};
    for (const auto& single : singles) {
        const QString identifier = QString::fromLatin1(single.identifier);
        QWidget* window = app.openWindow(identifier);
        QVERIFY(window && window->isVisible() && window->isWindow());
        QCOMPARE(window->objectName(), identifier);
        QCOMPARE(window->windowTitle(), QString::fromUtf8(single.title));
        QVERIFY(!window->findChild<QMenuBar*>());
        QCOMPARE(app.openWindow(identifier), window);
        window->close();
        QVERIFY(!window->isVisible());
        QCOMPARE(app.openWindow(identifier), window);
        QVERIFY(window->isVisible());
    }
    QVERIFY(qobject_cast<AppUpdatesWindow*>(app.openWindow(QStringLiteral("mosaic-updates"))));
    QVERIFY(qobject_cast<MosaicAboutView*>(app.openWindow(QStringLiteral("mosaic-about"))));
    QCOMPARE(app.openWindow(QStringLiteral("mosaic-help"))->size(), QSize(580, 650));
    QCOMPARE(app.openWindow(QStringLiteral("mosaic-about"))->size(), QSize(580, 720));
    QCOMPARE(app.openWindow(QStringLiteral("mosaic-updates"))->width(), 460);
    QVERIFY(!app.openWindow(QStringLiteral("mosaic-other")));

    // The menu items open the same windows.
    item(workspace->menuBar(), "Help/Quorvel Help")->trigger();
    item(workspace->menuBar(), "Help/About Quorvel")->trigger();
    QStringList singlesShown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName().startsWith(QStringLiteral("mosaic-")))
            singlesShown << w->objectName();
    singlesShown.sort();
    QCOMPARE(singlesShown, QStringList({"mosaic-about", "mosaic-help", "mosaic-updates"}));

    // In a window without menus the application's shortcuts still work.
    QWidget* help = app.openWindow(QStringLiteral("mosaic-help"));
    QVERIFY(QTest::qWaitForWindowActive(help));
    QTest::keyClick(help, Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(app.workspaceWindows().size(), 2u);
    chooser->projects.push_back(fixture->project);
    QVERIFY(QTest::qWaitForWindowActive(app.openWindow(QStringLiteral("mosaic-help"))));
    QTest::keyClick(help, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(chooser->projectQuestions, 1);
    // No workspace is focused in the help window: the project gets a window of its own.
    QCOMPARE(app.workspaceWindows().size(), 3u);
    QVERIFY(loaded(app.workspaceWindows().back()));
    QVERIFY(QTest::qWaitForWindowActive(app.openWindow(QStringLiteral("mosaic-help"))));
    QTest::keyClick(help, Qt::Key_W, Qt::ControlModifier);
    QVERIFY(!help->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(app.openWindow(QStringLiteral("mosaic-about"))));
    QTest::keyClick(app.openWindow(QStringLiteral("mosaic-about")), Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(quits, 1);
}

// Only an empty, idle window may take a project in place. The other rows each give the focused
// window something that opening in place would replace: a chosen image, a running build or another
// project.
void QuorvelAppTest::openProjectInPlaceOrInANewWindow_data() {
    QTest::addColumn<WorkspaceState>("state");
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("empty and idle") << WorkspaceState::empty << true;
    QTest::newRow("main image chosen") << WorkspaceState::mainOnly << false;
    QTest::newRow("building") << WorkspaceState::building << false;
    QTest::newRow("another project open") << WorkspaceState::finished << false;
}

// Opens a project from the focused window's menu, first with the panel cancelled and then with a
// file chosen, and checks which window ends up with it.
void QuorvelAppTest::openProjectInPlaceOrInANewWindow() {
    QFETCH(WorkspaceState, state);
    QFETCH(bool, inPlace);
    QuorvelApp app(environment());
    nextState = state;
    MosaicWorkspaceWindow* focused = app.newWindow();
    // Read before the first menu action, so the comparison further down covers both the cancelled
    // and the accepted panel.
    const std::optional<fs::path> mainBefore = focused->model().mainURL();

    // A cancelled panel changes nothing.
    item(focused->menuBar(), "File/Open Project…")->trigger();
    // Nothing has been queued in the chooser yet, so the panel was shown once and gave no file.
    // The count proves that the menu item got as far as asking.
    QCOMPARE(chooser->projectQuestions, 1);
    QCOMPARE(app.workspaceWindows().size(), 1u);

    chooser->projects.push_back(fixture->secondProject);
    item(focused->menuBar(), "File/Open Project…")->trigger();
    if (inPlace) {
        QCOMPARE(app.workspaceWindows().size(), 1u);
        // Compared without a wait: in place, the URL has to be set by the time the menu action
        // returns. A project in a new window is waited for with loaded() instead.
        QCOMPARE(focused->model().projectFileURL(), std::optional(fixture->secondProject));
    } else {
        QCOMPARE(app.workspaceWindows().size(), 2u);
        MosaicWorkspaceWindow* opened = app.workspaceWindows().back();
        QVERIFY(loaded(opened));
        QCOMPARE(opened->model().projectFileURL(), std::optional(fixture->secondProject));
        // The focused window keeps its work.
        QCOMPARE(focused->model().mainURL(), mainBefore);
        // Matters most in the row where the focused window already has a project: it must keep
        // that one and not take over the second.
        QVERIFY(focused->model().projectFileURL() != std::optional(fixture->secondProject));
    }
    // Opened projects join Open Recent.
    QCOMPARE(app.recentProjects().paths().front(), fixture->secondProject);
    if (state == WorkspaceState::building) focused->model().skipAnimation();
}

// A project file may be open in one window at most. The test asks for the same file during
// loading, through other paths to it, and from a window that could have taken it.
void QuorvelAppTest::sameLocationRaisesItsWindow() {
    QuorvelApp app(environment());
    // The main image makes this window unable to take the project, so openProject() has to create
    // another one. That one starts empty, as nextState applies to a single model.
    nextState = WorkspaceState::mainOnly;
    MosaicWorkspaceWindow* busy = app.newWindow();
    // Asked twice before the first window has loaded it, then in other spellings.
    MosaicWorkspaceWindow* opened = app.openProject(fixture->project, busy);
    QVERIFY(opened != busy);
    QCOMPARE(app.openProject(fixture->project, busy), opened);
    QVERIFY(loaded(opened));
    fs::create_symlink(fixture->project, fixture->folder.path() / "link.qvrz");
    // The first two spellings could be made equal by tidying the text of the path, but the link
    // matches only if the file system is consulted.
    for (const fs::path& spelling : {fixture->folder.path() / "." / "Finished.qvrz",
                                     fixture->folder.path() / "tiles" / ".." / "Finished.qvrz",
                                     fixture->folder.path() / "link.qvrz"})
        QCOMPARE(app.openProject(spelling, busy), opened);
    // The busy window and the project's window; five further requests for the project have opened
    // nothing.
    QCOMPARE(app.workspaceWindows().size(), 2u);
    QCOMPARE(app.windowPresenting(fixture->project), opened);
    QCOMPARE(app.windowPresenting(fixture->secondProject), nullptr);

    // Also from the recent list, and into an empty window that would otherwise take it.
    MosaicWorkspaceWindow* empty = app.newWindow();
    QCOMPARE(app.openProject(fixture->project, empty), opened);
    QVERIFY(!empty->model().projectFileURL());
    // The folder is shared by the whole class, and create_symlink() fails if the name already
    // exists.
    fs::remove(fixture->folder.path() / "link.qvrz");
}

// Walks one launch window through files handed over by another launch: a project, the same project
// again, three files that cannot be used, a second project and finally an empty list.
void QuorvelAppTest::handedOverFiles() {
    QuorvelApp app(environment());
    MosaicWorkspaceWindow* launch = app.newWindow();
    const QString project = qtPath(fixture->project);
    // A project opens in the empty launch window.
    app.openFiles({project});
    QCOMPARE(app.workspaceWindows().size(), 1u);
    QCOMPARE(launch->model().projectFileURL(), std::optional(fixture->project));
    // Handed over again: raised, not opened twice.
    app.openFiles({project});
    QCOMPARE(app.workspaceWindows().size(), 1u);

    // A missing file and one that is neither a photo nor a project end in the status line.
    app.openFiles({qtPath(fixture->folder.path() / "gone.qvrz")});
    QCOMPARE(app.workspaceWindows().size(), 1u);
    // The message goes to the existing window, whose open project must survive the failed attempt;
    // this is checked after the wording.
    QCOMPARE(launch->model().message(),
             QStringLiteral("The project “gone.qvrz” could not be opened: No such file or "
                            "directory."));
    QCOMPARE(launch->model().projectFileURL(), std::optional(fixture->project));
    app.openFiles({qtPath(fixture->folder.path() / "gone.jpg")});
    QCOMPARE(launch->model().message(), QStringLiteral("“gone.jpg” could not be found."));
    // The file really exists, so the refusal below is about its kind and not about a file that
    // cannot be found.
    writeText(fixture->folder.path() / "notes.txt", "notes");
    app.openFiles({qtPath(fixture->folder.path() / "notes.txt")});
    QCOMPARE(app.workspaceWindows().size(), 1u);
    QVERIFY(launch->model().message().contains(QStringLiteral("notes.txt")));
    QCOMPARE(launch->model().projectFileURL(), std::optional(fixture->project));

    // A second project goes to a window of its own; no files make a new empty window.
    app.openFiles({qtPath(fixture->secondProject)});
    // The launch window already presents the first project and cannot take this one in place.
    QCOMPARE(app.workspaceWindows().size(), 2u);
    QVERIFY(loaded(app.workspaceWindows().back()));
    app.openFiles({});
    QCOMPARE(app.workspaceWindows().size(), 3u);
    QVERIFY(!app.workspaceWindows().back()->model().mainURL());
}

void QuorvelAppTest::handedOverWorkIsNeverReplaced_data() {
    QTest::addColumn<WorkspaceState>("state");  // the window the user was in last
    QTest::addColumn<QString>("kind");          // what a later launch hands over
    QTest::addColumn<bool>("inPlace");
    const struct {
        const char* name;
        WorkspaceState state;
        bool idle;
    } targets[] = {{"idle", WorkspaceState::empty, true},
                   {"working", WorkspaceState::building, false},
                   {"unsaved result", WorkspaceState::built, false},
                   {"saved result", WorkspaceState::finished, false}};
    for (const auto& target : targets)
        for (const char* kind : {"image", "folder", "project"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(target.name, kind)))
                << target.state << QString::fromLatin1(kind) << target.idle;
}

void QuorvelAppTest::handedOverWorkIsNeverReplaced() {
    QFETCH(WorkspaceState, state);
    QFETCH(QString, kind);
    QFETCH(bool, inPlace);
    QuorvelApp app(environment());
    nextState = state;
    MosaicWorkspaceWindow* last = app.newWindow();
    const std::optional<fs::path> main = last->model().mainURL();
    const std::optional<fs::path> project = last->model().projectFileURL();
    const bool hadResult = !last->model().result().isNull();
    const fs::path handed = kind == "image"    ? fixture->mainImage
                            : kind == "folder" ? fixture->tiles
                                               : fixture->secondProject;
    app.openFiles({qtPath(handed)});
    QCOMPARE(app.workspaceWindows().size(), inPlace ? 1u : 2u);
    MosaicWorkspaceWindow* receiver = app.workspaceWindows().back();
    if (kind == "project") {
        QVERIFY(loaded(receiver));
        QCOMPARE(receiver->model().projectFileURL(), std::optional(fixture->secondProject));
    } else if (kind == "image") {
        QCOMPARE(receiver->model().mainURL(), std::optional(fixture->mainImage));
    } else {
        QCOMPARE(receiver->model().folderURL(), std::optional(fixture->tiles));
    }
    if (!inPlace) {
        // The window with work is as it was.
        QCOMPARE(last->model().mainURL(), main);
        QCOMPARE(last->model().projectFileURL(), project);
        QCOMPARE(!last->model().result().isNull(), hadResult);
        QCOMPARE(last->model().isBuilding(), state == WorkspaceState::building);
    }
    // A main image and its folder handed over together go to one window.
    app.openFiles({qtPath(fixture->mainImage), qtPath(fixture->tiles)});
    MosaicWorkspaceWindow* both = app.workspaceWindows().back();
    QCOMPARE(both->model().mainURL(), std::optional(fixture->mainImage));
    QCOMPARE(both->model().folderURL(), std::optional(fixture->tiles));
    gate->open();
    if (last->model().isWorking()) last->model().skipAnimation();
}

void QuorvelAppTest::reopeningAProjectWhoseMosaicWasDiscarded() {
    QuorvelApp app(environment());
    MosaicWorkspaceWindow* window = app.newWindow();
    app.openFiles({qtPath(fixture->project)});
    QCOMPARE(window->model().projectFileURL(), std::optional(fixture->project));
    // Unchanged: handed over again, it is only raised.
    app.openFiles({qtPath(fixture->project)});
    QCOMPARE(app.workspaceWindows().size(), 1u);
    QCOMPARE(app.windowPresenting(fixture->project), window);
    // One setting's step discards its mosaic; the window still names the project, but no longer
    // shows it, so it opens again, in a window of its own.
    window->model().setColumns(window->model().columns() + 10);
    QVERIFY(window->model().result().isNull());
    QCOMPARE(window->model().projectFileURL(), std::optional(fixture->project));
    QCOMPARE(app.windowPresenting(fixture->project), nullptr);
    app.openFiles({qtPath(fixture->project)});
    QCOMPARE(app.workspaceWindows().size(), 2u);
    MosaicWorkspaceWindow* again = app.workspaceWindows().back();
    QVERIFY(loaded(again));
    QVERIFY(!again->model().result().isNull());
    QCOMPARE(app.windowPresenting(fixture->project), again);
    // Asked once more, the window that shows it now comes to the front.
    app.openFiles({qtPath(fixture->project)});
    QCOMPARE(app.workspaceWindows().size(), 2u);
}

void QuorvelAppTest::failedHandOversMakeNoWindow_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("message");  // how the status line of the window seen starts
    QTest::newRow("missing") << "missing"
                             << "“gone.png” could not be found.";
    QTest::newRow("FIFO") << "fifo"
                          << "“pipe.jpg” is not a photo, a folder or a Quorvel project.";
    QTest::newRow("no photos") << "empty folder"
                               << QString::fromUtf8(description(MosaicError::noUsableTiles));
    QTest::newRow("undecodable image")
        << "broken" << QString::fromUtf8(description(MosaicError::unreadableMainImage));
    QTest::newRow("damaged project") << "damaged"
                                     << "The project";
    QTest::newRow("other file") << "notes"
                                << "“notes.txt” is not a photo";
}

void QuorvelAppTest::failedHandOversMakeNoWindow() {
    QFETCH(QString, what);
    QFETCH(QString, message);
    const fs::path dir = fixture->folder.path() / "handed";
    fs::remove_all(dir);
    fs::create_directories(dir / "empty");
    writeText(dir / "broken.jpg", "not a picture");
    writeText(dir / "damaged.qvrz", "not a project");
    writeText(dir / "notes.txt", "notes");
    QVERIFY(::mkfifo((dir / "pipe.jpg").c_str(), 0600) == 0);
    const std::map<QString, fs::path> paths{
        {"missing", dir / "gone.png"},     {"fifo", dir / "pipe.jpg"},
        {"empty folder", dir / "empty"},   {"broken", dir / "broken.jpg"},
        {"damaged", dir / "damaged.qvrz"}, {"notes", dir / "notes.txt"}};
    // The window the user was in holds a finished mosaic: anything usable would get a window
    // of its own.
    QuorvelApp app(environment());
    nextState = WorkspaceState::finished;
    MosaicWorkspaceWindow* seen = app.newWindow();
    const std::uint8_t* pixels = seen->model().result().image().data();
    const std::optional<fs::path> main = seen->model().mainURL();
    app.openFiles({qtPath(paths.at(what))});
    settle();
    QTRY_COMPARE(app.workspaceWindows().size(), 1u);
    QTRY_VERIFY2(seen->model().message().startsWith(message), qPrintable(seen->model().message()));
    QCOMPARE(seen->model().result().image().data(), pixels);
    QVERIFY(main.has_value());
    QCOMPARE(seen->model().mainURL(), main);
    QVERIFY(seen->model().presentsProjectFile());
    fs::remove_all(dir);
}

void QuorvelAppTest::handedOverURIsThatAreNoFiles() {
    QuorvelApp app(environment());
    MosaicWorkspaceWindow* launch = app.newWindow();
    // What the desktop's Open can carry besides files: named in the window's status line.
    app.openHandedOver({}, {QStringLiteral("https://example.org/a.qvrz")}, {});
    QCOMPARE(app.workspaceWindows().size(), 1u);
    QCOMPARE(launch->model().message(),
             QStringLiteral("“https://example.org/a.qvrz” is not a file on this computer."));
    // Files and such URIs together: the files are routed, the URI named.
    app.openHandedOver({qtPath(fixture->project)}, {QStringLiteral("sftp://host/b.qvrz")}, {});
    QCOMPARE(app.workspaceWindows().size(), 1u);
    QCOMPARE(launch->model().projectFileURL(), std::optional(fixture->project));
    QCOMPARE(launch->model().message(),
             QStringLiteral("“sftp://host/b.qvrz” is not a file on this computer."));
}

void QuorvelAppTest::projectsAndPrintsJoinTheDesktopsRecentFiles() {
    QuorvelApp app(environment());
    MosaicWorkspaceWindow* window = app.newWindow();
    app.openFiles({qtPath(fixture->project)});
    QVERIFY(window->model().projectFileURL());
    const fs::path png = fixture->folder.path() / "recent.png";
    const fs::path pdf = fixture->folder.path() / "recent.pdf";
    chooser->saves.push_back(png);
    window->model().save(false);
    chooser->saves.push_back(pdf);
    window->model().save(true);
    chooser->saves.push_back(std::nullopt);  // cancelled: nothing written, nothing added
    window->model().save(false);
    const std::vector<std::pair<fs::path, QString>> expected{
        {fixture->project, QStringLiteral("application/x-quorvel-project")},
        {png, QStringLiteral("image/png")},
        {pdf, QStringLiteral("application/pdf")}};
    QCOMPARE(recentFiles, expected);
    fs::remove(png);
    fs::remove(pdf);
}

// Asking is tied to results that closing would destroy: a build under way, paused or not, and a
// finished mosaic that was neither saved nor exported. A chosen image or an opened project can be
// had again.
void QuorvelAppTest::closeAsksWhenWorkWouldBeLost_data() {
    QTest::addColumn<WorkspaceState>("state");
    QTest::addColumn<QString>("question");  // empty: closes without asking
    QTest::newRow("empty") << WorkspaceState::empty << QString();
    QTest::newRow("main image only") << WorkspaceState::mainOnly << QString();
    QTest::newRow("opened project") << WorkspaceState::finished << QString();
    QTest::newRow("building") << WorkspaceState::building
                              << QStringLiteral("A mosaic is still being built in this window.");
    QTest::newRow("paused") << WorkspaceState::paused
                            << QStringLiteral("A mosaic is still being built in this window.");
    QTest::newRow("built, not saved")
        << WorkspaceState::built
        << QStringLiteral("The finished mosaic in this window has not been saved or exported.");
}

// Rows without a question must close at once. The others are refused first and accepted second, so
// both effects of the answer are seen on the same window.
void QuorvelAppTest::closeAsksWhenWorkWouldBeLost() {
    QFETCH(WorkspaceState, state);
    QFETCH(QString, question);
    QuorvelApp app(environment());
    nextState = state;
    MosaicWorkspaceWindow* window = app.newWindow();
    // Turns null when the window is deleted, which tells a deleted window from one that is merely
    // hidden.
    QPointer<MosaicWorkspaceWindow> alive(window);
    if (question.isEmpty()) {
        item(window->menuBar(), "File/Close Window")->trigger();
        QVERIFY(questions.empty());
        settle();
        QVERIFY(!alive);
        // Done here, since the window no longer exists and the rest would use it.
        return;
    }
    answer = false;
    item(window->menuBar(), "File/Close Window")->trigger();
    QCOMPARE(questions.size(), 1u);
    QCOMPARE(questions.back().text, question);
    QCOMPARE(questions.back().accept, QStringLiteral("Close"));
    QCOMPARE(questions.back().window, window);
    // Events run before the check, so a deletion that was wrongly scheduled despite the refusal
    // would take effect and show up.
    settle();
    QVERIFY(alive && window->isVisible());
    answer = true;
    // Goes through QWidget::close() this time, not the menu. The count of 2 shows that both ways
    // lead to the same question, asked once for each attempt.
    QVERIFY(window->close());
    QCOMPARE(questions.size(), 2u);
    settle();
    QVERIFY(!alive);
}

void QuorvelAppTest::closingABuildingWindowEndsItsModel() {
    // No gate: the build runs on, and closing the window stops it without waiting for it.
    QuorvelApp app(environment());
    // The chooser is scripted in advance: chooseMain() and chooseFolder() below each take their
    // prepared path, just as if the user had picked it.
    chooser->images.push_back(fixture->mainImage);
    chooser->folders.push_back(fixture->tiles);
    MosaicWorkspaceWindow* window = app.newWindow();
    window->model().chooseMain();
    window->model().chooseFolder();
    window->model().setColumns(100);
    window->model().setLongEdgeInches(24);
    window->model().generate();
    // Confirms that a build is running; without it the timing below would prove nothing.
    QVERIFY(window->model().isBuilding());
    QPointer<MosaicModel> model = &window->model();
    // Closing during a build asks first, so the answer must be set to yes before close().
    answer = true;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(window->close());
    // A close that waited for the build would block for as long as the build takes. The model
    // itself may end later, which is why its deletion is awaited separately.
    QVERIFY(clock.elapsed() < 1000);
    QVERIFY(QTest::qWaitFor([&] {
        settle();
        return !model;
    }));
}

void QuorvelAppTest::quitAsksOnceForAllWindows() {
    QuorvelApp app(environment());
    nextState = WorkspaceState::built;
    QPointer<MosaicWorkspaceWindow> built(app.newWindow());
    nextState = WorkspaceState::building;
    QPointer<MosaicWorkspaceWindow> building(app.newWindow());
    QPointer<MosaicWorkspaceWindow> empty(app.newWindow());
    QPointer<QWidget> help(app.openWindow(QStringLiteral("mosaic-help")));

    answer = false;
    item(empty->menuBar(), "File/Quit")->trigger();
    QCOMPARE(questions.size(), 1u);
    QCOMPARE(questions.back().text,
             QStringLiteral("2 windows have mosaics that are still being built or have not been "
                            "saved or exported."));
    QCOMPARE(questions.back().accept, QStringLiteral("Quit"));
    QCOMPARE(questions.back().details,
             QStringLiteral("Quitting discards them: “main.png”, “main.png”."));
    QCOMPARE(quits, 0);
    settle();
    QVERIFY(built && building && empty && help->isVisible());

    answer = true;
    QVERIFY(app.quit());
    QCOMPARE(questions.size(), 2u);  // once, not once per window
    QCOMPARE(quits, 1);
    settle();
    QVERIFY(!built && !building && !empty);
    QVERIFY(!help->isVisible());

    // With one window at risk the question says so; with none there is no question.
    nextState = WorkspaceState::built;
    app.newWindow();
    answer = false;
    QVERIFY(!app.quit());
    QCOMPARE(questions.back().text,
             QStringLiteral("The finished mosaic of “main.png” has not been saved or exported."));
    QCOMPARE(questions.back().details, QStringLiteral("Quitting discards it."));
    app.workspaceWindows().front()->model().invalidate(true);
    QVERIFY(app.quit());
    QCOMPARE(questions.size(), 3u);
    QCOMPARE(quits, 2);
}

void QuorvelAppTest::windowsRememberTheirPlace() {
    QuorvelApp::Environment e = environment();
    e.settings = std::make_shared<QSettings>(qtPath(fixture->folder.path() / "places.ini"),
                                             QSettings::IniFormat);
    e.settings->clear();
    QuorvelApp app(e);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();

    // The first window takes most of the screen, centred as far as its minimum lets it (the
    // platform may move it by its frame).
    const auto placedAt = [](const QRect& shown, const QRect& wanted) {
        return shown.size() == wanted.size() &&
               (shown.topLeft() - wanted.topLeft()).manhattanLength() <= 24;
    };
    MosaicWorkspaceWindow* first = app.newWindow();
    QVERIFY(QTest::qWaitForWindowExposed(first));
    const QSize minimum = first->minimumSizeHint().expandedTo(first->minimumSize());
    QVERIFY(placedAt(first->geometry(), placement::firstGeometry(available, minimum)));
    QVERIFY(first->width() >= std::min(int(available.width() * 0.8) - 1, minimum.width()));

    // Its size and place when closed are the next window's.
    const QRect moved(available.topLeft() + QPoint(20, 30), minimum + QSize(40, 20));
    first->setGeometry(moved);
    QTRY_COMPARE(first->geometry(), moved);
    QVERIFY(first->close());
    settle();
    QVERIFY(!e.settings->value(QStringLiteral("window/geometry")).toByteArray().isEmpty());
    MosaicWorkspaceWindow* second = app.newWindow();
    QTRY_COMPARE(second->geometry(), moved);
    // A third one opened beside it does not hide it exactly.
    MosaicWorkspaceWindow* third = app.newWindow();
    QVERIFY(third->geometry().topLeft() != second->geometry().topLeft());

    // A stored geometry that is garbage, or off every screen, is not used.
    for (const QByteArray& stored :
         {QByteArray("not a geometry"), QByteArray::fromHex("01d9d0cb0003")}) {
        // None to cascade from; hiding them keeps their geometry, which is replaced after.
        for (MosaicWorkspaceWindow* w : app.workspaceWindows()) w->hide();
        e.settings->setValue(QStringLiteral("window/geometry"), stored);
        MosaicWorkspaceWindow* next = app.newWindow();
        QVERIFY(placedAt(next->geometry(), placement::firstGeometry(available, minimum)));
    }
}

void QuorvelAppTest::sessionEndAsksAsQuitDoes_data() {
    QTest::addColumn<WorkspaceState>("state");
    QTest::addColumn<bool>("interaction");  // the session manager lets the program ask
    QTest::addColumn<bool>("discard");      // the answer: "Quit" (true) or "Cancel"
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<bool>("closed");  // the windows closed
    QTest::newRow("nothing to lose")
        << WorkspaceState::empty << true << false << false << false << false;
    QTest::newRow("cancelled") << WorkspaceState::built << true << false << true << true << false;
    QTest::newRow("discarded") << WorkspaceState::built << true << true << true << false << true;
    QTest::newRow("building, cancelled")
        << WorkspaceState::building << true << false << true << true << false;
    QTest::newRow("may not ask") << WorkspaceState::built << false << false << false << false
                                 << false;
}

void QuorvelAppTest::sessionEndAsksAsQuitDoes() {
    QFETCH(WorkspaceState, state);
    QFETCH(bool, interaction);
    QFETCH(bool, discard);
    QFETCH(bool, asked);
    QFETCH(bool, cancelled);
    QFETCH(bool, closed);
    QuorvelApp app(environment());
    nextState = state;
    QPointer<MosaicWorkspaceWindow> window(app.newWindow());
    interactionAllowed = interaction;
    answer = discard;

    // Through the signal the session manager's end of the session arrives with.
    auto* manager = qApp->findChild<QSessionManager*>();
    QVERIFY(manager);
    emit qApp->commitDataRequest(*manager);
    QCOMPARE(questions.size(), asked ? 1u : 0u);
    if (asked) {
        QCOMPARE(questions.back().accept, QStringLiteral("Quit"));
        QCOMPARE(sessionReleases, 1);
    }
    QCOMPARE(sessionCancels, cancelled ? 1 : 0);
    settle();
    QCOMPARE(!window, closed);
    QCOMPARE(quits, closed ? 1 : 0);
    if (window && !interaction) {
        // The session ends without questions, also when it closes the windows.
        QVERIFY(window->close());
        QCOMPARE(questions.size(), 0u);
    }
}

QTEST_MAIN(QuorvelAppTest)
#include "QuorvelAppTest.moc"

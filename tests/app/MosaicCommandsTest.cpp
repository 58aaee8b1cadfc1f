// The menus of a workspace window against real models in every state the items tell apart, the
// recent-projects list and an update controller on a loopback release server.

#include <functional>
#include <map>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTest>

#include "WorkspaceFixture.h"
#include "app/MosaicCommands.h"
#include "app/RecentProjects.h"
#include "support/Pictures.h"
#include "support/QtPath.h"
#include "support/TempFolder.h"
#include "updates/AppUpdates.h"
#include "workspace/MosaicModel.h"

using namespace quorvel;
using namespace quorvel::testing;

Q_DECLARE_METATYPE(quorvel::testing::WorkspaceState)

namespace {

// Records what the menus ask of the application. Tests compare the whole count map, so a callback
// that should not have run shows up as an extra entry.
struct Calls {
    // Keys are fixed words for the plain callbacks and the window id itself for openWindow, as in
    // "mosaic-help"; a key appears with its first call.
    std::map<QString, int> count;
    std::vector<std::filesystem::path> recent;
    // The callbacks hold this, so the Calls object must stay in place and outlive the
    // MosaicCommands that received them; the tests declare it before their menu bars.
    MosaicCommands::Application application() {
        MosaicCommands::Application a;
        a.newWindow = [this] { ++count["new"]; };
        a.openProject = [this] { ++count["open"]; };
        a.openRecent = [this](const std::filesystem::path& p) { recent.push_back(p); };
        a.openWindow = [this](const QString& id) { ++count[id]; };
        a.closeWindow = [this] { ++count["close"]; };
        a.quit = [this] { ++count["quit"]; };
        a.showApplicationFolder = [this] { ++count["folder"]; };
        return a;
    }
};

}  // namespace

class MosaicCommandsTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void menusInOrder();
    void itemsInEveryState_data();
    void itemsInEveryState();
    void itemsActOnTheirModel();
    void guardsAreCheckedAgain();
    void animationSpeedPicker();
    void updateAvailableFollowsTheController();
    void openRecent();
    void applicationShortcutsInAWindowWithoutMenus();
    void everyItemHasItsOwnAccessLetter();

  private:
    std::unique_ptr<AppUpdates> makeUpdates() {
        return std::make_unique<AppUpdates>(releases->environment());
    }
    // Every list made here uses the same recent.ini, so entries carry over from one RecentProjects
    // to the next and between test functions.
    std::unique_ptr<RecentProjects> makeRecent() {
        return std::make_unique<RecentProjects>(std::make_shared<QSettings>(
            qtPath(fixture->folder.path() / "recent.ini"), QSettings::IniFormat));
    }

    std::unique_ptr<WorkspaceFixture> fixture;
    std::unique_ptr<ReleaseServer> releases;
};

void MosaicCommandsTest::initTestCase() {
    fixture = std::make_unique<WorkspaceFixture>();
    QVERIFY(fixture->makeProjects());
    releases = std::make_unique<ReleaseServer>();
}

void MosaicCommandsTest::menusInOrder() {
    auto updates = makeUpdates();
    auto recent = makeRecent();
    Calls calls;
    QMenuBar bar;
    new MosaicCommands(&bar, *updates, *recent, calls.application(), nullptr);
    QStringList menus;
    for (QAction* a : bar.actions()) menus << plain(a->text());
    QCOMPARE(menus, QStringList({"File", "Mosaic", "View", "Help"}));
    QCOMPARE(titles(menu(&bar, "File")),
             QStringList({"New Quorvel Window", "Open Project…", "Open Recent", "-",
                          "Choose Main Image…", "Choose Tile Folder…", "Save Project…", "Export",
                          "Show Project in File Manager", "-", "Close Window", "Quit"}));
    QCOMPARE(titles(item(&bar, "File/Export")->menu()), QStringList({"PNG Image…", "Print PDF…"}));
    QCOMPARE(titles(menu(&bar, "Mosaic")),
             QStringList({"Create Mosaic", "Stop", "-", "Pause Preview", "Skip Animation",
                          "Replay Animation", "Animation Speed"}));
    QCOMPARE(titles(item(&bar, "Mosaic/Animation Speed")->menu()),
             QStringList({"1 photo / second", "2 photos / second", "5 photos / second",
                          "10 photos / second", "30 photos / second", "Fast · automatic"}));
    QCOMPARE(titles(menu(&bar, "View")),
             QStringList({"Fit Preview", "Actual Pixels (100%)", "Approximate Print Size",
                          "Zoom In", "Zoom Out", "Preview Zoom", "-", "Inspect Print Resolution",
                          "Inspect Center Tile…"}));
    QCOMPARE(titles(item(&bar, "View/Preview Zoom")->menu()), QStringList({"25%", "50%", "200%"}));
    QCOMPARE(titles(menu(&bar, "Help")), QStringList({"Quorvel Help", "Show Application Folder",
                                                      "-", "Check for Updates…", "About Quorvel"}));
}

void MosaicCommandsTest::itemsInEveryState_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shortcut");
    // Enabled with no model, empty, main image only, building, paused, finished.
    QTest::addColumn<QString>("enabled");

    const struct {
        const char* path;
        const char* shortcut;
        const char* enabled;
    } rows[] = {
        {"File/New Quorvel Window", "Ctrl+N", "111111"},
        {"File/Open Project…", "Ctrl+O", "111111"},
        {"File/Open Recent", "", "111111"},
        {"File/Choose Main Image…", "Ctrl+Shift+I", "011001"},
        {"File/Choose Tile Folder…", "", "011001"},
        {"File/Save Project…", "Ctrl+S", "000001"},
        {"File/Export", "", "000001"},
        {"File/Export/PNG Image…", "Ctrl+Shift+E", "000001"},
        {"File/Export/Print PDF…", "Ctrl+Alt+E", "000001"},
        {"File/Show Project in File Manager", "", "000001"},
        {"File/Close Window", "Ctrl+W", "111111"},
        {"File/Quit", "Ctrl+Q", "111111"},
        {"Mosaic/Create Mosaic", "Ctrl+G", "000001"},
        {"Mosaic/Stop", "Esc", "000110"},
        {"Mosaic/Pause Preview", "Ctrl+Shift+P", "000100"},
        {"Mosaic/Resume Preview", "Ctrl+Shift+P", "000010"},
        {"Mosaic/Skip Animation", "Ctrl+.", "000110"},
        {"Mosaic/Replay Animation", "Ctrl+R", "000001"},
        {"Mosaic/Animation Speed", "", "011111"},
        {"View/Fit Preview", "Ctrl+0", "001111"},
        {"View/Actual Pixels (100%)", "Ctrl+1", "001111"},
        {"View/Approximate Print Size", "", "001111"},
        {"View/Zoom In", "Ctrl++", "001111"},
        {"View/Zoom Out", "Ctrl+-", "001111"},
        {"View/Preview Zoom", "", "001111"},
        {"View/Preview Zoom/50%", "", "001111"},
        {"View/Inspect Print Resolution", "", "000001"},
        {"View/Inspect Center Tile…", "Ctrl+I", "000001"},
        {"Help/Quorvel Help", "F1", "111111"},
        {"Help/Show Application Folder", "", "111111"},
        {"Help/Check for Updates…", "", "111111"},
        {"Help/About Quorvel", "", "111111"},
    };
    for (const auto& row : rows)
        QTest::newRow(row.path) << QString::fromUtf8(row.path) << QString::fromUtf8(row.shortcut)
                                << QString::fromLatin1(row.enabled);
}

void MosaicCommandsTest::itemsInEveryState() {
    QFETCH(QString, path);
    QFETCH(QString, shortcut);
    QFETCH(QString, enabled);
    auto updates = makeUpdates();
    auto recent = makeRecent();
    Calls calls;
    // The order is the meaning of the digit positions in the data rows; a state added here needs a
    // digit in every row.
    const WorkspaceState states[] = {WorkspaceState::none,     WorkspaceState::empty,
                                     WorkspaceState::mainOnly, WorkspaceState::building,
                                     WorkspaceState::paused,   WorkspaceState::finished};
    // The paused title stands in the place of the other one: an item absent in a state counts
    // as disabled there.
    for (int i = 0; i < 6; ++i) {
        // A gate per state, opened after the checks, so a model that is still building stays in
        // that state while its items are read.
        auto gate = std::make_shared<Gate>();
        // Null in the state without a model. It is declared before the bar, so the model outlives
        // the menus that were given its raw pointer.
        std::shared_ptr<MosaicModel> model = fixture->model(states[i], gate);
        QMenuBar bar;
        new MosaicCommands(&bar, *updates, *recent, calls.application(), model.get());
        QAction* action = item(&bar, path);
        const bool expected = enabled[i] == QLatin1Char('1');
        // An absent item passes where the digit is 0. Resume Preview, "000010", may be missing in
        // five states and has to be there while paused.
        QVERIFY2(action || !expected, qPrintable(QStringLiteral("missing in state %1").arg(i)));
        if (action) {
            QVERIFY2(action->isEnabled() == expected,
                     qPrintable(
                         QStringLiteral("enabled %1 in state %2").arg(action->isEnabled()).arg(i)));
            // PortableText spells the keys the same way on every platform and in every language.
            QCOMPARE(action->shortcut().toString(QKeySequence::PortableText), shortcut);
        }
        gate->open();
        if (model && model->isWorking()) model->skipAnimation();
    }
}

void MosaicCommandsTest::itemsActOnTheirModel() {
    auto updates = makeUpdates();
    auto recent = makeRecent();
    Calls calls;
    std::shared_ptr<MosaicModel> model = fixture->model(WorkspaceState::finished);
    std::shared_ptr<MosaicModel> other = fixture->model(WorkspaceState::finished);
    QMenuBar bar;
    QMenuBar otherBar;
    new MosaicCommands(&bar, *updates, *recent, calls.application(), model.get());
    new MosaicCommands(&otherBar, *updates, *recent, calls.application(), other.get());

    item(&bar, "View/Actual Pixels (100%)")->trigger();
    QCOMPARE(model->zoom(), MosaicZoom::percent100);
    QCOMPARE(other->zoom(), MosaicZoom::fit);
    item(&bar, "View/Approximate Print Size")->trigger();
    QCOMPARE(model->zoom(), MosaicZoom::printSize);
    item(&bar, "View/Preview Zoom/200%")->trigger();
    QCOMPARE(model->zoom(), MosaicZoom::percent200);
    item(&bar, "View/Fit Preview")->trigger();
    QCOMPARE(model->zoom(), MosaicZoom::fit);

    QAction* lowResolution = item(&bar, "View/Inspect Print Resolution");
    QVERIFY(lowResolution->isCheckable() && !lowResolution->isChecked());
    lowResolution->trigger();
    QVERIFY(model->showLowResolution() && lowResolution->isChecked());
    QVERIFY(!other->showLowResolution());
    model->setShowLowResolution(false);  // the window's own toggle: the menu follows
    QTRY_VERIFY(!lowResolution->isChecked());

    item(&bar, "View/Inspect Center Tile…")->trigger();
    QVERIFY(model->selectedTile().has_value());
    QVERIFY(!other->selectedTile().has_value());

    // Pause and resume rename the item while the replay runs.
    item(&bar, "Mosaic/Replay Animation")->trigger();
    QVERIFY(model->isWorking() && !other->isWorking());
    QVERIFY(!item(&bar, "Mosaic/Replay Animation")->isEnabled());
    item(&bar, "Mosaic/Pause Preview")->trigger();
    QVERIFY(model->isPaused());
    QVERIFY(item(&bar, "Mosaic/Resume Preview"));
    QVERIFY(item(&otherBar, "Mosaic/Pause Preview"));
    item(&bar, "Mosaic/Resume Preview")->trigger();
    QVERIFY(!model->isPaused());
    item(&bar, "Mosaic/Skip Animation")->trigger();
    QVERIFY(!model->isWorking());

    // The file-manager reveal goes through the model's chooser.
    auto chooser = std::make_shared<ScriptedChooser>();
    model->setFileChooser(chooser);
    item(&bar, "File/Show Project in File Manager")->trigger();
    QCOMPARE(chooser->revealed, std::vector<std::filesystem::path>{fixture->project});

    // The application's items.
    for (const char* path :
         {"File/New Quorvel Window", "File/Open Project…", "File/Close Window", "File/Quit",
          "Help/Quorvel Help", "Help/About Quorvel", "Help/Show Application Folder"})
        item(&bar, path)->trigger();
    QCOMPARE(calls.count, (std::map<QString, int>{{"new", 1},
                                                  {"open", 1},
                                                  {"close", 1},
                                                  {"quit", 1},
                                                  {"mosaic-help", 1},
                                                  {"mosaic-about", 1},
                                                  {"folder", 1}}));
}

void MosaicCommandsTest::guardsAreCheckedAgain() {
    auto updates = makeUpdates();
    auto recent = makeRecent();
    Calls calls;
    // A shortcut reaches an item even if its state was not yet redrawn; the rules decide.
    std::shared_ptr<MosaicModel> model = fixture->model(WorkspaceState::empty);
    auto chooser = std::make_shared<ScriptedChooser>();
    model->setFileChooser(chooser);
    const MosaicZoom zoom = model->zoom();
    QMenuBar bar;
    new MosaicCommands(&bar, *updates, *recent, calls.application(), model.get());
    for (const char* path :
         {"File/Save Project…", "File/Export/PNG Image…", "File/Export/Print PDF…",
          "Mosaic/Create Mosaic", "Mosaic/Replay Animation", "View/Inspect Center Tile…",
          "View/Inspect Print Resolution", "View/Fit Preview"}) {
        QAction* action = item(&bar, path);
        QVERIFY(!action->isEnabled());
        action->setEnabled(true);
        action->trigger();
    }
    QVERIFY(!model->isWorking() && !model->showLowResolution() && model->zoom() == zoom);
    QVERIFY(chooser->saves.empty() && !model->selectedTile());

    // While a build runs, choosing inputs does nothing, even through a shortcut.
    auto gate = std::make_shared<Gate>();
    std::shared_ptr<MosaicModel> building = fixture->model(WorkspaceState::building, gate);
    auto buildingChooser = std::make_shared<ScriptedChooser>();
    buildingChooser->images.push_back(fixture->mainImage);
    buildingChooser->folders.push_back(fixture->tiles);
    building->setFileChooser(buildingChooser);
    QMenuBar buildingBar;
    new MosaicCommands(&buildingBar, *updates, *recent, calls.application(), building.get());
    for (const char* path : {"File/Choose Main Image…", "File/Choose Tile Folder…"}) {
        QAction* action = item(&buildingBar, path);
        action->setEnabled(true);
        action->trigger();
        QVERIFY(!action->isEnabled());
    }
    QCOMPARE(buildingChooser->images.size(), 1u);
    QCOMPARE(buildingChooser->folders.size(), 1u);
    gate->open();
    building->skipAnimation();

    // With no model, nothing happens and the application is not asked either.
    QMenuBar none;
    new MosaicCommands(&none, *updates, *recent, calls.application(), nullptr);
    QAction* create = item(&none, "Mosaic/Create Mosaic");
    create->setEnabled(true);
    create->trigger();
    QVERIFY(calls.count.empty());
}

void MosaicCommandsTest::animationSpeedPicker() {
    auto updates = makeUpdates();
    auto recent = makeRecent();
    Calls calls;
    const auto ticked = [](QMenuBar& bar) {
        QStringList result;
        for (QAction* a : item(&bar, "Mosaic/Animation Speed")->menu()->actions())
            if (a->isChecked()) result << plain(a->text());
        return result;
    };
    QMenuBar none;
    new MosaicCommands(&none, *updates, *recent, calls.application(), nullptr);
    QCOMPARE(ticked(none), QStringList({"5 photos / second"}));
    QVERIFY(!item(&none, "View/Inspect Print Resolution")->isChecked());

    std::shared_ptr<MosaicModel> model = fixture->model(WorkspaceState::empty);
    QMenuBar bar;
    new MosaicCommands(&bar, *updates, *recent, calls.application(), model.get());
    QCOMPARE(model->animationSpeed(), MosaicAnimationSpeed::five);
    QCOMPARE(ticked(bar), QStringList({"5 photos / second"}));
    item(&bar, "Mosaic/Animation Speed/Fast · automatic")->trigger();
    QCOMPARE(model->animationSpeed(), MosaicAnimationSpeed::automatic);
    QCOMPARE(ticked(bar), QStringList({"Fast · automatic"}));
    // Choosing the ticked item again keeps it ticked.
    item(&bar, "Mosaic/Animation Speed/Fast · automatic")->trigger();
    QCOMPARE(ticked(bar), QStringList({"Fast · automatic"}));
    model->setAnimationSpeed(MosaicAnimationSpeed::two);  // the window's picker
    QTRY_COMPARE(ticked(bar), QStringList({"2 photos / second"}));
}

// Follows one controller through a check that finds a release and one that finds none, with two
// menu bars on it. The item must be renamed in both, whichever bar started the check.
void MosaicCommandsTest::updateAvailableFollowsTheController() {
    auto updates = makeUpdates();
    auto recent = makeRecent();
    std::vector<QString> opened;
    MosaicCommands::Application application;
    // The other callbacks stay unset, so this test must trigger no item but the update one.
    application.openWindow = [&](const QString& id) {
        opened.push_back(id);
        QVERIFY(!updates->busy());  // the window opens before the check starts
    };
    QMenuBar bar;
    QMenuBar none;
    new MosaicCommands(&bar, *updates, *recent, application,
                       fixture->model(WorkspaceState::empty).get());
    new MosaicCommands(&none, *updates, *recent, application, nullptr);

    releases->publish(true);
    item(&bar, "Help/Check for Updates…")->trigger();
    QCOMPARE(opened, std::vector<QString>{"mosaic-updates"});
    QVERIFY(updates->busy());
    QVERIFY(test::waitUntil([&] { return !updates->busy(); }));
    QVERIFY(updates->hasRelease());
    QVERIFY(item(&bar, "Help/Update Available…"));
    QVERIFY(item(&none, "Help/Update Available…"));
    // item() gives null for a title that is gone, so the old name must not linger beside the new
    // one.
    QVERIFY(!item(&bar, "Help/Check for Updates…"));

    // The renamed item does the same, and the title goes back when no release is offered.
    releases->publish(false);
    item(&none, "Help/Update Available…")->trigger();
    QCOMPARE(opened.size(), 2u);
    QVERIFY(test::waitUntil([&] { return !updates->busy(); }));
    QVERIFY(!updates->hasRelease());
    QVERIFY(item(&bar, "Help/Check for Updates…"));
    // One request per trigger: building the controller and the menus must not have asked the
    // server.
    QCOMPARE(releases->catalogRequests(), 2);
}

void MosaicCommandsTest::openRecent() {
    auto updates = makeUpdates();
    auto recent = makeRecent();
    recent->clear();
    Calls calls;
    QMenuBar bar;
    new MosaicCommands(&bar, *updates, *recent, calls.application(), nullptr);
    QMenu* submenu = item(&bar, "File/Open Recent")->menu();
    const auto shown = [&] {
        emit submenu->aboutToShow();
        return titles(submenu);
    };
    QCOMPARE(shown(), QStringList({"-", "Clear Menu"}));
    QVERIFY(!item(&bar, "File/Open Recent/Clear Menu")->isEnabled());

    // Newest first, one entry per file, at most ten, missing files dropped.
    const std::filesystem::path dir = fixture->folder.path() / "recent & more";
    std::filesystem::create_directories(dir);
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 12; ++i) {
        files.push_back(dir / ("p" + std::to_string(i) + ".qvrz"));
        writeText(files.back(), "x");
        recent->add(files.back());
    }
    recent->add(dir / "." / "p5.qvrz");
    std::filesystem::remove(files[11]);
    const QString folder = qtPath(dir);
    QStringList expected;
    int number = 0;
    for (int i : {5, 10, 9, 8, 7, 6, 4, 3, 2})
        expected << QStringLiteral("%1 p%2.qvrz — %3").arg(++number).arg(i).arg(folder);
    expected << "-"
             << "Clear Menu";
    QCOMPARE(shown(), expected);
    QCOMPARE(recent->paths().size(), 9u);
    // The list is shared with the next launch.
    QCOMPARE(makeRecent()->paths().front(), files[5]);

    submenu->actions().at(1)->trigger();
    QCOMPARE(calls.recent, std::vector<std::filesystem::path>{files[10]});
    item(&bar, "File/Open Recent/Clear Menu")->trigger();
    QVERIFY(recent->paths().empty());
    QCOMPARE(shown(), QStringList({"-", "Clear Menu"}));
}

void MosaicCommandsTest::applicationShortcutsInAWindowWithoutMenus() {
    Calls calls;
    QWidget window;
    MosaicCommands::addApplicationShortcuts(&window, calls.application());
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_F1);
    QCOMPARE(calls.count,
             (std::map<QString, int>{{"new", 1}, {"open", 1}, {"quit", 1}, {"mosaic-help", 1}}));
}

void MosaicCommandsTest::everyItemHasItsOwnAccessLetter() {
    auto updates = makeUpdates();
    auto recent = makeRecent();
    recent->clear();
    recent->add(fixture->project);
    recent->add(fixture->secondProject);
    Calls calls;
    QMenuBar bar;
    new MosaicCommands(&bar, *updates, *recent, calls.application(),
                       fixture->model(WorkspaceState::empty).get());
    // Each menu's items have one marked letter each, none marked twice in the same menu.
    std::function<void(const QList<QAction*>&, const QString&)> check =
        [&](const QList<QAction*>& actions, const QString& where) {
            QString letters;
            for (QAction* a : actions) {
                if (a->isSeparator()) continue;
                if (a->menu()) emit a->menu()->aboutToShow();  // the recent list fills itself
                const QString text = QString(a->text()).replace(QStringLiteral("&&"), QString());
                const qsizetype at = text.indexOf(QLatin1Char('&'));
                const QString name = where + QLatin1Char('/') + plain(a->text());
                QVERIFY2(at >= 0 && at + 1 < text.size() && text.count(QLatin1Char('&')) == 1,
                         qPrintable(name));
                const QChar letter = text[at + 1].toLower();
                QVERIFY2(!letters.contains(letter), qPrintable(name));
                letters += letter;
                if (a->menu()) check(a->menu()->actions(), name);
            }
        };
    check(bar.actions(), QString());
    QCOMPARE(titles(item(&bar, "File/Open Recent")->menu()).size(), 4);

    // Zooming in works with and without Shift where "+" shares its key with "=".
    const QList<QKeySequence> zoomIn = item(&bar, "View/Zoom In")->shortcuts();
    QVERIFY(zoomIn.contains(QKeySequence(Qt::CTRL | Qt::Key_Equal)));
    QVERIFY(zoomIn.contains(QKeySequence(QKeySequence::ZoomIn)));
}

QTEST_MAIN(MosaicCommandsTest)
#include "MosaicCommandsTest.moc"

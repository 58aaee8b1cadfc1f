// Tests of the workspace window on a real model: the enabling rules of each state, the layout
// switch by orientation, the low-resolution caption, the binding of the settings (a move
// invalidates, a project value is never written back), drop routing and the tile inspector.
// Builds are injected through the model's build operation, so a test holds one at a known point.

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QUrl>
#include <QWindow>
#include <QtTest>

#include "WindowTestSupport.h"
#include "app/MosaicWorkspaceWindow.h"
#include "engine/MosaicError.h"
#include "preview/MosaicScrollView.h"
#include "preview/MosaicTileInspector.h"
#include "preview/MosaicViewport.h"
#include "style/Colors.h"
#include "support/Pictures.h"
#include "support/QtPath.h"
#include "support/QtPictures.h"
#include "support/TempFolder.h"
#include "workspace/MosaicFileChooser.h"
#include "workspace/MosaicModel.h"
#include "workspace/MosaicZoom.h"

using namespace quorvel;
using namespace quorvel::windowtest;
using quorvel::testing::gradientPhoto;
using quorvel::testing::qtPath;
namespace fs = std::filesystem;

namespace {

// Searches all descendants, hidden ones included, so a test can find a control and then check that
// it is not visible. The first match wins, and the result is null if no widget of type `T` has the
// name. With `T` = `QWidget` the class of the control does not matter.
template <typename T>
T* find(QWidget& window, const QString& accessibleName) {
    for (T* widget : window.findChildren<T*>()) {
        if (widget->accessibleName() == accessibleName) return widget;
    }
    return nullptr;
}

/// Lets the window show what the model holds: the window refreshes on the next turn.
void settle() {
    // The second pass picks up what handlers of the first one may have queued.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

}  // namespace

class MosaicWorkspaceWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();
    void enablingRules_data();
    void enablingRules();
    void layoutFollowsOrientation_data();
    void layoutFollowsOrientation();
    void lowResolutionCaption_data();
    void lowResolutionCaption();
    void sliderMoveInvalidatesTheMosaic();
    void projectValuesAreNotWrittenBack();
    void dropRouting_data();
    void dropRouting();
    void dropsRefusedWhileWorking();
    void inspectorFollowsSelection();
    void accessibleNamesAndFocusOrder();
    void closeGuardAndRelease();
    void sliderBetweenSteps_data();
    void sliderBetweenSteps();
    void previewUnderAStyleSheet();
    void zoomStepsThroughTheChoices();
    void statusRowKeepsItsHeight();
    void prominentButtonContrastAndFocus();
    void buildProgressTexts();
    void stopReturnsToTheMosaicBefore();

  private:
    /// A window on a new model with the test's main image and tile folder.
    std::unique_ptr<MosaicWorkspaceWindow> makeWindow(const fs::path& main);
    /// Starts a build of the test's tile folder that the returned gate holds after its first
    /// placement (opened at the latest when the test ends).
    std::shared_ptr<Gate> startHeldBuild(MosaicWorkspaceWindow& window,
                                         std::vector<double> dpis = {300},
                                         std::vector<fs::path> sources = {"/photos/a.jpg"});
    /// Builds to the end with `dpis` and finishes the animation.
    bool finish(MosaicWorkspaceWindow& window, std::vector<double> dpis = {300},
                std::vector<fs::path> sources = {"/photos/a.jpg"});

    // Created once and kept for the whole run; files that single tests write, such as the saved
    // project, go here too.
    std::unique_ptr<quorvel::testing::TempFolder> folder_;
    fs::path landscape_, square_, tall_, broken_, notes_, tiles_;
    // The gates handed out during the current test, kept so that `cleanup()` can open them even if
    // the test returned early.
    std::vector<std::shared_ptr<Gate>> gates_;
};

// Runs once before the tests; if a check here fails, Qt Test runs none of them.
void MosaicWorkspaceWindowTest::initTestCase() {
    // The entries @2x run at device pixel ratio 2 (QT_SCALE_FACTOR); make sure they do.
    const char* scale = std::getenv("QUORVEL_TEST_SCALE");
    // The ratio is read from a native window, which exists only once a widget has been shown.
    QWidget probe;
    probe.show();
    QVERIFY(QTest::qWaitForWindowExposed(&probe));
    // Without the variable the ratio must be 1, so an unscaled run on a scaled display fails here
    // and not in a later size check.
    QCOMPARE(probe.windowHandle()->devicePixelRatio(), scale ? std::atof(scale) : 1.0);

    folder_ = std::make_unique<quorvel::testing::TempFolder>();
    // Aborts with `qFatal` because `QVERIFY` returns without a value, which does not compile in a
    // lambda that returns a path.
    const auto write = [&](const char* name, int width, int height) {
        const fs::path path = *folder_ / name;
        if (!gradientPhoto(width, height, Qt::white, Qt::darkBlue).save(qtPath(path), "PNG"))
            qFatal("cannot write %s", name);
        return path;
    };
    landscape_ = write("landscape.png", 300, 200);
    square_ = write("square.png", 300, 300);
    // One pixel taller than wide, the smallest step from the square picture into portrait.
    tall_ = write("tall.png", 300, 301);
    // The name says JPEG and the content is text, so the failure comes from decoding and not from
    // the file type.
    broken_ = *folder_ / "broken.jpg";
    quorvel::testing::writeText(broken_, "not a picture");
    notes_ = *folder_ / "notes.txt";
    quorvel::testing::writeText(notes_, "hello");
    // Stays empty: the injected build supplies the placements, so no tile photos are needed.
    tiles_ = *folder_ / "tiles";
    fs::create_directories(tiles_);
}

// Qt Test calls this after each test and each data row, also when a check failed and the test
// returned early.
void MosaicWorkspaceWindowTest::cleanup() {
    // A build held by a failed check must still end.
    for (const auto& gate : gates_) gate->open();
    gates_.clear();
    // Gives the event loop one turn, so that events left by this test are handled before the next
    // one starts.
    QTest::qWait(0);
}

// An empty path gives a window without a main image. Otherwise the image is chosen before the
// window is made, so the window starts from a model that already has it.
std::unique_ptr<MosaicWorkspaceWindow> MosaicWorkspaceWindowTest::makeWindow(const fs::path& main) {
    auto model = MosaicModel::create(std::make_shared<SavingChooser>());
    // A fixed starting speed; `enablingRules()` later switches to `two` and can tell the
    // difference.
    model->setAnimationSpeed(MosaicAnimationSpeed::automatic);
    if (!main.empty()) model->chooseMain(main);
    auto window = std::make_unique<MosaicWorkspaceWindow>(model);
    window->resize(1000, 800);
    window->show();
    settle();
    return window;
}

// Returns without waiting for the build, so a caller that needs the animation or the result waits
// for it itself. The folder and the build operation are set before `generate()`, which needs both.
std::shared_ptr<Gate> MosaicWorkspaceWindowTest::startHeldBuild(MosaicWorkspaceWindow& window,
                                                                std::vector<double> dpis,
                                                                std::vector<fs::path> sources) {
    MosaicModel& model = window.model();
    auto gate = std::make_shared<Gate>();
    // Registered before the build starts, so there is no moment at which a held build is out of
    // reach of `cleanup()`.
    gates_.push_back(gate);
    model.chooseFolder(tiles_);
    model.setBuildOperation(fakeBuild(gate, std::move(dpis), std::move(sources)));
    model.generate();
    return gate;
}

// Returns false on a timeout or when no mosaic results. It reports by return value because
// `QVERIFY` cannot be used in a function that returns `bool`; callers wrap the call in `QVERIFY`.
bool MosaicWorkspaceWindowTest::finish(MosaicWorkspaceWindow& window, std::vector<double> dpis,
                                       std::vector<fs::path> sources) {
    MosaicModel& model = window.model();
    startHeldBuild(window, std::move(dpis), std::move(sources))->open();
    // Waits for the animation to run with a known number of tiles, so that the skip below has
    // something to skip.
    if (!QTest::qWaitFor([&] { return model.animating() && model.totalCount() > 0; }, 20000))
        return false;
    model.skipAnimation();
    // Skipping does not have to end the work within the call, so the end is waited for as well.
    if (!QTest::qWaitFor([&] { return !model.isWorking(); }, 20000)) return false;
    settle();
    // A build that failed also stops working; the result is what tells success from failure.
    return !model.result().isNull();
}

// One row per state, with the expected value of each control group. The settings are locked in
// "building" alone, and the progress bar and the animation controls show there alone.
void MosaicWorkspaceWindowTest::enablingRules_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("create");
    QTest::addColumn<bool>("exporting");
    QTest::addColumn<bool>("zoom");
    QTest::addColumn<bool>("inspect");
    QTest::addColumn<bool>("settings");  // both groups' settings but the animation speed
    QTest::addColumn<bool>("progress");
    QTest::addColumn<bool>("animation");  // the placed count, "Pause", "Skip animation"
    QTest::addColumn<bool>("replay");
    QTest::addColumn<QString>("picture");  // "placeholder", "thumbnail", "mosaic"
    //                          create export zoom  inspect settings progress anim  replay
    QTest::newRow("empty") << "empty" << false << false << false << false << true << false << false
                           << false << "placeholder";
    // Differs from the empty window in the zoom and the picture only: without a tile folder,
    // "Create Mosaic" stays disabled.
    QTest::newRow("main only") << "main" << false << false << true << false << true << false
                               << false << false << "thumbnail";
    QTest::newRow("building") << "building" << false << false << true << false << false << true
                              << true << false << "mosaic";
    // The one state in which creating, exporting, inspecting and replaying are all available.
    QTest::newRow("finished") << "finished" << true << true << true << true << true << false
                              << false << true << "mosaic";
}

void MosaicWorkspaceWindowTest::enablingRules() {
    QFETCH(QString, state);
    auto window = makeWindow(state == "empty" ? fs::path() : landscape_);
    MosaicModel& model = window->model();
    if (state == "building") {
        startHeldBuild(*window);
        QVERIFY(QTest::qWaitFor([&] { return model.canControlAnimation(); }, 20000));
        settle();
    } else if (state == "finished") {
        QVERIFY(finish(*window));
    }

    QFETCH(bool, create);
    QFETCH(bool, exporting);
    QFETCH(bool, zoom);
    QFETCH(bool, inspect);
    QFETCH(bool, settings);
    QFETCH(bool, progress);
    QFETCH(bool, animation);
    QFETCH(bool, replay);
    QFETCH(QString, picture);
    QCOMPARE(find<QPushButton>(*window, "Create Mosaic")->isEnabled(), create);
    QCOMPARE(find<QPushButton>(*window, "Export")->isEnabled(), exporting);
    QCOMPARE(find<QComboBox>(*window, "Zoom")->isEnabled(), zoom);
    QCOMPARE(find<QCheckBox>(*window, "Inspect print")->isEnabled(), inspect);
    for (const char* name : {"Choose main image", "Choose tile photos"})
        QCOMPARE(find<QPushButton>(*window, name)->isEnabled(), settings);
    for (const char* name : {"Detail", "Portrait clarity"})
        QCOMPARE(find<QSlider>(*window, name)->isEnabled(), settings);
    for (const char* name : {"Print size", "Maximum photo uses", "Repeat spacing", "Matching"})
        QCOMPARE(find<QComboBox>(*window, name)->isEnabled(), settings);
    QCOMPARE(find<QCheckBox>(*window, "Crop around detected faces")->isEnabled(), settings);
    QVERIFY(find<QComboBox>(*window, "Animation speed")->isEnabled());
    QCOMPARE(find<QProgressBar>(*window, "Progress")->isVisible(), progress);
    QCOMPARE(find<QPushButton>(*window, "Skip animation")->isVisible(), animation);
    QCOMPARE(find<QPushButton>(*window, "Pause")->isVisible(), animation);
    QCOMPARE(find<QPushButton>(*window, "Replay")->isVisible(), replay);

    auto* viewport = window->findChild<MosaicViewport*>();
    QWidget* placeholder = find<QWidget>(*window, "Preview");
    QCOMPARE(placeholder->isVisible(), picture == "placeholder");
    QCOMPARE(viewport->isVisible(), picture != "placeholder");
    QCOMPARE(viewport->roundedClip(), picture == "mosaic");
    const QString subtitle = QStringLiteral("Build one picture from your own photos.");
    bool subtitleShown = false;
    for (QLabel* label : window->findChildren<QLabel*>())
        subtitleShown = subtitleShown || (label->text() == subtitle && label->isVisible());
    QVERIFY(subtitleShown);

    // Clicks select a tile only on a finished mosaic: the thumbnail and the growing preview
    // have nothing to inspect.
    emit viewport->tileSelected(
        MosaicTileRecord{1, "/photos/a.jpg", Rect{0, 200, 100, 100}, Rect{0, 0, 1, 1}, 300});
    QCOMPARE(model.selectedTile().has_value(), state == "finished");
    model.setSelectedTile(std::nullopt);
    settle();
    if (state == "building") {
        // Animation speed stays a live control: choosing one writes it.
        auto* speed = find<QComboBox>(*window, "Animation speed");
        const int index = speed->findText(QStringLiteral("2 photos / second"));
        QVERIFY(index >= 0);
        speed->setCurrentIndex(index);
        emit speed->activated(index);
        QCOMPARE(model.animationSpeed(), MosaicAnimationSpeed::two);
    }
}

// The sidebar needs a picture strictly taller than wide: 300 × 300 stays without it, 300 × 301
// gets it.
void MosaicWorkspaceWindowTest::layoutFollowsOrientation_data() {
    QTest::addColumn<QString>("image");
    QTest::addColumn<bool>("sidebar");
    QTest::newRow("square") << "square" << false;
    QTest::newRow("one pixel taller") << "tall" << true;
    QTest::newRow("landscape") << "landscape" << false;
}

void MosaicWorkspaceWindowTest::layoutFollowsOrientation() {
    QFETCH(QString, image);
    QFETCH(bool, sidebar);
    const fs::path path = image == "square" ? square_ : image == "tall" ? tall_ : landscape_;
    auto window = makeWindow(fs::path());
    QVERIFY(!window->showsSidebar());
    QCOMPARE(window->centralWidget()->minimumSize(), QSize(780, 700));

    // Chosen in the window: the layout switches within the call, before any refresh.
    window->model().chooseMain(path);
    QCOMPARE(window->showsSidebar(), sidebar);
    QCOMPARE(window->centralWidget()->minimumSize(), sidebar ? QSize(880, 700) : QSize(780, 700));
    settle();
    // The controls moved, they were not made again: one of each, still bound.
    QCOMPARE(window->findChildren<MosaicViewport*>().size(), 1);
    QCOMPARE(window->findChildren<QSlider*>().size(), 2);
    auto* slider = find<QSlider>(*window, "Detail");
    QVERIFY(slider->isVisible());
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(window->model().columns(), 70.0);
    auto* progress = find<QProgressBar>(*window, "Progress");
    QCOMPARE(progress->minimumWidth(), sidebar ? 75 : 130);

    // And back with the other orientation.
    window->model().chooseMain(sidebar ? landscape_ : tall_);
    QCOMPARE(window->showsSidebar(), !sidebar);
}

// The resolutions are dealt out in turn over the 12 tiles. With {149.9, 150, 300} each value falls
// on 4 tiles, and only 149.9 is below the limit, so the count is 4; 150 itself does not count as
// low.
void MosaicWorkspaceWindowTest::lowResolutionCaption_data() {
    QTest::addColumn<std::vector<double>>("dpis");
    QTest::addColumn<QString>("caption");
    const QString rest = QStringLiteral(
        " tiles below 150 effective DPI · orange outlines · print size is "
        "approximate");
    QTest::newRow("none below") << std::vector<double>{300, 150} << QStringLiteral("0") + rest;
    QTest::newRow("boundary") << std::vector<double>{149.9, 150, 300} << QStringLiteral("4") + rest;
}

void MosaicWorkspaceWindowTest::lowResolutionCaption() {
    QFETCH(std::vector<double>, dpis);
    QFETCH(QString, caption);
    auto window = makeWindow(landscape_);
    QVERIFY(finish(*window, dpis));
    QLabel* label = nullptr;
    // Returns the visible caption or null. It searches anew on each call, so it also notices a
    // label that was hidden or replaced in the meantime.
    const auto shown = [&] {
        for (QLabel* l : window->findChildren<QLabel*>())
            if (l->text().contains(QStringLiteral("effective DPI")) && l->isVisible()) return l;
        // The cast gives both `return` statements the type `QLabel*`, which the deduced return
        // type of the lambda requires.
        return static_cast<QLabel*>(nullptr);
    };
    // The caption is tied to the check box: a finished mosaic alone does not show it.
    QVERIFY(!shown());
    auto* inspect = find<QCheckBox>(*window, "Inspect print");
    QVERIFY(inspect->isEnabled());
    inspect->click();
    // The model's flag follows within the click, while the caption needs the `settle()` after it.
    QVERIFY(window->model().showLowResolution());
    settle();
    label = shown();
    QVERIFY(label);
    QCOMPARE(label->text(), caption);
    inspect->click();
    settle();
    QVERIFY(!shown());
}

// Covers both ways a setting reaches the model, a slider moved by key and a picker's `activated`
// signal. In both cases the old mosaic is gone from the model at once.
void MosaicWorkspaceWindowTest::sliderMoveInvalidatesTheMosaic() {
    auto window = makeWindow(landscape_);
    QVERIFY(finish(*window));
    MosaicModel& model = window->model();
    const QString ready = model.message();
    auto* slider = find<QSlider>(*window, "Portrait clarity");
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Left);  // one step of 5: 80 → 75
    QCOMPARE(model.colorStrength(), 75.0);
    // Result and records go together; records without their picture would leave tiles to inspect
    // on a mosaic that no longer exists.
    QVERIFY(model.result().isNull() && model.records().empty());
    QCOMPARE(model.message(), QStringLiteral("Settings changed. Create the mosaic again."));
    // Makes sure the text came from the move and was not already there after the build.
    QVERIFY(model.message() != ready);
    settle();
    QVERIFY(!find<QPushButton>(*window, "Export")->isEnabled());

    // A choice in a picker does the same; the same choice again keeps a new mosaic.
    QVERIFY(finish(*window));
    auto* inches = find<QComboBox>(*window, "Print size");
    const int same = inches->currentIndex();
    // Qt emits `activated` even when the user picks the current entry again, so the signal alone
    // must not count as a change.
    emit inches->activated(same);
    QVERIFY(!model.result().isNull());
    // Any entry other than the current one will do: index 1 if the first is selected, otherwise
    // index 0.
    emit inches->activated(same == 0 ? 1 : 0);
    QVERIFY(model.result().isNull());
}

void MosaicWorkspaceWindowTest::projectValuesAreNotWrittenBack() {
    // A project made with 45 columns and 33 % clarity, values between the sliders' steps.
    const fs::path project = *folder_ / "Between.qvrz";
    {
        auto maker = makeWindow(landscape_);
        MosaicModel& model = maker->model();
        model.setColumns(45);
        model.setColorStrength(33);
        QVERIFY(finish(*maker));
        auto chooser = std::make_shared<SavingChooser>();
        chooser->saves.push_back(project);
        model.setFileChooser(chooser);
        model.saveProject();
        QCOMPARE(model.message(), QStringLiteral("Project saved: Between.qvrz"));
    }

    auto window = makeWindow(fs::path());
    window->openLocation(project);
    MosaicModel& model = window->model();
    QVERIFY(!model.result().isNull());
    // The window shows the values a turn later, and writes none of them back.
    settle();
    settle();
    QCOMPARE(model.columns(), 45.0);
    QCOMPARE(model.colorStrength(), 33.0);
    QVERIFY(!model.result().isNull());
    QCOMPARE(model.records().size(), 12u);
    QCOMPARE(
        find<QSlider>(*window, "Detail")->parentWidget()->findChildren<QLabel*>().back()->text(),
        QStringLiteral("45 columns"));
    bool clarityShown = false;
    for (QLabel* label : window->findChildren<QLabel*>())
        clarityShown = clarityShown || label->text() == QStringLiteral("33%");
    QVERIFY(clarityShown);
    bool nameShown = false;
    for (QLabel* label : window->findChildren<QLabel*>())
        nameShown = nameShown || label->text() == QStringLiteral("Between.qvrz");
    QVERIFY(nameShown);
    QVERIFY(find<QPushButton>(*window, "Export")->isEnabled());

    // The widgets follow the model on the next turn of the event loop, not during each change.
    QLabel* status = find<QLabel>(*window, "Status");
    const QString opened = status->text();
    QCOMPARE(opened, model.message());
    for (int i = 0; i < 100; ++i) model.setMessage(QString::number(i));
    QCOMPARE(status->text(), opened);
    settle();
    QCOMPARE(status->text(), QStringLiteral("99"));

    // The zoom picker shows the model's choice by its title and writes back the one picked.
    auto* zoom = find<QComboBox>(*window, "Zoom");
    QCOMPARE(zoom->currentText(), QStringLiteral("Fit"));
    model.setZoom(MosaicZoom::printSize);
    settle();
    QCOMPARE(zoom->currentText(), QStringLiteral("Print size"));
    const int half = zoom->findText(QStringLiteral("50%"));
    zoom->setCurrentIndex(half);
    emit zoom->activated(half);
    QCOMPARE(model.zoom(), MosaicZoom::percent50);
}

// In `expected`, "main", "folder" and "handler" name the place the dropped item must reach. Any
// other text is the message the model must show.
void MosaicWorkspaceWindowTest::dropRouting_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("expected");  // the field that changes, or the message
    QTest::newRow("image") << "image"
                           << "main";
    QTest::newRow("folder") << "folder"
                            << "folder";
    QTest::newRow("project") << "project"
                             << "handler";
    QTest::newRow("undecodable image")
        << "broken" << QString::fromUtf8(description(MosaicError::unreadableMainImage));
    QTest::newRow("other file") << "notes"
                                << "“notes.txt” is not a photo, a folder or a Quorvel project.";
    QTest::newRow("missing") << "missing"
                             << "“gone.png” could not be found.";
}

// Sends a real drag enter and drop to the window, then checks all three destinations in each row,
// so an item that reached a second place as well would be noticed.
void MosaicWorkspaceWindowTest::dropRouting() {
    QFETCH(QString, what);
    QFETCH(QString, expected);
    const std::map<QString, fs::path> paths{
        {"image", tall_},    {"folder", tiles_}, {"project", *folder_ / "Some.mos"},
        {"broken", broken_}, {"notes", notes_},  {"missing", *folder_ / "gone.png"}};
    // The file has to exist, or the row would test a missing file. Its content is no project,
    // which does not matter here because the handler only notes the path.
    if (what == "project") quorvel::testing::writeText(paths.at(what), "x");
    auto window = makeWindow(fs::path());
    std::vector<fs::path> handed;
    // Stands in for opening the project, so the test sees which path was handed over and how
    // often.
    window->setOpenHandler(
        [&](MosaicWorkspaceWindow&, const fs::path& project) { handed.push_back(project); });

    // The events keep only a pointer to the data, so it must live until the drop has been
    // delivered.
    QMimeData mime;
    // A remote address goes along with each local file and must change nothing: the project row,
    // for example, still expects exactly one path handed over.
    mime.setUrls({QUrl::fromLocalFile(qtPath(paths.at(what))),
                  QUrl(QStringLiteral("https://example.org/remote.jpg"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    // The drag is accepted in each row, also for files that are refused later; what the item is
    // gets decided at the drop.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &drop);

    const MosaicModel& model = window->model();
    // An undecodable picture still becomes the main image and is reported by the message; a text
    // file or a missing file leaves the main image unset.
    QCOMPARE(model.mainURL().has_value(), expected == "main" || what == "broken");
    QCOMPARE(model.folderURL().has_value(), expected == "folder");
    QCOMPARE(handed.size(), expected == "handler" ? 1u : 0u);
    if (expected == "main") {
        QCOMPARE(*model.mainURL(), tall_);
        QVERIFY(window->showsSidebar());
    } else if (expected == "folder") {
        QCOMPARE(*model.folderURL(), tiles_);
    } else if (expected == "handler") {
        QCOMPARE(handed.front(), paths.at(what));
    } else {
        // Reached by the broken, the unsuitable and the missing file, whose outcome is a message.
        QCOMPARE(model.message(), expected);
    }
}

// The held gate keeps the model working for the whole loop, so each location meets a running
// build. Once the build has ended, the same call must succeed, which shows that the work was the
// reason for the refusal.
void MosaicWorkspaceWindowTest::dropsRefusedWhileWorking() {
    auto window = makeWindow(landscape_);
    MosaicModel& model = window->model();
    const std::shared_ptr<Gate> gate = startHeldBuild(*window);
    bool handed = false;
    window->setOpenHandler([&](MosaicWorkspaceWindow&, const fs::path&) { handed = true; });
    // A picture, a folder and a project, one for each destination. The picture and the folder
    // differ from those in use, so accepting either would show in the comparisons below.
    for (const fs::path& location : {tall_, folder_->path(), *folder_ / "Some.mos"}) {
        window->openLocation(location);
        QCOMPARE(model.mainURL(), std::optional(landscape_));
        QCOMPARE(model.folderURL(), std::optional(tiles_));
        QVERIFY(model.isWorking());
        QCOMPARE(model.message(), QStringLiteral("Quorvel is still working on this mosaic. Try "
                                                 "again when it has finished."));
    }
    QVERIFY(!handed);
    gate->open();
    // Also ends if the build finishes without an animation; otherwise the skip below would wait
    // for a state that had already passed.
    QVERIFY(QTest::qWaitFor([&] { return model.animating() || !model.isWorking(); }, 20000));
    model.skipAnimation();
    QVERIFY(QTest::qWaitFor([&] { return !model.isWorking(); }, 20000));
    window->openLocation(tall_);
    QCOMPARE(model.mainURL(), std::optional(tall_));
}

// The selection in the model is the state and the dialog follows it: setting it opens the
// inspector and clearing it closes the inspector, while closing the dialog clears the selection.
void MosaicWorkspaceWindowTest::inspectorFollowsSelection() {
    auto window = makeWindow(landscape_);
    // 12 tiles from 4 photos in turn: each photo is used 3 times.
    QVERIFY(finish(*window, {300},
                   {"/photos/a.jpg", "/photos/b.jpg", "/photos/c.jpg", "/photos/d.jpg"}));
    MosaicModel& model = window->model();
    // The inspector is made when it is needed; a finished mosaic alone has none.
    QVERIFY(!window->findChild<MosaicTileInspector*>());
    model.setSelectedTile(model.records()[5]);
    settle();
    auto* inspector = window->findChild<MosaicTileInspector*>();
    QVERIFY(inspector);
    QVERIFY(inspector->isVisible());
    // Blocks its own workspace window but not other windows of the application.
    QCOMPARE(inspector->windowModality(), Qt::WindowModal);
    QCOMPARE(inspector->tile(), model.records()[5]);
    bool usage = false;
    // 12 tiles shared by 4 photos make 3 uses for each of them, so the expected text is the same
    // whichever record was selected.
    for (QLabel* label : inspector->findChildren<QLabel*>())
        usage = usage || label->text() == MosaicTileInspector::usageText(3, 300);
    QVERIFY(usage);

    // Closing it clears the selection; the next selection opens a new one.
    inspector->reject();
    QVERIFY(!model.selectedTile());
    settle();
    // The dialog may outlast its closing by some turns of the event loop, so the check is repeated
    // until it has gone.
    QTRY_VERIFY(!window->findChild<MosaicTileInspector*>());
    model.inspectCenterTile();
    settle();
    // Fetched again, because the earlier pointer belongs to the dialog that has been destroyed.
    inspector = window->findChild<MosaicTileInspector*>();
    QVERIFY(inspector && inspector->isVisible());

    // A selection cleared by the model (a changed setting) closes it.
    model.setLongEdgeInches(24);
    // The model drops the selection within the call; the dialog goes only after the window has
    // refreshed.
    QVERIFY(!model.selectedTile());
    settle();
    QTRY_VERIFY(!window->findChild<MosaicTileInspector*>());
}

// Runs both layouts in the same window, because moving controls to another parent can change the
// order in which Tab reaches them.
void MosaicWorkspaceWindowTest::accessibleNamesAndFocusOrder() {
    auto window = makeWindow(landscape_);
    QVERIFY(finish(*window));
    for (bool sidebar : {false, true}) {
        window->model().chooseMain(sidebar ? tall_ : landscape_);
        settle();
        QCOMPARE(window->showsSidebar(), sidebar);
        for (QWidget* control : window->findChildren<QWidget*>()) {
            const bool interactive =
                qobject_cast<QAbstractButton*>(control) || qobject_cast<QComboBox*>(control) ||
                qobject_cast<QAbstractSlider*>(control) || qobject_cast<QProgressBar*>(control);
            // Scroll bars are sliders to Qt too, but they belong to the scrolling views and are
            // not controls of the window, so they need no name.
            if (interactive && !qobject_cast<QScrollBar*>(control)) {
                QVERIFY2(!control->accessibleName().isEmpty(), control->metaObject()->className());
            }
        }
        // Tab moves through the controls in reading order, in both layouts.
        const QStringList order{"Choose main image",
                                "Choose tile photos",
                                "Detail",
                                "Portrait clarity",
                                "Print size",
                                "Animation speed",
                                "Create Mosaic",
                                "Replay",
                                "Zoom",
                                "Inspect print"};
        // The focus chain is a ring: walk it once from the first control.
        QWidget* first = find<QWidget>(*window, order.front());
        QVERIFY(first);
        std::vector<QWidget*> chain{first};
        // The chain holds all widgets of the window, focusable or not. The walk ends when it comes
        // back to the first control, so each widget is listed once.
        for (QWidget* w = first->nextInFocusChain(); w != first; w = w->nextInFocusChain())
            chain.push_back(w);
        // The position of the first control, from which the others are counted.
        std::ptrdiff_t previous = 0;
        for (const QString& name : order.mid(1)) {
            QWidget* next = find<QWidget>(*window, name);
            QVERIFY2(next, qPrintable(name));
            const std::ptrdiff_t at = std::find(chain.begin(), chain.end(), next) - chain.begin();
            // Other widgets may stand between two controls, but the positions must rise: 0, 4, 9
            // passes, while 0, 9, 4 fails at the third. A control that is not in the chain gets
            // the position `chain.size()` and fails the second condition.
            QVERIFY2(at > previous && at < std::ptrdiff_t(chain.size()), qPrintable(name));
            previous = at;
        }
    }
}

// First the guard decides whether the window may close, then the window is destroyed during a
// build to see who still owns the model.
void MosaicWorkspaceWindowTest::closeGuardAndRelease() {
    auto window = makeWindow(landscape_);
    int asked = 0;
    bool allow = false;
    window->setCloseGuard([&](MosaicWorkspaceWindow& w) {
        ++asked;
        // The guard must be given the window that is being closed; with any other it would refuse,
        // and the second `close()` would fail.
        return &w == window.get() && allow;
    });
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    allow = true;
    QVERIFY(window->close());
    // One question for each attempt, the refused one included.
    QCOMPARE(asked, 2);

    // Destroying the window lets go of the model; a held build is abandoned and the model goes
    // once the build has ended.
    MosaicModel& model = window->model();
    // The closed window still exists and holds its model, so a build can be started on it.
    const std::shared_ptr<Gate> gate = startHeldBuild(*window);
    QVERIFY(model.isWorking());
    QPointer<MosaicModel> alive(&model);
    // Neither pointer keeps the model alive. The weak one expires with the last owner, the
    // `QPointer` clears when the object is really destroyed, and the two can differ while a
    // deletion is pending.
    const std::weak_ptr<MosaicModel> shared = window->sharedModel();
    // Destroyed before the gate opens, so the build is still held at this moment. From here on
    // `model` may refer to a destroyed object, and only the two pointers above are used.
    window.reset();
    gate->open();
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Delivers pending `deleteLater()` requests before each look at the pointers.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return shared.expired() && !alive;
        },
        20000));
}

void MosaicWorkspaceWindowTest::sliderBetweenSteps_data() {
    QTest::addColumn<int>("shown");  // the model's columns
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("written");  // the columns a key press writes; 0: none
    QTest::newRow("45, right") << 45 << int(Qt::Key_Right) << 50;
    QTest::newRow("45, left") << 45 << int(Qt::Key_Left) << 40;
    QTest::newRow("45, page up") << 45 << int(Qt::Key_PageUp) << 50;
    QTest::newRow("50, right") << 50 << int(Qt::Key_Right) << 60;
    QTest::newRow("50, left") << 50 << int(Qt::Key_Left) << 40;
    QTest::newRow("95, right") << 95 << int(Qt::Key_Right) << 100;
    QTest::newRow("100, right: at the end") << 100 << int(Qt::Key_Right) << 0;
    QTest::newRow("33, home") << 33 << int(Qt::Key_Home) << 30;
}

void MosaicWorkspaceWindowTest::sliderBetweenSteps() {
    QFETCH(int, shown);
    QFETCH(int, key);
    QFETCH(int, written);
    auto window = makeWindow(landscape_);
    MosaicModel& model = window->model();
    model.setColumns(shown);
    settle();
    auto* slider = find<QSlider>(*window, "Detail");
    // The thumb stands at the value itself, between the steps where it lies between them.
    QCOMPARE(slider->value(), shown);
    QCOMPARE(model.columns(), double(shown));
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key(key));
    QCOMPARE(model.columns(), double(written ? written : shown));
    settle();
    QCOMPARE(slider->value(), written ? written : shown);

    // A drag ends on the nearest step.
    slider->setSliderDown(true);
    slider->setSliderPosition(56);
    slider->setSliderDown(false);
    QCOMPARE(model.columns(), 60.0);
}

void MosaicWorkspaceWindowTest::previewUnderAStyleSheet() {
    // An application style sheet gives every plain widget a background; the preview's corners
    // are clipped, so that nothing the style paints covers the mosaic.
    qApp->setStyleSheet(QStringLiteral("QWidget { background-color: rgb(200, 40, 40); }"));
    const auto unstyle = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    auto window = makeWindow(landscape_);
    QVERIFY(finish(*window));
    auto* viewport = window->findChild<MosaicViewport*>();
    QVERIFY(viewport->roundedClip());
    const QImage shown = window->grab().toImage();
    const qreal ratio = shown.devicePixelRatio();
    const QPoint origin = viewport->mapTo(window.get(), QPoint(0, 0));
    const auto at = [&](QPoint p) { return shown.pixelColor((origin + p) * ratio); };
    // The fake build's print is grey 120 all over.
    const QPoint middle(viewport->width() / 2, viewport->height() / 2);
    QCOMPARE(at(middle), QColor(120, 120, 120));
    // The very corner is outside the rounded rectangle: what lies behind the preview.
    QCOMPARE(at(QPoint(0, 0)), QColor(200, 40, 40));
}

void MosaicWorkspaceWindowTest::zoomStepsThroughTheChoices() {
    auto window = makeWindow(landscape_);
    QVERIFY(finish(*window));
    MosaicModel& model = window->model();
    MosaicScrollView* view = window->findChild<MosaicViewport*>()->scrollView();
    settle();
    // Out to the smallest choice (presses faster than the window refreshes), then in step by
    // step: each step a larger magnification, through every choice once, up to the largest.
    for (int i = 0; i < 10; ++i) window->stepZoom(-1);
    settle();
    std::vector<MosaicZoom> seen{model.zoom()};
    double before = view->magnification();
    for (int i = 0; i < 10; ++i) {
        window->stepZoom(1);
        settle();
        if (model.zoom() == seen.back()) break;
        QVERIFY2(view->magnification() > before, qPrintable(MosaicZooms::title(model.zoom())));
        before = view->magnification();
        seen.push_back(model.zoom());
    }
    QCOMPARE(seen.size(), std::size_t(6));  // every choice but "Custom"
    QVERIFY(std::find(seen.begin(), seen.end(), MosaicZoom::custom) == seen.end());
    for (const MosaicZoom choice : {MosaicZoom::fit, MosaicZoom::percent100, MosaicZoom::printSize})
        QVERIFY(std::find(seen.begin(), seen.end(), choice) != seen.end());
    window->stepZoom(-1);
    settle();
    QCOMPARE(model.zoom(), seen[seen.size() - 2]);
    // A pinch's own magnification steps to the next choice past it.
    model.setZoom(MosaicZoom::percent100);
    settle();
    view->magnify(1.1, QPointF(10, 10));
    const double pinched = view->magnification();
    window->stepZoom(-1);
    settle();
    QCOMPARE(model.zoom(), MosaicZoom::percent100);
    QVERIFY(view->magnification() < pinched);
}

void MosaicWorkspaceWindowTest::statusRowKeepsItsHeight() {
    auto window = makeWindow(landscape_);
    MosaicModel& model = window->model();
    QWidget* preview = find<QWidget>(*window, "Mosaic preview");
    settle();
    const int top = preview->mapTo(window.get(), QPoint(0, 0)).y();
    const std::shared_ptr<Gate> gate = startHeldBuild(*window);
    QVERIFY(QTest::qWaitFor([&] { return model.canControlAnimation(); }, 20000));
    settle();
    QVERIFY(find<QPushButton>(*window, "Pause")->isVisible());
    QCOMPARE(preview->mapTo(window.get(), QPoint(0, 0)).y(), top);
    gate->open();
    model.skipAnimation();
    QVERIFY(QTest::qWaitFor([&] { return !model.isWorking(); }, 20000));
    settle();
    QVERIFY(!find<QPushButton>(*window, "Pause")->isVisible());
    QCOMPARE(preview->mapTo(window.get(), QPoint(0, 0)).y(), top);
}

void MosaicWorkspaceWindowTest::prominentButtonContrastAndFocus() {
    for (const bool dark : {false, true}) {
        const QPalette before = qApp->palette();
        if (dark) qApp->setPalette(style::darkPalette());
        const auto restore = qScopeGuard([&] { qApp->setPalette(before); });
        auto window = makeWindow(landscape_);
        window->model().chooseFolder(tiles_);
        settle();
        auto* create = find<QPushButton>(*window, "Create Mosaic");
        QVERIFY(create->isEnabled());
        const QImage plain = create->grab().toImage();
        const style::AccentColors accent = style::accent(create->palette());
        // Filled with the accent fill; the text on it reaches the contrast.
        const qreal ratio = plain.devicePixelRatio();
        const QColor fill = plain.pixelColor(QPoint(6, create->height() / 2) * ratio);
        QVERIFY2(style::contrast(fill, accent.fill) < 1.1, qPrintable(fill.name()));
        double strongest = 1;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = plain.width() / 4; x < plain.width() * 3 / 4; ++x)
                strongest = std::max(strongest, style::contrast(plain.pixelColor(x, y), fill));
        QVERIFY2(strongest >= style::accentContrast, qPrintable(QString::number(strongest)));
        // Reached by the keyboard (Tab from the control before it), it shows a frame inside
        // its edge.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        find<QComboBox>(*window, "Animation speed")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_VERIFY(create->hasFocus());
        const QImage focused = create->grab().toImage();
        const QPoint ring = QPoint(create->width() / 2, 3) * ratio;
        QVERIFY(style::contrast(focused.pixelColor(ring), plain.pixelColor(ring)) > 2);
    }
}

void MosaicWorkspaceWindowTest::buildProgressTexts() {
    auto window = makeWindow(landscape_);
    MosaicModel& model = window->model();
    for (int i = 0; i < 4; ++i) {
        if (!gradientPhoto(40, 30, Qt::red, Qt::blue)
                 .save(qtPath(tiles_ / ("p" + std::to_string(i) + ".png")), "PNG"))
            QFAIL("cannot write a photo");
    }
    model.chooseFolder(tiles_);
    auto analysing = std::make_shared<Gate>();
    gates_.push_back(analysing);
    auto placing = std::make_shared<Gate>();
    gates_.push_back(placing);
    const auto build = fakeBuild(placing, {300}, {"/photos/a.jpg"});
    model.setBuildOperation([analysing, build](const auto& request, const auto& placement,
                                               const auto& progress, const auto& stop) {
        progress(0.0);
        progress(MosaicEngine::analysisShare / 2);
        analysing->wait();
        return build(request, placement, progress, stop);
    });
    model.generate();
    auto* bar = find<QProgressBar>(*window, "Progress");
    // While the photos are analysed the bar counts them.
    QVERIFY(QTest::qWaitFor([&] { return model.analysedCount() == 2; }, 20000));
    settle();
    QVERIFY(bar->isTextVisible());
    QCOMPARE(bar->text(), QStringLiteral("photos 2 of 4"));
    QVERIFY(bar->width() >= bar->fontMetrics().horizontalAdvance(bar->text()));
    // Then the placed count with the time the animation still needs, and no count on the bar.
    analysing->open();
    QVERIFY(QTest::qWaitFor([&] { return model.canControlAnimation(); }, 20000));
    settle();
    QVERIFY(!bar->isTextVisible());
    QLabel* placed = nullptr;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("photos placed"))) placed = label;
    QVERIFY(placed);
    QVERIFY2(placed->text().endsWith(QStringLiteral(" left")), qPrintable(placed->text()));
    for (int i = 0; i < 4; ++i) fs::remove(tiles_ / ("p" + std::to_string(i) + ".png"));
}

void MosaicWorkspaceWindowTest::stopReturnsToTheMosaicBefore() {
    auto window = makeWindow(landscape_);
    MosaicModel& model = window->model();
    QVERIFY(finish(*window));
    const Picture finished = model.result();
    // "Create Mosaic" again, with a build held after its first placement.
    auto gate = std::make_shared<Gate>();
    gates_.push_back(gate);
    model.setBuildOperation(fakeBuild(gate, {300}, {"/photos/a.jpg"}));
    model.generate();
    QVERIFY(QTest::qWaitFor([&] { return model.canControlAnimation(); }, 20000));
    settle();
    QVERIFY(!find<QPushButton>(*window, "Export")->isEnabled());
    model.stopBuild();
    settle();
    QCOMPARE(model.result().image().data(), finished.image().data());
    QVERIFY(find<QPushButton>(*window, "Export")->isEnabled());
    QVERIFY(!find<QProgressBar>(*window, "Progress")->isVisible());
    QVERIFY(!find<QPushButton>(*window, "Pause")->isVisible());
    QCOMPARE(find<QLabel>(*window, "Status")->text(), QStringLiteral("Build stopped."));
}

QTEST_MAIN(MosaicWorkspaceWindowTest)
#include "MosaicWorkspaceWindowTest.moc"

// Tests of the workspace model: real small builds (a few photos made here, 30 columns, 8 inches),
// a scripted file chooser and an injected animation clock.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include "MosaicModelProbe.h"
#include "engine/MosaicAnalysisCache.h"
#include "engine/MosaicEngine.h"
#include "engine/MosaicError.h"
#include "engine/MosaicExport.h"
#include "engine/MosaicPreview.h"
#include "project/MosaicProject.h"
#include "support/Gate.h"
#include "support/Pictures.h"
#include "support/QtPath.h"
#include "support/QtPictures.h"
#include "support/TempFolder.h"
#include "workspace/MosaicFileChooser.h"
#include "workspace/MosaicModel.h"
#include "workspace/MosaicZoom.h"
#include "workspace/Picture.h"

using namespace quorvel;
using Probe = MosaicModelProbe;
using Activity = MosaicModel::Activity;
using quorvel::testing::Gate;
using quorvel::testing::gradientPhoto;
using quorvel::testing::qtPath;
using quorvel::testing::readFile;
namespace fs = std::filesystem;

namespace {

/// Answers the model's panels from queues and records what it was asked.
class ScriptedChooser : public MosaicFileChooser {
  public:
    std::deque<std::optional<fs::path>> images, folders, projects, saves;
    std::vector<Filter> filters;
    std::vector<Purpose> purposes;
    std::vector<QString> suggestedNames;
    std::vector<std::optional<fs::path>> directories;
    std::vector<fs::path> revealed;

    static std::optional<fs::path> next(std::deque<std::optional<fs::path>>& queue) {
        if (queue.empty()) return std::nullopt;
        auto value = queue.front();
        queue.pop_front();
        return value;
    }
    std::optional<fs::path> chooseImage(const Filter& filter) override {
        filters.push_back(filter);
        return next(images);
    }
    std::optional<fs::path> chooseFolder() override { return next(folders); }
    std::optional<fs::path> chooseProjectToOpen(const Filter& filter) override {
        filters.push_back(filter);
        return next(projects);
    }
    std::optional<fs::path> chooseSaveLocation(Purpose purpose, const QString& suggestedName,
                                               const std::optional<fs::path>& directory,
                                               const Filter& filter) override {
        purposes.push_back(purpose);
        suggestedNames.push_back(suggestedName);
        directories.push_back(directory);
        filters.push_back(filter);
        return next(saves);
    }
    bool confirmReplace(const fs::path& path) override {
        replaceQuestions.push_back(path);
        return replaceAnswer;
    }
    void reveal(const fs::path& path) override { revealed.push_back(path); }

    std::vector<fs::path> replaceQuestions;
    bool replaceAnswer = false;
};

bool replaying(const MosaicModel& model) { return model.activity() == Activity::replay; }

/// The settings of every build here: 30 columns of an 8-inch square print (900 cells of 80 px).
void useSmallSettings(MosaicModel& model) {
    // At 300 DPI, 8 inches are 2400 pixels, and 2400 ÷ 30 columns gives cells of 80 pixels. With
    // the square main image that makes 30 rows too, so 30 × 30 = 900 cells, the number many checks
    // below rely on.
    model.setColumns(30);
    model.setLongEdgeInches(8);
    // A new model has face cropping on, so it has to be switched off explicitly. The test of the
    // analysis cache turns it on again for its own builds.
    model.setFaceCropping(false);
}

}  // namespace

class MosaicModelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<quorvel::testing::TempFolder> folder_;
    // Tests add files of their own to `dir_`, but not to `tiles_`: its eight photos decide what
    // every build here produces, and a further photo would change the records that tests compare.
    fs::path dir_;
    fs::path tiles_;
    fs::path mainImage_;
    // Written once by `initTestCase` and afterwards only opened or copied. Tests that save again
    // must choose another name, because later tests expect its 30 columns, colour strength 55 and
    // repeat gap 1.
    fs::path builtProject_;
    // Seconds as the animation sees them. The value is not reset between tests, so a test must
    // work with differences or remember its own starting time, as `t0` does below.
    double clock_ = 1000;
    // These pointers observe without owning: each becomes null when its model is destroyed. Every
    // test that creates a model must add it here, or `cleanup` will not wait for it.
    std::vector<QPointer<MosaicModel>> released_;

    /// A model on the fake clock with the test's main image and tile folder chosen.
    std::shared_ptr<MosaicModel> makeModel(std::shared_ptr<ScriptedChooser> chooser = {}) {
        // This private chooser has no answers left once the two calls below are done, so any later
        // panel of such a model is cancelled.
        if (!chooser) chooser = std::make_shared<ScriptedChooser>();
        auto model = MosaicModel::create(chooser);
        // The model reads the time through `this`, so it must not outlive the test object. The
        // wait in `cleanup` sees to that.
        model->setClock([this] { return clock_; });
        // Answers join the end of the queues, so a chooser passed in must have no image or folder
        // answers waiting; an older one would be taken first, and the model would get the wrong
        // input.
        chooser->images.push_back(mainImage_);
        chooser->folders.push_back(tiles_);
        model->chooseMain();
        model->chooseFolder();
        // `settingsChanged` is not connected to `invalidate` here. Tests of the rule that a
        // changed setting drops the mosaic make that connection themselves.
        useSmallSettings(*model);
        released_.push_back(model.get());
        return model;
    }

    /// Waits until the build's last event (image or failure) has been applied.
    static bool waitForBuildEnd(MosaicModel& model) {
        // A finished image normally waits for the animation, so `isWorking()` alone would stay
        // true under the standing clock. A failed build leaves no image but stops working, so true
        // does not mean success and callers still check the result. Call this after `generate()`,
        // which clears the finished image of an earlier build.
        return QTest::qWaitFor(
            [&] { return !Probe::finishedImage(model).isNull() || !model.isWorking(); }, 120000);
    }

    /// Steps the fake clock until the animation has shown everything and finished.
    void runAnimation(MosaicModel& model) {
        for (int i = 0; i < 5000 && model.isWorking(); ++i) {
            clock_ += 0.5;
            Probe::animation(model).tick();
        }
    }

    /// Alpha of the preview pixel inside the first cell (top-left corner of the print).
    static int firstCellAlpha(const MosaicModel& model) {
        // -1 lies outside the alpha range of 0 to 255, so a missing preview cannot be mistaken for
        // a transparent cell. Pixel (5, 5) is tested rather than (0, 0) to stay clear of the
        // cell's edge.
        const QImage preview = model.preview().qimage();
        if (preview.isNull()) return -1;
        return qAlpha(preview.pixel(5, 5));
    }

  private slots:
    // The order matters: the cache location is set before the first build, the photos and the main
    // image exist before a model chooses them, and the project is saved last, through the model
    // itself.
    void initTestCase() {
        folder_ = std::make_unique<quorvel::testing::TempFolder>();
        dir_ = folder_->path();
        // The builds' cache of faces, here and in the probes started from here.
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((dir_ / "cache").string()));
        tiles_ = dir_ / "tiles";
        fs::create_directories(tiles_ / "sub");
        const QColor colors[] = {Qt::red,  Qt::green,   Qt::blue, Qt::yellow,
                                 Qt::cyan, Qt::magenta, Qt::gray, QColor(255, 128, 0)};
        // Odd photos go into the subfolder, and each has its own width and pair of colours. For i
        // = 3 this writes `sub/photo3.jpg`, 190 × 120, from yellow to gray; the `% 8` wraps the
        // second colour, so i = 6 runs from gray to green.
        for (int i = 0; i < 8; ++i) {
            const fs::path p =
                tiles_ / (i % 2 ? "sub" : "") / ("photo" + std::to_string(i) + ".jpg");
            QVERIFY(gradientPhoto(160 + 10 * i, 120, colors[i], colors[(i + 3) % 8])
                        .save(qtPath(p), "JPEG", 90));
        }
        // The print takes the shape of this image, so a square one gives 2400 × 2400 pixels. It is
        // also not portrait, which needs a height greater than the width.
        mainImage_ = dir_ / "main.png";
        QVERIFY(gradientPhoto(300, 300, Qt::white, Qt::darkBlue).save(qtPath(mainImage_), "PNG"));

        // One finished mosaic saved as a project, shared by the tests that need a result.
        auto chooser = std::make_shared<ScriptedChooser>();
        // The chooser is kept in a variable because the save panel's answer is queued only after
        // the build has finished.
        auto model = makeModel(chooser);
        model->setAnimationSpeed(MosaicAnimationSpeed::automatic);
        // Colour strength 55 and repeat gap 1 differ from a new model's 80 and 0. When the project
        // is opened later, these values can therefore only have come from the file.
        model->setColorStrength(55);
        model->setRepeatGap(1);
        model->generate();
        QVERIFY(waitForBuildEnd(*model));
        // The injected clock stands still, so the animation would never end by itself and the
        // result would stay hidden behind it.
        model->skipAnimation();
        QVERIFY(!model->result().isNull());
        builtProject_ = dir_ / "Built.qvrz";
        chooser->saves.push_back(builtProject_);
        model->saveProject();
        QCOMPARE(model->message(), QStringLiteral("Project saved: Built.qvrz"));
        QCOMPARE(chooser->suggestedNames.front(), QStringLiteral("My Mosaic.qvrz"));
        QCOMPARE(chooser->directories.front(), std::nullopt);
        // The model remembers where it saved. Its next save panel starts from this name and
        // folder, which `saveThenOpenRestoresEverything` checks for an opened project.
        QCOMPARE(model->projectFileURL(), std::optional(builtProject_));
    }

    void cleanup() {
        // Models are released with deleteLater; let that happen before the next test.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Deletions requested with `deleteLater` are not delivered by `processEvents`
                // alone at this level, so they are sent explicitly on every round of the wait.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                // A running build keeps its model alive, so this also waits for builds that a test
                // left behind. If the time runs out, the check returns before the list is cleared,
                // and the next `cleanup` waits for the same models again.
                for (const auto& p : released_)
                    if (p) return false;
                return true;
            },
            120000));
        released_.clear();
    }

    void cleanupTestCase() { folder_.reset(); }

    void initialValuesAndNotifications() {
        auto model = MosaicModel::create();
        released_.push_back(model.get());
        QCOMPARE(model->message(), QStringLiteral("Choose a main image and a folder of photos."));
        QCOMPARE(model->zoom(), MosaicZoom::fit);
        QCOMPARE(model->columns(), 60.0);
        QCOMPARE(model->colorStrength(), 80.0);
        QCOMPARE(model->longEdgeInches(), 18);
        QCOMPARE(model->maxUses(), 0);
        QCOMPARE(model->repeatGap(), 0);
        QVERIFY(model->faceCropping());
        QCOMPARE(model->animationSpeed(), MosaicAnimationSpeed::five);
        QVERIFY(!model->canGenerate() && !model->canSave() && !model->canInspect() &&
                !model->canReplay() && !model->canControlAnimation() && !model->hasPreview());
        QCOMPARE(model->canvasSize(), QSizeF(1, 1));
        QVERIFY(model->inspectionImage().isNull());

        // Every assignment notifies, also an equal one.
        QSignalSpy zoom(model.get(), &MosaicModel::zoomChanged);
        QSignalSpy any(model.get(), &MosaicModel::changed);
        model->setZoom(MosaicZoom::fit);
        model->setZoom(MosaicZoom::fit);
        QCOMPARE(zoom.count(), 2);
        QCOMPARE(any.count(), 2);

        // Truncation toward zero; the settings signal only for a changed value.
        QSignalSpy settings(model.get(), &MosaicModel::settingsChanged);
        model->setColumns(59.9);
        model->setColorStrength(80);
        QCOMPARE(model->settings().columns, 59);
        QCOMPARE(model->settings().clarity, 80);
        QCOMPARE(settings.count(), 1);
        model->setColumns(59.2);
        QCOMPARE(settings.count(), 1);
        model->setColorStrength(-0.5);
        QCOMPARE(model->settings().clarity, 0);

        // With no mosaic, any settings change still sets the message.
        model->invalidate(false);
        QCOMPARE(model->message(), QStringLiteral("Settings changed. Create the mosaic again."));
    }

    void zoomChoicesAndTheirTitles() {
        // The picker's order and texts; a text that is no choice's title gives none.
        const QStringList titles{"Fit", "25%", "50%", "100%", "200%", "Print size", "Custom"};
        QCOMPARE(MosaicZooms::allCases().size(), std::size_t(titles.size()));
        for (std::size_t i = 0; i < MosaicZooms::allCases().size(); ++i) {
            const MosaicZoom zoom = MosaicZooms::allCases()[i];
            QCOMPARE(MosaicZooms::title(zoom), titles[qsizetype(i)]);
            QCOMPARE(MosaicZooms::fromTitle(titles[qsizetype(i)]), std::optional(zoom));
        }
        for (const char* unknown : {"33%", "", "fit", "Fit ", "100"})
            QCOMPARE(MosaicZooms::fromTitle(QString::fromLatin1(unknown)), std::nullopt);
    }

    void pictureSharesPixels() {
        // Six pixels of four bytes. Byte 0 is the red of the first pixel and byte 3 its alpha;
        // that alpha must be 255, because the RGBA image is read as premultiplied and a red of 200
        // with alpha 0 would not come back as 200.
        std::vector<std::uint8_t> bytes(4 * 3 * 2, 0);
        bytes[0] = 200;
        bytes[3] = 255;
        const Image rgba(3, 2, PixelFormat::RGBA, bytes);
        const Image rgbx(3, 2, PixelFormat::RGBX, bytes);
        QImage a = Picture(rgba).qimage();
        QCOMPARE(a.format(), QImage::Format_RGBA8888_Premultiplied);
        // Equal addresses prove that the pixels are shared and not copied. `constBits()` is needed
        // for this, since `bits()` could detach the QImage and return a new buffer.
        QCOMPARE(a.constBits(), rgba.data());
        QCOMPARE(qRed(a.pixel(0, 0)), 200);
        QCOMPARE(Picture(rgbx).qimage().format(), QImage::Format_RGBX8888);
        QVERIFY(Picture(Image()).qimage().isNull());
        // The QImage keeps the buffer alive on its own and copies before writing.
        QImage kept;
        {
            const Image temporary(3, 2, PixelFormat::RGBA, bytes);
            // `temporary` is gone after this block. The pixel read below is valid only because the
            // QImage holds its own reference to the buffer.
            kept = Picture(temporary).qimage();
        }
        QCOMPARE(qRed(kept.pixel(0, 0)), 200);
        // `a` still shares its buffer with `rgba`, so this write makes QImage detach first.
        // Without that copy the red value of the source would change from 200 to 1.
        a.setPixel(0, 0, qRgba(1, 2, 3, 255));
        QCOMPARE(rgba.data()[0], 200);
        // Turning the QImage back into an `Image` shares the buffer once more: the contents equal
        // the first image, and the address is that of `kept`.
        const Image back = Picture(kept).image();
        QVERIFY(back.samePixels(rgba));
        QCOMPARE(back.data(), kept.constBits());
    }

    void fullBuildWalksTheStates() {
        auto model = makeModel();
        QCOMPARE(model->message(), QStringLiteral("Settings changed. Create the mosaic again."));
        QVERIFY(model->canGenerate());
        QVERIFY(!model->mainThumbnail().isNull());
        QVERIFY(!model->mainIsPortrait());
        model->setAnimationSpeed(MosaicAnimationSpeed::automatic);
        model->setShowLowResolution(true);

        model->generate();
        model->generate();  // pressed twice: the second does nothing
        QCOMPARE(model->message(), QStringLiteral("Analyzing the photos in your folder…"));
        QVERIFY(model->isWorking() && model->animating() && !replaying(*model));
        QVERIFY(model->result().isNull() && Probe::finishedImage(*model).isNull());
        QVERIFY(!model->canGenerate() && !model->canSave());
        QCOMPARE(Probe::renderedSettings(*model), std::optional(model->settings()));
        QVERIFY(model->showLowResolution());

        // First placement: the compositor exists and the animation clock runs.
        QVERIFY(QTest::qWaitFor([&] { return model->totalCount() > 0; }, 120000));
        QCOMPARE(model->totalCount(), 900);
        QCOMPARE(model->message(), QStringLiteral("Building your mosaic…"));
        QVERIFY(Probe::animation(*model).hasCanvas() && Probe::animation(*model).isRunning());
        QVERIFY(!model->preview().isNull());
        QVERIFY(model->canControlAnimation());
        QCOMPARE(model->canvasSize(), QSizeF(2400, 2400));

        // Finished image waiting for the animation (the injected clock stands still).
        QVERIFY(waitForBuildEnd(*model));
        QVERIFY(model->isWorking() && model->animating());
        QVERIFY(model->result().isNull() && !Probe::finishedImage(*model).isNull());
        QCOMPARE(Probe::animation(*model).available(), 900u);
        QCOMPARE(model->records().size(), 900u);

        // The last step is started, but the mosaic waits for its fades.
        while (Probe::animation(*model).started() < 900) {
            clock_ += 1.0 / 30;
            Probe::animation(*model).tick();
        }
        QVERIFY(model->isWorking() && model->result().isNull());
        QCOMPARE(model->placedCount(), 900);
        QCOMPARE(model->progress(), 1.0);
        clock_ += MosaicPreview::fadeDuration;
        Probe::animation(*model).tick();

        // Finished.
        QVERIFY(!model->isWorking() && !model->animating() && !replaying(*model));
        QVERIFY(!model->result().isNull() && !Probe::finishedImage(*model).isNull());
        QVERIFY(model->preview().isNull() && !Probe::animation(*model).isRunning());
        QCOMPARE(model->message(), QStringLiteral("Ready to print • 2400 × 2400 pixels • 300 DPI"));
        QCOMPARE(model->progress(), 1.0);
        QCOMPARE(model->result().qimage().format(), QImage::Format_RGBX8888);
        QCOMPARE(model->result().qimage().constBits(), model->result().image().data());
        QVERIFY(model->canSave() && model->canInspect() && model->canReplay() &&
                model->canGenerate());
        for (std::size_t i = 0; i < model->records().size(); ++i)
            QCOMPARE(model->records()[i].id, std::int64_t(i + 1));
        QCOMPARE(model->canvasSize(), QSizeF(2400, 2400));

        // Centre on the corner of four cells: the one whose bottom-left corner it is.
        model->inspectCenterTile();
        QVERIFY(model->selectedTile());
        QCOMPARE(model->selectedTile()->rect.minX(), 1200.0);
        QCOMPARE(model->selectedTile()->rect.minY(), 1200.0);

        // The settings rule: 30 → 40 clears the mosaic, 40 → 30 finds nothing to keep.
        QSignalSpy results(model.get(), &MosaicModel::resultChanged);
        connect(model.get(), &MosaicModel::settingsChanged, model.get(),
                [m = model.get()] { m->invalidate(false); });
        model->setColumns(30);
        QVERIFY(!model->result().isNull());
        model->setColumns(40);
        QVERIFY(model->result().isNull() && model->records().empty() && !model->selectedTile());
        QVERIFY(!Probe::renderedSettings(*model));
        QCOMPARE(model->message(), QStringLiteral("Settings changed. Create the mosaic again."));
        QSignalSpy messages(model.get(), &MosaicModel::messageChanged);
        model->setColumns(30);
        QCOMPARE(messages.count(), 1);
        QCOMPARE(model->message(), QStringLiteral("Settings changed. Create the mosaic again."));
    }

    void skipBeforeAndAfterTheBuildEnds() {
        // Before: the build is held after its last placement, before its image is handed back.
        {
            auto model = makeModel();
            // The build runs on its own copy of this shared pointer, so the gate lasts as long as
            // the build operation needs it, whichever side finishes first.
            auto gate = std::make_shared<Gate>();
            model->setBuildOperation([gate](auto&&... args) {
                Image image = MosaicModel::engineBuild(args...);
                gate->wait();
                return image;
            });
            model->generate();
            QVERIFY(QTest::qWaitFor([&] { return model->totalCount() > 0; }, 120000));
            QVERIFY(model->canControlAnimation());

            // While the animation runs, only the analysis phase drives the bar.
            Probe::receiveProgress(*model, 0.45);
            // 0.45 is the last fraction that counts as analysis. The 0.46 that follows is ignored
            // while the animation runs, because the bar then follows the tiles shown; after the
            // skip below the same 0.46 is accepted.
            QCOMPARE(model->progress(), 0.45);
            Probe::receiveProgress(*model, 0.46);
            QCOMPARE(model->progress(), 0.45);

            model->skipAnimation();
            QVERIFY(model->isWorking() && !model->animating());
            QVERIFY(!model->canControlAnimation());
            QCOMPARE(model->message(), QStringLiteral("Finishing the print image…"));
            // The preview stays after the skip, so there is still something to show until the
            // print image arrives.
            QVERIFY(!model->preview().isNull());
            Probe::receiveProgress(*model, 0.46);
            QCOMPARE(model->progress(), 0.46);

            // The image is handed over only from here on. Everything checked since
            // `skipAnimation()` therefore describes a build that was still running.
            gate->open();
            QVERIFY(QTest::qWaitFor([&] { return !model->isWorking(); }, 120000));
            QVERIFY(!model->result().isNull());
            QCOMPARE(model->records().size(), 900u);
            QCOMPARE(model->message(),
                     QStringLiteral("Ready to print • 2400 × 2400 pixels • 300 DPI"));
        }
        // After: the image waits for the animation; skipping shows it at once.
        {
            auto model = makeModel();
            model->generate();
            // The build is over at this point, but nothing has advanced the clock. This is the
            // opposite order to the block above: the image arrives first, and the skip follows.
            QVERIFY(waitForBuildEnd(*model));
            QVERIFY(model->isWorking() && model->result().isNull());
            model->skipAnimation();
            QVERIFY(!model->isWorking() && !model->result().isNull());
            QCOMPARE(model->message(),
                     QStringLiteral("Ready to print • 2400 × 2400 pixels • 300 DPI"));
            // Nothing to skip any more: the status line stays.
            model->skipAnimation();
            QCOMPARE(model->message(),
                     QStringLiteral("Ready to print • 2400 × 2400 pixels • 300 DPI"));
        }
    }

    void buildGoesOnWhenThePreviewCannotBeCreated() {
        // A first placement whose canvas no preview can be made for: the build goes on without
        // animation, the engine's own fractions drive the bar, and its image is shown at once.
        auto model = makeModel();
        auto gate = std::make_shared<Gate>();
        const Image canvas(10, 10, PixelFormat::RGBX, std::vector<std::uint8_t>(400, 90));
        model->setBuildOperation(
            [gate, canvas](const auto&, const auto& placement, const auto& progress, const auto&) {
                Placement p;
                p.image = canvas;
                p.rect = Rect{0, 0, 10, 10};
                p.canvasSize = Size{0, 0};
                p.number = 1;
                p.total = 1;
                p.record = MosaicTileRecord{1, "/photos/a.jpg", p.rect, Rect{0, 0, 1, 1}, 300};
                placement(p);
                progress(0.7);
                gate->wait();
                return canvas;
            });
        // A failed check leaves early; the build must still end so the model can go.
        const std::unique_ptr<Gate, void (*)(Gate*)> opener(gate.get(), [](Gate* g) { g->open(); });
        model->generate();
        QVERIFY(QTest::qWaitFor([&] { return model->progress() == 0.7; }, 120000));
        QVERIFY(model->isWorking() && !model->animating() && !model->canControlAnimation());
        QVERIFY(!Probe::animation(*model).hasCanvas() && !Probe::animation(*model).isRunning());
        QCOMPARE(Probe::animation(*model).available(), 0u);
        QCOMPARE(model->records().size(), 1u);
        QCOMPARE(model->totalCount(), 1);
        QCOMPARE(model->message(), QStringLiteral("Finishing the print image…"));
        gate->open();
        QVERIFY(QTest::qWaitFor([&] { return !model->isWorking(); }, 120000));
        QVERIFY(model->result().image().samePixels(canvas));
        QCOMPARE(model->message(), QStringLiteral("Ready to print • 10 × 10 pixels • 300 DPI"));
    }

    void failedBuildsLeaveNoPartialMosaic() {
        // An unreadable main image fails before the first placement.
        {
            const fs::path broken = dir_ / "broken.jpg";
            std::ofstream(broken) << "not an image";
            auto chooser = std::make_shared<ScriptedChooser>();
            auto model = makeModel(chooser);
            chooser->images.push_back(broken);
            model->chooseMain();
            QCOMPARE(model->mainURL(), std::optional(broken));
            QVERIFY(model->mainThumbnail().isNull());
            model->generate();
            QVERIFY(QTest::qWaitFor([&] { return !model->isWorking(); }, 120000));
            QVERIFY(!model->animating() && model->preview().isNull() && model->records().empty());
            QVERIFY(model->result().isNull() && !Probe::animation(*model).isRunning());
            QCOMPARE(model->message(),
                     QString::fromUtf8(description(MosaicError::unreadableMainImage)));
            QVERIFY(Probe::renderedSettings(*model));
        }
        // Limits too strict for the folder fail part-way, after placements were shown.
        {
            auto model = makeModel();
            model->setRepeatGap(3);  // 8 photos cannot keep 3 cells apart beyond the first row
            QSignalSpy records(model.get(), &MosaicModel::recordsChanged);
            model->generate();
            QVERIFY(QTest::qWaitFor([&] { return !model->isWorking(); }, 120000));
            QVERIFY(records.count() > 10);
            QVERIFY(!model->animating() && model->preview().isNull() && model->records().empty());
            QVERIFY(model->result().isNull() && !Probe::animation(*model).isRunning());
            QCOMPARE(model->message(),
                     QString::fromUtf8(description(MosaicError::repetitionTooStrict)));
            QVERIFY(model->canGenerate());
        }
    }

    void pauseForTenSeconds() {
        auto model = MosaicModel::create();
        released_.push_back(model.get());
        model->setClock([this] { return clock_; });
        model->openProject(builtProject_);
        model->setAnimationSpeed(MosaicAnimationSpeed::one);
        const double t0 = clock_;
        model->replay();
        Probe::animation(*model).tick();
        QCOMPARE(model->placedCount(), 1);
        QCOMPARE(Probe::animation(*model).nextTime(), t0 + 1);

        clock_ = t0 + 0.2;
        Probe::animation(*model).tick();
        const int alphaAtPause = firstCellAlpha(*model);
        QVERIFY(alphaAtPause > 0 && alphaAtPause < 255);
        model->togglePause();
        QVERIFY(model->isPaused());

        clock_ = t0 + 10.2;
        Probe::animation(*model).tick();
        QCOMPARE(model->placedCount(), 1);
        QCOMPARE(firstCellAlpha(*model), alphaAtPause);

        model->togglePause();
        QVERIFY(!model->isPaused());
        QCOMPARE(Probe::animation(*model).nextTime(), t0 + 11);
        // The fade goes on from 0.2 s: at 0.3 s it is not yet opaque.
        clock_ = t0 + 10.3;
        Probe::animation(*model).tick();
        const int alphaAfter = firstCellAlpha(*model);
        QVERIFY(alphaAfter > alphaAtPause && alphaAfter < 255);
        clock_ = t0 + 10.98;  // more than half a frame before the step is due
        Probe::animation(*model).tick();
        QCOMPARE(model->placedCount(), 1);
        QCOMPARE(firstCellAlpha(*model), 255);
        clock_ = t0 + 11;
        Probe::animation(*model).tick();
        QCOMPARE(model->placedCount(), 2);

        // A late tick starts one step only and continues from now.
        clock_ = t0 + 14;
        Probe::animation(*model).tick();
        QCOMPARE(model->placedCount(), 3);
        QCOMPARE(Probe::animation(*model).nextTime(), t0 + 15);

        // A new speed reschedules from now; while paused, from the moment of pausing.
        model->setAnimationSpeed(MosaicAnimationSpeed::thirty);
        QCOMPARE(Probe::animation(*model).nextTime(), t0 + 14 + 1.0 / 30);
        model->togglePause();
        clock_ = t0 + 20;
        model->setAnimationSpeed(MosaicAnimationSpeed::two);
        QCOMPARE(Probe::animation(*model).nextTime(), t0 + 14.5);
        model->togglePause();
        QCOMPARE(Probe::animation(*model).nextTime(), t0 + 20.5);
    }

    void fastestSpeedStartsAPlacementOnEveryTick() {
        // Ticks come at the timer's own interval; at 30 placements a second each one must find
        // the next placement due, or the animation runs at half its speed.
        auto model = MosaicModel::create();
        released_.push_back(model.get());
        model->setClock([this] { return clock_; });
        model->openProject(builtProject_);
        model->setAnimationSpeed(MosaicAnimationSpeed::thirty);
        model->replay();
        const auto timers = model->findChildren<QTimer*>();
        QCOMPARE(timers.size(), 1);
        const QTimer* timer = timers.front();
        QVERIFY(timer->isActive() && !timer->isSingleShot());
        QVERIFY(timer->interval() <= 40);  // about 30 ticks a second
        Probe::animation(*model).tick();
        QCOMPARE(model->placedCount(), 1);
        for (int tick = 0; tick < 60; ++tick) {
            clock_ += timer->interval() / 1000.0;
            Probe::animation(*model).tick();
        }
        QCOMPARE(model->placedCount(), 61);
        model->skipAnimation();
    }

    void replayAndSkipDuringIt() {
        auto model = MosaicModel::create();
        released_.push_back(model.get());
        model->setClock([this] { return clock_; });
        model->openProject(builtProject_);
        const Image finished = model->result().image();
        QVERIFY(model->canReplay());

        model->replay();
        QVERIFY(model->isWorking() && model->animating() && replaying(*model));
        QVERIFY(model->result().isNull() && !Probe::finishedImage(*model).isNull());
        QVERIFY(!model->canReplay() && !model->canInspect() && !model->canSave());
        QCOMPARE(model->message(), QStringLiteral("Replaying your mosaic…"));
        QCOMPARE(model->totalCount(), 900);
        QCOMPARE(model->placedCount(), 0);
        QCOMPARE(model->progress(), 0.45);
        QCOMPARE(model->canvasSize(), QSizeF(2400, 2400));
        QCOMPARE(model->inspectionImage().qimage().constBits(), finished.data());

        // Replayed tiles are cut from the print image and fade in, ⌈900 ÷ 360⌉ per step.
        QCOMPARE(model->animationSpeed(), MosaicAnimationSpeed::automatic);
        Probe::animation(*model).tick();
        QCOMPARE(model->placedCount(), 3);
        clock_ += 1;
        Probe::animation(*model).tick();
        QCOMPARE(model->placedCount(), 6);
        QCOMPARE(firstCellAlpha(*model), 255);
        QVERIFY(model->placedCount() > 0 && model->canControlAnimation());

        model->skipAnimation();
        QVERIFY(!model->isWorking() && !replaying(*model));
        QVERIFY(model->result().image().samePixels(finished));
        QCOMPARE(model->message(), QStringLiteral("Ready to print • 2400 × 2400 pixels • 300 DPI"));

        // A whole replay ends the same way.
        model->setAnimationSpeed(MosaicAnimationSpeed::automatic);
        model->replay();
        runAnimation(*model);
        QVERIFY(!model->isWorking());
        QCOMPARE(model->placedCount(), 900);
        QVERIFY(model->result().image().samePixels(finished));
        QCOMPARE(model->message(), QStringLiteral("Ready to print • 2400 × 2400 pixels • 300 DPI"));
    }

    void unsavedResultUntilSavedOrExported() {
        auto chooser = std::make_shared<ScriptedChooser>();
        auto model = makeModel(chooser);
        model->setAnimationSpeed(MosaicAnimationSpeed::automatic);
        QVERIFY(!model->unsavedResult() && !model->isBuilding());
        model->generate();
        // A running build is not yet an unsaved result. The two states are separate, so a caller
        // that asks before closing has to look at both.
        QVERIFY(model->isBuilding() && !model->unsavedResult());
        QVERIFY(waitForBuildEnd(*model));
        model->skipAnimation();
        QVERIFY(!model->isBuilding() && model->unsavedResult());

        // A replay is no build and keeps the mosaic unsaved; a cancelled export changes nothing.
        model->replay();
        QVERIFY(model->isWorking() && !model->isBuilding() && model->unsavedResult());
        model->skipAnimation();
        model->save(false);
        QVERIFY(model->unsavedResult());
        // The folder does not exist, so writing fails after a name was chosen. Only an export that
        // succeeds may mark the mosaic as saved.
        chooser->saves.push_back(dir_ / "missing" / "print.png");
        model->save(false);
        QVERIFY(model->unsavedResult());
        chooser->saves.push_back(dir_ / "unsaved.png");
        model->save(false);
        QVERIFY(!model->unsavedResult());

        // An opened project is saved work; a replay of it does not make it unsaved.
        model->openProject(builtProject_);
        QVERIFY(!model->unsavedResult());
        model->replay();
        model->skipAnimation();
        QVERIFY(!model->unsavedResult());

        // A discarded mosaic has nothing left to lose.
        model->generate();
        QVERIFY(waitForBuildEnd(*model));
        model->skipAnimation();
        QVERIFY(model->unsavedResult());
        // True drops the mosaic even though no setting differs from the build. With false,
        // `invalidate` keeps a mosaic whose recorded settings still match.
        model->invalidate(true);
        QVERIFY(!model->unsavedResult());
    }

    void saveThenOpenRestoresEverything() {
        auto chooser = std::make_shared<ScriptedChooser>();
        auto model = MosaicModel::create(chooser);
        released_.push_back(model.get());
        connect(model.get(), &MosaicModel::settingsChanged, model.get(),
                [m = model.get()] { m->invalidate(false); });
        model->setColumns(70);
        model->setColorStrength(10);
        model->setLongEdgeInches(24);
        model->setMaxUses(100);
        model->setRepeatGap(3);
        model->setFaceCropping(true);
        model->setAnimationSpeed(MosaicAnimationSpeed::two);

        chooser->projects.push_back(builtProject_);
        model->openProject();
        QCOMPARE(chooser->filters.back(), MosaicFileChooser::projectOpenFilter());
        QCOMPARE(chooser->filters.back().extensions,
                 QStringList(
                     {QStringLiteral("qvrz"), QStringLiteral("mos"), QStringLiteral("quorvel")}));
        QCOMPARE(model->message(),
                 QStringLiteral("Opened Built.qvrz. Ready to inspect, replay, or export."));
        QCOMPARE(model->columns(), 30.0);
        QCOMPARE(model->colorStrength(), 55.0);
        QCOMPARE(model->longEdgeInches(), 8);
        QCOMPARE(model->maxUses(), 0);
        QCOMPARE(model->repeatGap(), 1);
        QVERIFY(!model->faceCropping());
        QCOMPARE(model->animationSpeed(), MosaicAnimationSpeed::automatic);
        QCOMPARE(model->mainURL(), std::optional(mainImage_));
        QCOMPARE(model->folderURL(), std::optional(tiles_));
        QCOMPARE(model->projectFileURL(), std::optional(builtProject_));
        QCOMPARE(model->mainThumbnail().qimage().size(), QSize(300, 300));
        QVERIFY(!model->mainIsPortrait());
        QCOMPARE(model->result().qimage().size(), QSize(2400, 2400));
        QCOMPARE(model->records().size(), 900u);
        QCOMPARE(model->placedCount(), 900);
        QCOMPARE(model->totalCount(), 900);
        QCOMPARE(model->progress(), 1.0);
        QVERIFY(!model->isWorking() && !model->animating() && model->canInspect());
        // The window's settings rule kept the opened mosaic; the next change clears it.
        QCOMPARE(Probe::renderedSettings(*model), std::optional(model->settings()));

        // The saved records and pixels are those of the build.
        const MosaicProject::Loaded stored = MosaicProject::load(builtProject_);
        QCOMPARE(model->records(), stored.project.tiles);
        QVERIFY(model->result().image().samePixels(stored.mosaic));

        // Saving again suggests the last name in its folder; a failed write keeps the old file.
        chooser->saves.push_back(dir_ / "missing" / "Other.qvrz");
        model->saveProject();
        QCOMPARE(chooser->suggestedNames.back(), QStringLiteral("Built.qvrz"));
        QCOMPARE(chooser->directories.back(), std::optional(dir_));
        QCOMPARE(chooser->purposes.back(), MosaicFileChooser::Purpose::saveProject);
        QCOMPARE(chooser->filters.back(), MosaicFileChooser::projectSaveFilter());
        QVERIFY(!model->message().startsWith(QStringLiteral("Project saved")));
        QVERIFY(!model->message().isEmpty());
        QCOMPARE(model->projectFileURL(), std::optional(builtProject_));
        model->showProjectInFinder();
        QCOMPARE(chooser->revealed, std::vector<fs::path>{builtProject_});

        // Exports: suggested names, messages, cancel and failure.
        const QString before = model->message();
        model->save(false);  // cancelled
        QCOMPARE(chooser->suggestedNames.back(), QStringLiteral("Quorvel.png"));
        QCOMPARE(chooser->purposes.back(), MosaicFileChooser::Purpose::exportPNG);
        QCOMPARE(chooser->filters.back(), MosaicFileChooser::pngFilter());
        QCOMPARE(model->message(), before);
        chooser->saves.push_back(dir_ / "print.png");
        model->save(false);
        QCOMPARE(model->message(), QStringLiteral("Saved print.png • 300 DPI"));
        QVERIFY(fs::file_size(dir_ / "print.png") > 0);
        chooser->saves.push_back(dir_ / "print.pdf");
        model->save(true);
        QCOMPARE(chooser->suggestedNames.back(), QStringLiteral("Quorvel.pdf"));
        QCOMPARE(chooser->purposes.back(), MosaicFileChooser::Purpose::exportPDF);
        QCOMPARE(chooser->filters.back(), MosaicFileChooser::pdfFilter());
        QCOMPARE(model->message(), QStringLiteral("Saved print.pdf • 300 DPI"));
        chooser->saves.push_back(dir_ / "missing" / "print.png");
        model->save(false);
        QCOMPARE(model->message(),
                 QStringLiteral("The print file could not be saved: No such file or directory."));

        model->setLongEdgeInches(12);
        QVERIFY(model->result().isNull() && model->records().empty());

        // The other two extensions hold the same format.
        for (const char* name : {"Copy.mos", "Copy.quorvel"}) {
            fs::copy_file(builtProject_, dir_ / name, fs::copy_options::overwrite_existing);
            model->openProject(dir_ / name);
            QCOMPARE(model->message(),
                     QStringLiteral("Opened ") + QLatin1String(name) +
                         QStringLiteral(". Ready to inspect, replay, or export."));
            QCOMPARE(model->records().size(), 900u);
            // Saved again, it keeps its name with the extension that is written.
            model->saveProject();
            QCOMPARE(chooser->suggestedNames.back(),
                     QString::fromStdString(fs::path(name).stem().string() + ".qvrz"));
        }
    }

    void damagedProjectKeepsTheShownMosaic_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        const QString invalid =
            QString::fromUtf8(description(MosaicProject::ProjectError::invalid));
        QTest::newRow("empty file") << QByteArray() << invalid;
        QTest::newRow("not a property list") << QByteArray("bplist00 damaged") << QString();
        QTest::newRow("plain text") << QByteArray("hello") << QString();
    }

    void damagedProjectKeepsTheShownMosaic() {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        auto model = MosaicModel::create();
        released_.push_back(model.get());
        model->openProject(builtProject_);
        model->setZoom(MosaicZoom::percent50);
        const std::uint8_t* pixels = model->result().image().data();
        const auto records = model->records();
        const fs::path bad = dir_ / "Damaged.qvrz";
        {
            std::ofstream out(bad, std::ios::binary | std::ios::trunc);
            out.write(content.constData(), content.size());
        }
        model->openProject(bad);
        if (!expected.isEmpty()) QCOMPARE(model->message(), expected);
        QVERIFY(!model->message().isEmpty() &&
                !model->message().startsWith(QStringLiteral("Opened")));
        QCOMPARE(model->result().image().data(), pixels);
        QCOMPARE(model->records(), records);
        QCOMPARE(model->projectFileURL(), std::optional(builtProject_));
        QCOMPARE(model->zoom(), MosaicZoom::percent50);
        QCOMPARE(model->columns(), 30.0);
        QVERIFY(model->canSave());
    }

    void inspectCenterTileFallsBackToTheFirstRecord() {
        auto model = MosaicModel::create();
        released_.push_back(model.get());
        model->inspectCenterTile();  // no mosaic: nothing happens
        QVERIFY(!model->selectedTile());
        model->openProject(builtProject_);
        model->inspectCenterTile();
        QCOMPARE(model->selectedTile()->rect.minX(), 1200.0);
        QCOMPARE(model->selectedTile()->rect.minY(), 1200.0);
        // While a replay runs the guard fails.
        model->setSelectedTile(std::nullopt);
        // The print image is set aside during a replay, so there is no result to look up a tile
        // in. The selection was cleared first; otherwise the old one would still be there at the
        // check.
        model->replay();
        model->inspectCenterTile();
        QVERIFY(!model->selectedTile());
    }

    void choosingInputsClearsTheMosaic() {
        auto chooser = std::make_shared<ScriptedChooser>();
        auto model = MosaicModel::create(chooser);
        released_.push_back(model.get());
        model->openProject(builtProject_);
        model->inspectCenterTile();
        model->setZoom(MosaicZoom::percent200);
        QVERIFY(model->selectedTile());

        // Cancelled panels change nothing and set no message.
        const QString opened = model->message();
        model->chooseMain();
        model->chooseFolder();
        QCOMPARE(model->message(), opened);
        QVERIFY(!model->result().isNull());
        QCOMPARE(chooser->filters.back(), MosaicFileChooser::imageFilter());

        // The same main image again still drops the mosaic and the selected tile.
        chooser->images.push_back(mainImage_);
        model->chooseMain();
        QVERIFY(model->result().isNull() && model->records().empty() && !model->selectedTile());
        QVERIFY(model->inspectionImage().isNull());
        QCOMPARE(model->zoom(), MosaicZoom::fit);
        QCOMPARE(model->message(), QStringLiteral("Settings changed. Create the mosaic again."));
        QVERIFY(!model->mainIsPortrait());
        QVERIFY(model->hasPreview());  // the thumbnail

        // One pixel taller than wide is portrait.
        const fs::path tall = dir_ / "tall.png";
        QVERIFY(gradientPhoto(300, 301, Qt::black, Qt::white).save(qtPath(tall)));
        chooser->images.push_back(tall);
        model->chooseMain();
        QVERIFY(model->mainIsPortrait());
        QCOMPARE(model->mainThumbnail().qimage().size(), QSize(300, 301));

        chooser->folders.push_back(dir_);
        model->chooseFolder();
        QCOMPARE(model->folderURL(), std::optional(dir_));
        QCOMPARE(model->message(), QStringLiteral("Settings changed. Create the mosaic again."));
    }

    void choosingGivenLocations() {
        // A dropped file or folder takes the panel's path without asking the chooser.
        auto chooser = std::make_shared<ScriptedChooser>();
        auto model = MosaicModel::create(chooser);
        released_.push_back(model.get());
        model->openProject(builtProject_);
        model->inspectCenterTile();
        model->setZoom(MosaicZoom::percent50);
        QVERIFY(!model->result().isNull() && model->selectedTile());

        const fs::path tall = dir_ / "given-tall.png";
        QVERIFY(gradientPhoto(200, 201, Qt::black, Qt::white).save(qtPath(tall)));
        model->chooseMain(tall);
        QCOMPARE(model->mainURL(), std::optional(tall));
        QCOMPARE(model->mainThumbnail().qimage().size(), QSize(200, 201));
        QVERIFY(model->mainIsPortrait());
        QCOMPARE(model->zoom(), MosaicZoom::fit);
        QVERIFY(model->result().isNull() && model->records().empty() && !model->selectedTile());
        QCOMPARE(model->message(), QStringLiteral("Settings changed. Create the mosaic again."));

        // A file that does not decode is still the main image, without a thumbnail.
        const fs::path broken = dir_ / "broken.jpg";
        quorvel::testing::writeText(broken, "not a picture");
        model->chooseMain(broken);
        QCOMPARE(model->mainURL(), std::optional(broken));
        QVERIFY(model->mainThumbnail().isNull() && !model->mainIsPortrait());
        QVERIFY(!model->hasPreview());

        model->openProject(builtProject_);
        model->chooseFolder(dir_);
        QCOMPARE(model->folderURL(), std::optional(dir_));
        QVERIFY(model->result().isNull() && model->records().empty());
        QVERIFY(chooser->filters.empty());  // no panel was asked for
    }

    void panelFilters() {
        const auto& images = MosaicFileChooser::imageFilter();
        QCOMPARE(images.extensions.size(), 19);
        for (const char* ext :
             {"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "gif", "bmp", "webp", "avif",
              "dng", "cr2", "cr3", "nef", "arw", "raf", "orf", "rw2"})
            QVERIFY2(images.extensions.contains(QLatin1String(ext)), ext);
        // Each extension once: the panels match without regard to case.
        QVERIFY(images.nameFilter().startsWith(QStringLiteral("Images (*.jpg *.jpeg *.png ")));
        QVERIFY(!images.nameFilter().contains(QStringLiteral("*.JPG")));
        // The MIME types the desktop gives the photo formats, each once.
        for (const char* type : {"image/jpeg", "image/png", "image/tiff", "image/x-canon-cr3"})
            QVERIFY2(images.mimeTypes.contains(QLatin1String(type)), type);
        QCOMPARE(QSet<QString>(images.mimeTypes.begin(), images.mimeTypes.end()).size(),
                 images.mimeTypes.size());
        QVERIFY(images.accepts("/x/IMG_0001.JPG"));
        QVERIFY(!images.accepts("/x/notes.txt"));
        QVERIFY(!images.accepts("/x/jpg"));
        QVERIFY(MosaicFileChooser::projectOpenFilter().accepts("/x/a.Quorvel"));
        QVERIFY(MosaicFileChooser::projectOpenFilter().accepts("/x/a.mos"));
        QVERIFY(!MosaicFileChooser::projectSaveFilter().accepts("/x/a.mos"));
        QCOMPARE(MosaicFileChooser::pdfFilter().nameFilter(),
                 QStringLiteral("PDF Document (*.pdf)"));
        QCOMPARE(MosaicFileChooser::pdfFilter().mimeTypes,
                 QStringList{QStringLiteral("application/pdf")});
    }

    void settingsRoundTrip_data() {
        QTest::addColumn<qint64>("columns");
        QTest::addColumn<qint64>("clarity");
        QTest::addColumn<qint64>("inches");
        QTest::addColumn<qint64>("maxUses");
        QTest::addColumn<qint64>("repeatGap");
        QTest::addColumn<bool>("faces");
        QTest::addColumn<bool>("fine");
        QTest::newRow("defaults") << qint64(60) << qint64(80) << qint64(18) << qint64(0)
                                  << qint64(0) << true << false;
        QTest::newRow("lowest") << qint64(30) << qint64(0) << qint64(8) << qint64(5) << qint64(1)
                                << false << true;
        QTest::newRow("highest") << qint64(100) << qint64(100) << qint64(24) << qint64(100)
                                 << qint64(3) << true << false;
        QTest::newRow("between the steps")
            << qint64(45) << qint64(33) << qint64(12) << qint64(25) << qint64(2) << false << true;
    }

    void settingsRoundTrip() {
        // The controls' values reach the build through the one conversion to the engine's
        // request, and a saved project opens with the same values in the controls.
        QFETCH(qint64, columns);
        QFETCH(qint64, clarity);
        QFETCH(qint64, inches);
        QFETCH(qint64, maxUses);
        QFETCH(qint64, repeatGap);
        QFETCH(bool, faces);
        QFETCH(bool, fine);
        const MosaicSettings::Matching matching =
            fine ? MosaicSettings::Matching::fine : MosaicSettings::Matching::standard;
        const MosaicSettings settings{columns,   clarity, inches,  maxUses,
                                      repeatGap, faces,   matching};

        auto chooser = std::make_shared<ScriptedChooser>();
        auto model = makeModel(chooser);
        model->setColumns(double(columns));
        model->setColorStrength(double(clarity));
        model->setLongEdgeInches(inches);
        model->setMaxUses(maxUses);
        model->setRepeatGap(repeatGap);
        model->setFaceCropping(faces);
        MosaicSettings chosen = model->settings();
        chosen.matching = matching;
        model->setSettings(chosen);
        QCOMPARE(model->settings(), settings);

        auto seen = std::make_shared<std::optional<MosaicEngine::Request>>();
        const Image canvas(80, 80, PixelFormat::RGBX, std::vector<std::uint8_t>(80 * 80 * 4, 120));
        model->setBuildOperation(
            [seen, canvas, photo = tiles_ / "photo0.jpg"](const auto& request, const auto& place,
                                                          const auto&, const auto&) {
                *seen = request;
                Placement p;
                p.image = MosaicEngine::reduced(canvas, 64);
                p.rect = Rect{0, 0, 80, 80};
                p.canvasSize = Size{80, 80};
                p.number = 1;
                p.total = 1;
                p.record = MosaicTileRecord{1, photo, p.rect, Rect{0, 0, 1, 1}, 300};
                place(p);
                return canvas;
            });
        model->generate();
        QVERIFY(waitForBuildEnd(*model));
        model->skipAnimation();
        QVERIFY(!model->result().isNull());
        QVERIFY(seen->has_value());
        const MosaicEngine::Request& request = **seen;
        QCOMPARE(request, MosaicEngine::Request::from(mainImage_, tiles_, settings));
        QCOMPARE(request.columns, int(columns));
        QCOMPARE(request.colorStrength, double(clarity) / 100);
        QCOMPARE(request.longEdgeInches, int(inches));
        QCOMPARE(request.faceCropping, faces);
        QCOMPARE(request.matching, matching);

        const fs::path saved =
            dir_ / ("settings " + std::string(QTest::currentDataTag()) + ".qvrz");
        chooser->saves.push_back(saved);
        model->saveProject();
        QVERIFY(model->message().startsWith(QStringLiteral("Project saved")));
        QCOMPARE(MosaicProject::load(saved).project.settings, settings);
        auto opened = MosaicModel::create();
        released_.push_back(opened.get());
        opened->openProject(saved);
        QCOMPARE(opened->settings(), settings);
        QCOMPARE(opened->columns(), double(columns));
        QCOMPARE(opened->colorStrength(), double(clarity));
        QCOMPARE(Probe::renderedSettings(*opened), std::optional(settings));
    }

    void mosaicWithAnUnknownPhotoSizeSavesAndOpensAgain() {
        // A photo whose pixel size is unknown gives 0 effective DPI; the saved project must
        // still open, with the tile marked as low resolution.
        auto chooser = std::make_shared<ScriptedChooser>();
        auto model = makeModel(chooser);
        const Image canvas(80, 80, PixelFormat::RGBX, std::vector<std::uint8_t>(80 * 80 * 4, 200));
        Placement placement;
        placement.image = MosaicEngine::reduced(canvas, 64);
        placement.rect = Rect{0, 0, 80, 80};
        placement.canvasSize = Size{80, 80};
        placement.number = 1;
        placement.total = 1;
        placement.record =
            MosaicTileRecord{1, tiles_ / "photo0.jpg", placement.rect, Rect{0, 0, 1, 1}, 0.0};
        // The events are handed to the model directly, without a build. This gives a record with 0
        // DPI, which no photo that was readable could be relied on to produce.
        Probe::receive(*model, placement);
        Probe::receiveImage(*model, canvas);
        QVERIFY(model->canSave());
        const fs::path target = dir_ / "Unknown size.qvrz";
        chooser->saves.push_back(target);
        model->saveProject();
        QCOMPARE(model->message(), QStringLiteral("Project saved: Unknown size.qvrz"));

        // A second model reads the file, so the values checked below come from the disk and not
        // from the memory of the model that saved it.
        auto second = makeModel(chooser);
        second->openProject(target);
        QCOMPARE(second->records().size(), 1u);
        QCOMPARE(second->records().front().effectiveDPI, 0.0);
        QVERIFY(second->records().front().isLowResolution());
    }

    void openedProjectIsNotOverwrittenByARunningBuild() {
        auto model = makeModel();
        auto gate = std::make_shared<Gate>();
        std::atomic<int> events = 0;
        // Whether the build operation has returned or thrown.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        model->setBuildOperation([gate, ended, &events](const auto& request, const auto& placement,
                                                        const auto& progress, const auto& stop) {
            const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> end(
                ended.get(), [](std::atomic<bool>* e) { e->store(true); });
            gate->wait();
            return MosaicModel::engineBuild(
                request,
                [&](const Placement& p) {
                    ++events;
                    placement(p);
                },
                progress, stop);
        });
        const std::unique_ptr<Gate, void (*)(Gate*)> opener(gate.get(), [](Gate* g) { g->open(); });
        model->generate();
        QVERIFY(model->isWorking());
        model->openProject(builtProject_);
        QVERIFY(!model->isWorking());
        const std::uint8_t* pixels = model->result().image().data();
        const QString opened = model->message();
        QVERIFY(!ended->load());
        gate->open();
        // The superseded build was stopped before its first cell, and nothing it sent arrives.
        QVERIFY(QTest::qWaitFor([&] { return ended->load(); }, 120000));
        QCoreApplication::processEvents();
        QCOMPARE(events.load(), 0);
        QCOMPARE(model->records().size(), 900u);
        QCOMPARE(model->result().image().data(), pixels);
        QCOMPARE(model->message(), opened);
        QVERIFY(!model->isWorking() && !model->animating() &&
                !Probe::animation(*model).isRunning());
    }

    void stopPutsBackWhatTheBuildReplaced_data() {
        QTest::addColumn<QString>("before");  // "inputs", "opened", "built"
        QTest::newRow("inputs only") << "inputs";
        QTest::newRow("opened project") << "opened";
        QTest::newRow("built, not saved") << "built";
    }

    void stopPutsBackWhatTheBuildReplaced() {
        QFETCH(QString, before);
        auto model = makeModel();
        if (before == "opened") {
            model->openProject(builtProject_);
        } else if (before == "built") {
            model->generate();
            QVERIFY(waitForBuildEnd(*model));
            model->skipAnimation();
        }
        const Picture result = model->result();
        const std::size_t records = model->records().size();
        const bool unsaved = model->unsavedResult(), presented = model->presentsProjectFile();
        QCOMPARE(presented, before == "opened");
        QVERIFY(!model->canStop());
        model->stopBuild();  // nothing to stop: nothing changes
        QCOMPARE(model->result().image().data(), result.image().data());

        // A build held after its first placement, with its animation running.
        auto gate = std::make_shared<Gate>();
        const std::unique_ptr<Gate, void (*)(Gate*)> opener(gate.get(), [](Gate* g) { g->open(); });
        std::atomic<int> sent = 0;
        model->setBuildOperation([gate, &sent](const auto& request, const auto& placement,
                                               const auto& progress, const auto& stop) {
            bool held = false;
            return MosaicModel::engineBuild(
                request,
                [&](const Placement& p) {
                    placement(p);
                    ++sent;
                    if (!held) {
                        held = true;
                        gate->wait();
                    }
                },
                progress, stop);
        });
        model->generate();
        QVERIFY(QTest::qWaitFor([&] { return model->canControlAnimation(); }, 120000));
        QVERIFY(model->canStop() && model->result().isNull());
        model->stopBuild();
        QVERIFY(!model->isWorking() && !model->canStop());
        QCOMPARE(model->message(), QStringLiteral("Build stopped."));
        QCOMPARE(model->result().image().data(), result.image().data());
        QCOMPARE(model->records().size(), records);
        QCOMPARE(model->unsavedResult(), unsaved);
        QCOMPARE(model->presentsProjectFile(), presented);
        QVERIFY(model->preview().isNull() && !Probe::animation(*model).isRunning());
        QCOMPARE(model->canSave(), before != "inputs");
        // The stopped build sends nothing more, and the model stays as it was put back.
        gate->open();
        QTest::qWait(100);
        QCOMPARE(sent.load(), 1);
        QCOMPARE(model->message(), QStringLiteral("Build stopped."));
        QCOMPARE(model->records().size(), records);
        // It builds again as before.
        model->setBuildOperation({});
        model->generate();
        QVERIFY(waitForBuildEnd(*model));
        model->skipAnimation();
        QVERIFY(!model->result().isNull() && model->records().size() == 900u);
    }

    void discardingEndsABuildOrReplay() {
        // A replay whose mosaic is discarded ends with it, instead of waiting forever for the
        // finished image it no longer has.
        auto model = makeModel();
        model->openProject(builtProject_);
        model->replay();
        QVERIFY(replaying(*model));
        model->invalidate(true);
        QVERIFY(!model->isWorking() && !model->animating());
        QVERIFY(model->result().isNull() && model->records().empty());
        QVERIFY(!Probe::animation(*model).isRunning());
        QVERIFY(!model->presentsProjectFile());
        QCOMPARE(model->message(), QStringLiteral("Settings changed. Create the mosaic again."));
        QVERIFY(model->canGenerate());

        // A build too: it stops, and nothing of it arrives later.
        auto gate = std::make_shared<Gate>();
        const std::unique_ptr<Gate, void (*)(Gate*)> opener(gate.get(), [](Gate* g) { g->open(); });
        model->setBuildOperation([gate](const auto& request, const auto& placement,
                                        const auto& progress, const auto& stop) {
            gate->wait();
            return MosaicModel::engineBuild(request, placement, progress, stop);
        });
        model->generate();
        QVERIFY(model->isBuilding());
        model->setColumns(40);
        model->invalidate(false);
        QVERIFY(!model->isWorking());
        gate->open();
        QTest::qWait(100);
        QVERIFY(!model->isWorking() && model->records().empty() && model->result().isNull());
    }

    void analysisCountsItsPhotos() {
        // The build counts the folder's photos before it starts; the count of those analysed
        // follows its progress up to the analysis's share.
        auto model = makeModel();
        auto gate = std::make_shared<Gate>();
        const std::unique_ptr<Gate, void (*)(Gate*)> opener(gate.get(), [](Gate* g) { g->open(); });
        model->setBuildOperation([gate](const auto& request, const auto& placement,
                                        const auto& progress, const auto& stop) {
            progress(0.0);
            progress(MosaicEngine::analysisShare * 3 / 8);
            gate->wait();
            return MosaicModel::engineBuild(request, placement, progress, stop);
        });
        QCOMPARE(model->analysedCount(), std::nullopt);
        model->generate();
        QVERIFY(QTest::qWaitFor([&] { return model->progress() > 0; }, 120000));
        QCOMPARE(model->photoCount(), 8);  // the folder and its subfolder
        QCOMPARE(model->analysedCount(), std::optional<std::int64_t>(3));
        gate->open();
        // Once placements come, the count is over.
        QVERIFY(QTest::qWaitFor([&] { return model->totalCount() > 0; }, 120000));
        QCOMPARE(model->analysedCount(), std::nullopt);
        model->skipAnimation();
        QVERIFY(waitForBuildEnd(*model));
    }

    void timeLeftAtTheChosenSpeed_data() {
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("placed");
        QTest::addColumn<double>("seconds");
        // 900 tiles: one a second, 450 left and the last fade; automatic, 3 a step at 30 steps
        // a second.
        QTest::newRow("one a second, half done") << 1 << 450 << 450.45;
        QTest::newRow("thirty, none yet") << 30 << 0 << 30.45;
        QTest::newRow("automatic, 3 a step") << 0 << 300 << 200.0 / 30 + 0.45;
        QTest::newRow("all shown") << 5 << 900 << 0.0;
    }

    void timeLeftAtTheChosenSpeed() {
        QFETCH(int, speed);
        QFETCH(int, placed);
        QFETCH(double, seconds);
        auto model = makeModel();
        model->setAnimationSpeed(*MosaicAnimationSpeeds::fromRaw(speed));
        QCOMPARE(model->secondsLeft(), std::nullopt);
        model->openProject(builtProject_);
        model->replay();
        QVERIFY(replaying(*model));
        // The replay's count, as its ticks set it.
        QCOMPARE(model->totalCount(), 900);
        model->setAnimationSpeed(*MosaicAnimationSpeeds::fromRaw(speed));
        while (model->placedCount() < placed) {
            clock_ += 1;
            Probe::animation(*model).tick();
            // The rows' counts lie on the ends of steps.
            QVERIFY2(model->placedCount() <= placed,
                     qPrintable(QString::number(model->placedCount())));
        }
        QVERIFY(model->secondsLeft().has_value());
        QVERIFY2(std::abs(*model->secondsLeft() - seconds) < 1e-6,
                 qPrintable(QString::number(*model->secondsLeft())));
        model->skipAnimation();
        QCOMPARE(model->secondsLeft(), std::nullopt);
    }

    void modelReleasedWhileItsBuildRunsStopsTheBuild() {
        // A real build slowed to about a millisecond per cell (900 cells); the owner lets go
        // once cells arrive. The build stops at its next cell, and its last event releases the
        // model, which the build kept alive until then.
        std::atomic<int> cells = 0;
        // Watches the model without keeping it alive, so it shows the moment of destruction after
        // the shared pointer is gone.
        QPointer<MosaicModel> guard;
        int cellsAtRelease = 0;
        {
            auto model = makeModel();
            // The operation refers to `cells` and the sleep runs on the build's thread. 900 cells
            // take at least 0.9 seconds this way, which leaves time to let go of the model in the
            // middle of the build.
            model->setBuildOperation([&cells](const auto& request, const auto& placement,
                                              const auto& progress, const auto& stop) {
                return MosaicModel::engineBuild(
                    request,
                    [&](const Placement& p) {
                        ++cells;
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        placement(p);
                    },
                    progress, stop);
            });
            model->generate();
            guard = model.get();
            QVERIFY(QTest::qWaitFor([&] { return cells.load() > 0; }, 120000));
        }
        // Read right after the release, this is the mark for the final check: with 12 cells here,
        // the build may reach 13 but not 14.
        cellsAtRelease = cells.load();
        // Still alive although the test has dropped its only reference: the running build holds
        // another one until its last event.
        QVERIFY(guard);
        QVERIFY(QTest::qWaitFor(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return guard.isNull();
            },
            120000));
        // At most the cell already past its check when the stop came.
        QVERIFY2(cells.load() <= cellsAtRelease + 1,
                 qPrintable(QStringLiteral("%1 cells after %2").arg(cells).arg(cellsAtRelease)));
    }

    void savedFilesEndInTheirExtension_data() {
        QTest::addColumn<bool>("project");
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("replace");  // the answer when asked about an added extension
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("asked");
        QTest::newRow("project as chosen") << true << false << QStringLiteral("a.qvrz") << false
                                           << QStringLiteral("a.qvrz") << false;
        // The comparison with the required extension ignores case, so nothing is added and the
        // name stays as it was typed.
        QTest::newRow("project in capitals") << true << false << QStringLiteral("B.QVRZ") << false
                                             << QStringLiteral("B.QVRZ") << false;
        QTest::newRow("project without extension")
            << true << false << QStringLiteral("c") << false << QStringLiteral("c.qvrz") << false;
        // The extension is added and not exchanged. `d.mos` becomes `d.mos.qvrz`, which keeps the
        // name the user typed recognizable.
        QTest::newRow("project named .mos") << true << false << QStringLiteral("d.mos") << false
                                            << QStringLiteral("d.mos.qvrz") << false;
        QTest::newRow("png named .pdf") << false << false << QStringLiteral("x.pdf") << false
                                        << QStringLiteral("x.pdf.png") << false;
        QTest::newRow("pdf without extension")
            << false << true << QStringLiteral("y") << false << QStringLiteral("y.pdf") << false;
        QTest::newRow("added name taken, kept")
            << true << false << QStringLiteral("taken") << false << QStringLiteral("") << true;
        // `taken` becomes `taken.png`, which exists already and which the save panel never showed.
        // The model must therefore ask, and with a yes it replaces the file.
        QTest::newRow("added name taken, replaced") << false << false << QStringLiteral("taken")
                                                    << true << QStringLiteral("taken.png") << true;
    }

    void savedFilesEndInTheirExtension() {
        QFETCH(bool, project);
        QFETCH(bool, pdf);
        QFETCH(QString, chosen);
        QFETCH(bool, replace);
        QFETCH(QString, written);
        QFETCH(bool, asked);
        // Each row works in a folder named after its tag, so files written by one row cannot
        // appear in the listing of another.
        const fs::path folder = dir_ / "suffixes" / QTest::currentDataTag();
        fs::create_directories(folder);
        for (const char* name : {"taken.qvrz", "taken.png"}) {
            std::ofstream(folder / name) << "earlier";
        }
        // Used before and after the save. The names are sorted because the order of a directory
        // listing is not specified.
        const auto before = [&] {
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(folder))
                names.push_back(e.path().filename());
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::string> earlier = before();

        auto chooser = std::make_shared<ScriptedChooser>();
        auto model = MosaicModel::create(chooser);
        released_.push_back(model.get());
        model->openProject(builtProject_);
        const QString opened = model->message();
        chooser->replaceAnswer = replace;
        chooser->saves.push_back(folder / chosen.toStdString());
        if (project)
            model->saveProject();
        else
            model->save(pdf);

        // Built by appending, as the model does: `x.pdf` exported as PNG is expected as
        // `x.pdf.png`. `project` is looked at first, so the value of `pdf` has no effect on
        // project rows.
        const fs::path added = folder / (chosen.toStdString() + (project ? ".qvrz"
                                                                 : pdf   ? ".pdf"
                                                                         : ".png"));
        // Comparing the whole list also shows that the question was asked once at the most, and
        // about the name with its added extension.
        QCOMPARE(chooser->replaceQuestions,
                 asked ? std::vector<fs::path>{added} : std::vector<fs::path>{});
        std::vector<std::string> expected = earlier;
        if (written.isEmpty()) {
            QCOMPARE(model->message(), opened);  // declined: like a cancelled panel
        } else {
            const std::string name = written.toStdString();
            // A replaced file is already in the listing and must not be expected twice. Only a new
            // name is added.
            if (std::find(expected.begin(), expected.end(), name) == expected.end())
                expected.push_back(name);
            std::sort(expected.begin(), expected.end());
            // The earlier content is 7 bytes long, so a size above 100 shows that the file was
            // really written, also when it replaced an existing one.
            QVERIFY(fs::file_size(folder / name) > 100);
            QVERIFY(model->message().contains(written));
            if (project) QCOMPARE(model->projectFileURL(), std::optional(folder / name));
        }
        // The complete listing must match, so a temporary file left behind by the save would fail
        // here as well.
        QCOMPARE(before(), expected);
        if (written != "taken.qvrz") QCOMPARE(readFile(folder / "taken.qvrz"), "earlier");
    }

    void clarityChangeBuildsAgainWithoutAnalysing() {
        // Photos written moments ago are analysed every time; these are dated back as a real
        // folder's would be.
        for (const auto& entry : fs::recursive_directory_iterator(tiles_)) {
            // The search goes into the subfolder, where half of the photos are. Folders are
            // skipped, and every photo gets a time one hour in the past.
            if (entry.is_regular_file())
                fs::last_write_time(entry.path(),
                                    fs::file_time_type::clock::now() - std::chrono::hours(1));
        }
        auto model = makeModel();
        model->setFaceCropping(true);
        model->setAnimationSpeed(MosaicAnimationSpeed::automatic);
        model->generate();
        QVERIFY(waitForBuildEnd(*model));
        model->skipAnimation();
        QVERIFY(!model->result().isNull());
        const std::vector<MosaicTileRecord> first = model->records();
        // The cache is shared by the whole process and earlier builds may have counted too, so
        // only the difference from this value says anything.
        const std::int64_t reuses = MosaicAnalysisCache::shared().counts().libraryReuses;

        // Only the colour strength changes. The analysis of the photos is then still valid, and
        // the second build should take it from the cache.
        model->setColorStrength(30);
        model->generate();
        QVERIFY(waitForBuildEnd(*model));
        model->skipAnimation();
        QCOMPARE(MosaicAnalysisCache::shared().counts().libraryReuses, reuses + 1);
        QVERIFY(model->records() == first);  // the crops do not depend on the clarity

        // The same print as a build that analyses everything.
        MosaicSettings settings;
        // These values repeat those of the model's second build. If `useSmallSettings` or the
        // strength above changes, they must change too, or the two prints will differ.
        settings.columns = 30;
        settings.inches = 8;
        settings.clarity = 30;
        const Image cold =
            MosaicEngine::make(MosaicEngine::Request::from(mainImage_, tiles_, settings));
        QVERIFY(model->result().image().samePixels(cold));
    }

    void quittingDuringABuildReturnsPromptly() {
        // A separate program runs a model in a real event loop with a build slowed to take many
        // seconds, and quits once the first cells have arrived. It must end within a second.
        QProcess probe;
        // What the probe writes to its error output appears in the output of this test, while its
        // standard output stays readable for the loop below.
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QStringLiteral(QUORVEL_QUIT_PROBE), {qtPath(mainImage_), qtPath(tiles_)});
        QVERIFY(probe.waitForStarted());
        QByteArray said;
        // The line may arrive in pieces, so the output is collected until the whole word is there.
        // `waitForReadyRead` returns false when the probe ends or stays silent too long, so the
        // loop cannot run for ever.
        while (!said.contains("quitting\n") && probe.waitForReadyRead(120000))
            said += probe.readAllStandardOutput();
        QVERIFY2(said.contains("quitting\n"), said.constData());
        // The time starts only when the probe has announced that it quits, so its start and the
        // first cells are not counted.
        QElapsedTimer quitting;
        quitting.start();
        // The wait is ten times the allowed second. A slow exit is thus reported with its real
        // duration, for example 3000 ms, and can be told from one that never comes.
        const bool ended = probe.waitForFinished(10000);
        const qint64 elapsed = quitting.elapsed();
        // Done before the checks, because a failed check returns at once and would leave the
        // hanging probe running until its QProcess is destroyed.
        if (!ended) probe.kill();
        QVERIFY2(ended && elapsed < 1000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. QImage works without one; a
// test that needs widgets or a QPixmap would require another main macro.
QTEST_GUILESS_MAIN(MosaicModelTest)
#include "MosaicModelTest.moc"

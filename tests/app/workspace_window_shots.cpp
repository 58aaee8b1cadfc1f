// Writes pictures of the workspace window in each of its states into the folder given as the only
// argument: empty, main image chosen, building with the preview half placed, finished with the
// low-resolution outlines on, the tile inspector, and the sidebar layout of a portrait image.
// Small photos are made in a temporary folder and built with the real engine. Run it once as it
// is and once with QT_SCALE_FACTOR=2 to see both device pixel ratios.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QDir>
#include <QIcon>
#include <QPixmap>
#include <QStandardPaths>
#include <QTest>

#include "WindowTestSupport.h"
#include "app/MosaicWorkspaceWindow.h"
#include "preview/MosaicTileInspector.h"
#include "support/QtPath.h"
#include "support/QtPictures.h"
#include "support/TempFolder.h"
#include "workspace/MosaicModel.h"

using namespace quorvel;
using namespace quorvel::windowtest;
using quorvel::testing::gradientPhoto;
using quorvel::testing::qtPath;

namespace {

void save(QWidget& widget, const QString& folder, const char* name) {
    QCoreApplication::processEvents();
    QTest::qWait(200);  // the viewport's renditions arrive from a pool thread
    const QString path = folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    if (!widget.grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 120000); }

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Offscreen, or under Xvfb without a desktop, no platform theme names an icon theme (nor,
    // offscreen, where to find one).
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor")) {
        QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() +
                                   QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                             QStringLiteral("icons"),
                                                             QStandardPaths::LocateDirectory));
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: workspace_window_shots OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    quorvel::testing::TempFolder folder;
    const fs::path tiles = folder / "tiles";
    fs::create_directories(tiles);
    const QColor colours[] = {Qt::red,      Qt::green,   Qt::blue,  Qt::yellow,
                              Qt::cyan,     Qt::magenta, Qt::gray,  QColor(255, 128, 0),
                              Qt::darkCyan, Qt::white,   Qt::black, QColor(120, 60, 20)};
    for (int i = 0; i < 24; ++i) {
        // Every fourth photo is tiny, so that some tiles fall below 150 effective DPI.
        const int width = i % 4 == 3 ? 24 : 200, height = i % 4 == 3 ? 18 : 150;
        gradientPhoto(width, height, colours[i % 12], colours[(i + 5) % 12])
            .save(qtPath(tiles / ("photo" + std::to_string(i) + ".jpg")), "JPEG", 90);
    }
    const fs::path wide = folder / "Harbour at dusk.png";
    gradientPhoto(900, 600, QColor(250, 200, 120), QColor(30, 40, 110)).save(qtPath(wide));
    const fs::path tall = folder / "Portrait.png";
    gradientPhoto(600, 900, QColor(240, 220, 200), QColor(90, 30, 40)).save(qtPath(tall));

    auto model = MosaicModel::create();
    model->setFaceCropping(false);
    model->setColumns(30);
    model->setLongEdgeInches(8);
    model->setAnimationSpeed(MosaicAnimationSpeed::automatic);
    MosaicWorkspaceWindow window(model);
    window.resize(1100, 900);
    window.show();
    save(window, out, "1-empty");

    model->chooseMain(wide);
    save(window, out, "2-main-chosen");

    // A real build held after half of its cells.
    auto gate = std::make_shared<Gate>();
    std::atomic<std::int64_t> sent = 0;
    model->setBuildOperation([gate, &sent](const auto& request, const auto& placement,
                                           const auto& progress, const auto& stop) {
        return MosaicModel::engineBuild(
            request,
            [&](const Placement& p) {
                placement(p);
                if (++sent == p.total / 2) gate->wait();
            },
            progress, stop);
    });
    model->chooseFolder(tiles);
    model->generate();
    if (!waitFor([&] {
            return sent > 0 && model->placedCount() >= model->totalCount() / 2 &&
                   model->totalCount() > 0;
        })) {
        std::fprintf(stderr, "the build did not reach its middle\n");
        gate->open();
        return 1;
    }
    QTest::qWait(600);  // the last fades end
    save(window, out, "3-building");
    gate->open();
    model->skipAnimation();
    if (!waitFor([&] { return !model->isWorking(); }) || model->result().isNull()) {
        std::fprintf(stderr, "the build did not finish: %s\n", qPrintable(model->message()));
        return 1;
    }
    model->setShowLowResolution(true);
    save(window, out, "4-finished-outlines");

    model->inspectCenterTile();
    QCoreApplication::processEvents();
    if (auto* inspector = window.findChild<MosaicTileInspector*>()) {
        waitFor([&] { return inspector->loadFinished(); });
        save(*inspector, out, "5-inspector");
        inspector->accept();
    }

    model->setShowLowResolution(false);
    model->chooseMain(tall);
    save(window, out, "6-portrait-main");
    model->generate();
    gate->open();
    waitFor([&] { return model->animating() || !model->isWorking(); });
    model->skipAnimation();
    waitFor([&] { return !model->isWorking(); });
    save(window, out, "7-portrait-finished");
    window.resize(window.minimumSizeHint());
    save(window, out, "8-portrait-smallest");
    model->chooseMain(wide);
    window.resize(window.minimumSizeHint());
    save(window, out, "9-wide-smallest");
    return 0;
}

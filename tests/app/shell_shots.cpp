// Writes pictures of the application's menus and of its About, Help and updates windows into
// the folder given as the first argument, with a mosaic built from MAIN and TILES in the
// workspace window behind the menus. scripts/screenshot runs it on a virtual X server at device
// pixel ratio 1 and 2. Nothing outside a temporary folder is written but the pictures.

#include <cstdio>
#include <filesystem>
#include <memory>

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "app/ColorSchemeFollower_p.h"
#include "app/MosaicWorkspaceWindow.h"
#include "app/QuorvelApp.h"
#include "updates/AppUpdates.h"
#include "workspace/MosaicModel.h"

using namespace quorvel;

namespace {

// Set once in main() from the first argument, before any picture is taken; save() adds the slash
// and the file name.
QString folder;

// Runs the event loop for `ms` milliseconds, so that popups, layouts and repaints that are still
// pending take effect before a widget is grabbed. main() never calls exec(), so events are handled
// only during such waits.
void settle(int ms = 300) {
    QCoreApplication::processEvents();
    QTest::qWait(ms);
}

// `name` comes without its extension. A failed write is reported on stderr and the run goes on
// with the next picture.
void save(const QPixmap& picture, const char* name) {
    const QString path = folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    if (!picture.save(path))
        std::fprintf(stderr, "shell_shots: cannot write %s\n", qPrintable(path));
}

// The window with the open menus over it at their places, drawn by the widgets themselves.
QPixmap withMenus(QWidget& window, const std::vector<QMenu*>& menus) {
    // Menus are top-level popups, so their geometry is in screen coordinates like the window's.
    // The union makes room for menus that reach past the window's edge.
    QRect area = window.geometry();
    for (QMenu* menu : menus) area |= menu->geometry();
    const qreal ratio = window.devicePixelRatioF();
    // The pixmap is sized in device pixels: at ratio 2 an area of 1100 × 780 needs 2200 × 1560.
    // Setting the ratio on it lets the painter below keep using logical coordinates.
    QPixmap picture(area.size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(window.palette().color(QPalette::Window).darker(130));
    QPainter painter(&picture);
    painter.drawPixmap(window.geometry().topLeft() - area.topLeft(), window.grab());
    // Painted in list order, so a submenu must come after its parent to lie on top of it.
    for (QMenu* menu : menus)
        painter.drawPixmap(menu->geometry().topLeft() - area.topLeft(), menu->grab());
    return picture;
}

// `index` is the position in the menu bar and must be in range. Making the title active pops up
// its menu without blocking, which leaves the caller free to grab it.
QMenu* openMenu(MosaicWorkspaceWindow& window, int index) {
    QMenuBar* bar = window.menuBar();
    QAction* title = bar->actions().at(index);
    QMenu* menu = title->menu();
    bar->setActiveAction(title);
    settle();
    return menu;
}

QMenu* openSubmenu(QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions()) {
        if (QString(a->text()).remove(QLatin1Char('&')) != title || !a->menu()) continue;
        menu->setActiveAction(a);
        a->menu()->popup(menu->mapToGlobal(menu->actionGeometry(a).topRight()));
        settle();
        return a->menu();
    }
    return nullptr;
}

void closeMenus(MosaicWorkspaceWindow& window) {
    // The search is recursive, so submenus are hidden too. Clearing the active title afterwards
    // keeps it from staying highlighted in the next picture.
    for (QMenu* menu : window.findChildren<QMenu*>()) menu->hide();
    window.menuBar()->setActiveAction(nullptr);
    settle();
}

// Writes a picture only if the window is itself a scroll area, and then returns it to the top.
void scrolledToEnd(QWidget* window, const char* name) {
    if (auto* area = qobject_cast<QScrollArea*>(window)) {
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        settle();
        save(window->grab(), name);
        area->verticalScrollBar()->setValue(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Dark where the desktop asks for it, as in the program.
    const ColorSchemeFollower colors;
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorvel/local.varnet.Quorvel.png")));
    // As the program does: without a desktop the theme icons come from an installed full theme.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == u"hicolor") {
        QIcon::setThemeName(QStringLiteral("Adwaita"));
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: shell_shots OUTDIR MAIN TILES\n");
        return 2;
    }
    folder = QString::fromLocal8Bit(argv[1]);
    const std::filesystem::path mainImage = argv[2];
    const std::filesystem::path tiles = argv[3];

    QTemporaryDir temp;
    auto settings = std::make_shared<QSettings>(temp.filePath(QStringLiteral("settings.ini")),
                                                QSettings::IniFormat);
    AppUpdates::Environment updatesEnvironment;
    updatesEnvironment.configuration = {};
    updatesEnvironment.settings = settings;
    updatesEnvironment.updatesFolder = [&] { return temp.filePath(QStringLiteral("Updates")); };
    AppUpdates updates(updatesEnvironment);
    QuorvelApp::Environment environment;
    environment.updates = &updates;
    environment.settings = settings;
    environment.quit = [] {};
    QuorvelApp app(environment);

    MosaicWorkspaceWindow& window = *app.newWindow();
    window.resize(1100, 780);
    MosaicModel& model = window.model();
    model.chooseMain(mainImage);
    model.chooseFolder(tiles);
    model.setColumns(30);
    model.setLongEdgeInches(8);
    model.setAnimationSpeed(MosaicAnimationSpeed::automatic);
    model.generate();
    if (!QTest::qWaitFor([&] { return model.unsavedResult() || !model.isWorking(); }, 120000)) {
        std::fprintf(stderr, "shell_shots: the build did not end\n");
        return 1;
    }
    model.skipAnimation();
    if (!QTest::qWaitFor([&] { return !model.isWorking(); }, 120000)) {
        std::fprintf(stderr, "shell_shots: the animation did not end\n");
        return 1;
    }
    settle(800);

    const char* names[] = {"08-menu-file", "09-menu-mosaic", "10-menu-view", "11-menu-help"};
    for (int i = 0; i < 4; ++i) {
        QMenu* menu = openMenu(window, i);
        std::vector<QMenu*> open{menu};
        if (i == 0) open.push_back(openSubmenu(menu, QStringLiteral("Export")));
        if (i == 1) open.push_back(openSubmenu(menu, QStringLiteral("Animation Speed")));
        std::erase(open, nullptr);
        save(withMenus(window, open), names[i]);
        closeMenus(window);
    }

    QWidget* about = app.openWindow(QStringLiteral("mosaic-about"));
    settle(500);
    save(about->grab(), "12-about");
    scrolledToEnd(about, "13-about-end");
    QWidget* help = app.openWindow(QStringLiteral("mosaic-help"));
    settle(500);
    save(help->grab(), "14-help");
    scrolledToEnd(help, "15-help-end");
    QWidget* updatesWindow = app.openWindow(QStringLiteral("mosaic-updates"));
    settle(500);
    save(updatesWindow->grab(), "16-updates");
    return 0;
}

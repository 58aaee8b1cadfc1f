#include "app/MosaicCommands.h"

#include <utility>

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QKeySequence>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QWidget>

#include "app/Paths_p.h"
#include "app/RecentProjects.h"
#include "engine/MosaicAnimationSpeed.h"
#include "updates/AppUpdates.h"
#include "workspace/MosaicModel.h"
#include "workspace/MosaicZoom.h"

namespace quorvel {
namespace {

using Rule = std::function<bool(const MosaicModel&)>;

QKeySequence keys(QKeyCombination combination) { return QKeySequence(combination); }

// The items that work in every window, with or without a workspace. Every title carries its
// access letter ("&").
QString newWindowTitle() { return MosaicCommands::tr("&New Quorvel Window"); }
QString openProjectTitle() { return MosaicCommands::tr("&Open Project…"); }
QString quitTitle() { return MosaicCommands::tr("&Quit"); }
QString helpTitle() { return MosaicCommands::tr("Quorvel &Help"); }
const QKeySequence newWindowKeys = keys(Qt::CTRL | Qt::Key_N);
const QKeySequence openProjectKeys = keys(Qt::CTRL | Qt::Key_O);
const QKeySequence quitKeys = keys(Qt::CTRL | Qt::Key_Q);
// The platform's binding (F1): asked of the running application, so not at static time.
QKeySequence helpKeys() { return QKeySequence(QKeySequence::HelpContents); }

// An access letter for the speed titles ("&5 photos / second", "Fast · &automatic"): the first
// digit that no earlier title took, else the first letter.
QString withAccessLetter(const QString& title, QString& taken) {
    for (qsizetype i = 0; i < title.size(); ++i) {
        const QChar c = title[i].toLower();
        if (!c.isLetterOrNumber() || taken.contains(c)) continue;
        taken += c;
        return title.left(i) + QLatin1Char('&') + title.mid(i);
    }
    return title;
}

// A menu entry's text: "&" is the mnemonic marker, so a file name keeps its own as "&&".
QString menuText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// "&1 name.qvrz — ~/folder": its number as the access key, the name, and the folder to tell
// equal names apart.
QString recentTitle(const std::filesystem::path& project, int number) {
    const QString name = qtPath(project.filename());
    QString folder = qtPath(project.parent_path());
    const QString home = QDir::homePath();
    if (folder == home || folder.startsWith(home + QLatin1Char('/')))
        folder = QStringLiteral("~") + folder.mid(home.size());
    QString key = QString::number(number);
    key.insert(key.size() - 1, QLatin1Char('&'));  // "&1" … "&9", "1&0"
    return key + QLatin1Char(' ') + menuText(name + QStringLiteral(" — ") + folder);
}

// Application functions may be empty, and calling an empty std::function throws; such an item does
// nothing instead.
void call(const std::function<void()>& f) {
    if (f) f();
}

}  // namespace

MosaicCommands::MosaicCommands(QMenuBar* bar, AppUpdates& updates, RecentProjects& recent,
                               Application application, MosaicModel* model)
    : QObject(bar),
      updates_(updates),
      recent_(recent),
      application_(std::move(application)),
      model_(model) {
    const Rule idle = [](const MosaicModel& m) { return !m.isWorking(); };
    const Rule canSave = [](const MosaicModel& m) { return m.canSave(); };
    const Rule animation = [](const MosaicModel& m) { return m.canControlAnimation(); };
    const Rule preview = [](const MosaicModel& m) { return m.hasPreview(); };
    const Rule inspectable = [](const MosaicModel& m) { return m.canInspect(); };

    // File
    QMenu* file = bar->addMenu(tr("&File"));
    addApplicationItem(file->addAction(newWindowTitle()), application_.newWindow);
    file->actions().back()->setShortcut(newWindowKeys);
    addApplicationItem(file->addAction(openProjectTitle()), application_.openProject);
    file->actions().back()->setShortcut(openProjectKeys);
    recentMenu_ = file->addMenu(tr("Open &Recent"));
    // Built when it opens: the list is shared by every window and drops files that are gone.
    // (Rebuilding it on every change could delete the item whose choice caused the change.)
    connect(recentMenu_, &QMenu::aboutToShow, this, &MosaicCommands::fillRecent);
    fillRecent();
    file->addSeparator();
    add(file, tr("Choose &Main Image…"), keys(Qt::CTRL | Qt::SHIFT | Qt::Key_I), idle,
        [](MosaicModel& m) { m.chooseMain(); });
    add(file, tr("Choose &Tile Folder…"), {}, idle, [](MosaicModel& m) { m.chooseFolder(); });
    add(file, tr("&Save Project…"), keys(Qt::CTRL | Qt::Key_S), canSave,
        [](MosaicModel& m) { m.saveProject(); });
    exportMenu_ = file->addMenu(tr("&Export"));
    add(exportMenu_, tr("&PNG Image…"), keys(Qt::CTRL | Qt::SHIFT | Qt::Key_E), canSave,
        [](MosaicModel& m) { m.save(false); });
    add(exportMenu_, tr("Print P&DF…"), keys(Qt::CTRL | Qt::ALT | Qt::Key_E), canSave,
        [](MosaicModel& m) { m.save(true); });
    add(
        file, tr("Show Project &in File Manager"), {},
        [](const MosaicModel& m) { return m.projectFileURL().has_value(); },
        [](MosaicModel& m) { m.showProjectInFinder(); });
    file->addSeparator();
    addApplicationItem(file->addAction(tr("&Close Window")), application_.closeWindow);
    file->actions().back()->setShortcut(keys(Qt::CTRL | Qt::Key_W));
    addApplicationItem(file->addAction(quitTitle()), application_.quit);
    file->actions().back()->setShortcut(quitKeys);
    file->actions().back()->setMenuRole(QAction::QuitRole);

    // Mosaic
    QMenu* mosaic = bar->addMenu(tr("&Mosaic"));
    add(
        mosaic, tr("&Create Mosaic"), keys(Qt::CTRL | Qt::Key_G),
        [](const MosaicModel& m) { return m.canGenerate(); }, [](MosaicModel& m) { m.generate(); });
    add(
        mosaic, tr("S&top"), keys(Qt::Key_Escape), [](const MosaicModel& m) { return m.canStop(); },
        [](MosaicModel& m) { m.stopBuild(); });
    mosaic->addSeparator();
    pause_ = add(mosaic, tr("&Pause Preview"), keys(Qt::CTRL | Qt::SHIFT | Qt::Key_P), animation,
                 [](MosaicModel& m) { m.togglePause(); });
    add(mosaic, tr("S&kip Animation"), keys(Qt::CTRL | Qt::Key_Period), animation,
        [](MosaicModel& m) { m.skipAnimation(); });
    add(
        mosaic, tr("&Replay Animation"), keys(Qt::CTRL | Qt::Key_R),
        [](const MosaicModel& m) { return m.canReplay(); }, [](MosaicModel& m) { m.replay(); });
    speedMenu_ = mosaic->addMenu(tr("Animation &Speed"));
    speeds_ = new QActionGroup(this);
    speeds_->setExclusive(true);
    QString speedLetters;
    for (const MosaicAnimationSpeed speed : MosaicAnimationSpeeds::allCases()) {
        QAction* item = add(
            speedMenu_,
            withAccessLetter(QString::fromStdString(MosaicAnimationSpeeds::title(speed)),
                             speedLetters),
            {}, [](const MosaicModel&) { return true; },
            [speed](MosaicModel& m) { m.setAnimationSpeed(speed); });
        item->setCheckable(true);
        item->setData(MosaicAnimationSpeeds::rawValue(speed));
        speeds_->addAction(item);
    }

    // View
    QMenu* view = bar->addMenu(tr("&View"));
    const auto zoomTo = [](MosaicZoom zoom) { return [zoom](MosaicModel& m) { m.setZoom(zoom); }; };
    add(view, tr("&Fit Preview"), keys(Qt::CTRL | Qt::Key_0), preview, zoomTo(MosaicZoom::fit));
    add(view, tr("&Actual Pixels (100%)"), keys(Qt::CTRL | Qt::Key_1), preview,
        zoomTo(MosaicZoom::percent100));
    add(view, tr("Approximate &Print Size"), {}, preview, zoomTo(MosaicZoom::printSize));
    // Ctrl+= as well, so that zooming in needs no Shift where "+" shares the key with "=".
    const auto step = [this](int direction) {
        return [this, direction](MosaicModel&) {
            if (application_.stepZoom) application_.stepZoom(direction);
        };
    };
    QList<QKeySequence> zoomIn = QKeySequence::keyBindings(QKeySequence::ZoomIn);
    if (!zoomIn.contains(keys(Qt::CTRL | Qt::Key_Equal))) zoomIn << keys(Qt::CTRL | Qt::Key_Equal);
    addKeys(view, tr("Zoom &In"), zoomIn, preview, step(1));
    addKeys(view, tr("Zoom &Out"), QKeySequence::keyBindings(QKeySequence::ZoomOut), preview,
            step(-1));
    zoomMenu_ = view->addMenu(tr("Preview &Zoom"));
    for (const auto& [zoom, title] : {std::pair(MosaicZoom::percent25, QStringLiteral("&25%")),
                                      std::pair(MosaicZoom::percent50, QStringLiteral("&50%")),
                                      std::pair(MosaicZoom::percent200, QStringLiteral("20&0%"))})
        add(zoomMenu_, title, {}, preview, zoomTo(zoom));
    view->addSeparator();
    lowResolution_ = add(view, tr("Inspect Print &Resolution"), {}, inspectable,
                         [](MosaicModel& m) { m.setShowLowResolution(!m.showLowResolution()); });
    lowResolution_->setCheckable(true);
    add(view, tr("Inspect C&enter Tile…"), keys(Qt::CTRL | Qt::Key_I), inspectable,
        [](MosaicModel& m) { m.inspectCenterTile(); });

    // Help: the items another desktop keeps in an application menu come last here.
    QMenu* help = bar->addMenu(tr("&Help"));
    const auto open = [this](const QString& identifier) {
        return [this, identifier] {
            if (application_.openWindow) application_.openWindow(identifier);
        };
    };
    addApplicationItem(help->addAction(helpTitle()), open(QStringLiteral("mosaic-help")));
    help->actions().back()->setShortcut(helpKeys());
    addApplicationItem(help->addAction(tr("Show Application &Folder")),
                       application_.showApplicationFolder);
    help->addSeparator();
    checkForUpdates_ = help->addAction(QString());
    addApplicationItem(checkForUpdates_, [this, showUpdates = open("mosaic-updates")] {
        showUpdates();
        updates_.check();
    });
    QAction* about = help->addAction(tr("&About Quorvel"));
    about->setMenuRole(QAction::AboutRole);
    addApplicationItem(about, open(QStringLiteral("mosaic-about")));

    // A build changes the model for every tile it places; the menus follow once per turn of
    // the event loop, as the window does.
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setSingleShot(true);
    refreshTimer_->setInterval(0);
    connect(refreshTimer_, &QTimer::timeout, this, &MosaicCommands::refresh);
    if (model_) {
        connect(model_, &MosaicModel::changed, this, [this] {
            if (!refreshTimer_->isActive()) refreshTimer_->start();
        });
    }
    connect(&updates_, &AppUpdates::releaseChanged, this, &MosaicCommands::refreshUpdates);
    refresh();
    refreshUpdates();
}

QAction* MosaicCommands::add(QMenu* menu, const QString& title, const QKeySequence& shortcut,
                             Rule enabled, std::function<void(MosaicModel&)> command) {
    return addKeys(menu, title,
                   shortcut.isEmpty() ? QList<QKeySequence>() : QList<QKeySequence>{shortcut},
                   std::move(enabled), std::move(command));
}

QAction* MosaicCommands::addKeys(QMenu* menu, const QString& title,
                                 const QList<QKeySequence>& shortcuts, Rule enabled,
                                 std::function<void(MosaicModel&)> command) {
    QAction* action = menu->addAction(title);
    action->setShortcuts(shortcuts);
    connect(action, &QAction::triggered, this, [this, enabled, command] {
        // The state may have changed since the menu was drawn, or a shortcut fired.
        if (model_ && enabled(*model_)) command(*model_);
        refresh();
    });
    items_.push_back({action, std::move(enabled)});
    return action;
}

void MosaicCommands::addApplicationItem(QAction* action, std::function<void()> command) {
    connect(action, &QAction::triggered, this, [command = std::move(command)] { call(command); });
}

void MosaicCommands::addApplicationShortcuts(QWidget* window, const Application& application) {
    const struct {
        QString title;
        QKeySequence keys;
        std::function<void()> command;
    } shortcuts[] = {
        {newWindowTitle(), newWindowKeys, application.newWindow},
        {openProjectTitle(), openProjectKeys, application.openProject},
        {quitTitle(), quitKeys, application.quit},
        {helpTitle(), helpKeys(),
         [openWindow = application.openWindow] {
             if (openWindow) openWindow(QStringLiteral("mosaic-help"));
         }},
    };
    for (const auto& s : shortcuts) {
        auto* action = new QAction(s.title, window);
        action->setShortcut(s.keys);
        action->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(action, &QAction::triggered, window,
                         [command = s.command] { call(command); });
        window->addAction(action);
    }
}

void MosaicCommands::fillRecent() {
    recentMenu_->clear();
    int number = 0;
    for (const Path& project : recent_.paths()) {
        QAction* item = recentMenu_->addAction(recentTitle(project, ++number));
        item->setToolTip(qtPath(project));
        connect(item, &QAction::triggered, this, [this, project] {
            if (application_.openRecent) application_.openRecent(project);
        });
    }
    recentMenu_->addSeparator();
    QAction* clear = recentMenu_->addAction(tr("C&lear Menu"));
    clear->setEnabled(recentMenu_->actions().size() > 2);
    connect(clear, &QAction::triggered, &recent_, &RecentProjects::clear);
}

void MosaicCommands::refresh() {
    refreshTimer_->stop();
    const MosaicModel* m = model_;
    for (const Item& item : items_) item.action->setEnabled(m && item.enabled(*m));
    exportMenu_->menuAction()->setEnabled(m && m->canSave());
    speedMenu_->menuAction()->setEnabled(m != nullptr);
    zoomMenu_->menuAction()->setEnabled(m && m->hasPreview());
    pause_->setText(m && m->isPaused() ? tr("Resume &Preview") : tr("&Pause Preview"));
    lowResolution_->setChecked(m && m->showLowResolution());
    const int speed =
        MosaicAnimationSpeeds::rawValue(m ? m->animationSpeed() : MosaicAnimationSpeed::five);
    for (QAction* item : speeds_->actions()) item->setChecked(item->data().toInt() == speed);
}

void MosaicCommands::refreshUpdates() {
    checkForUpdates_->setText(updates_.hasRelease() ? tr("&Update Available…")
                                                    : tr("Check for &Updates…"));
}

}  // namespace quorvel

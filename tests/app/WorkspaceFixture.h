#pragma once

// What the menu and application tests share: a file chooser answered from queues, a small
// finished project made once per test program, an update controller on a loopback release
// server, and models brought into each state the menus distinguish.

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <QAction>
#include <QColor>
#include <QJsonArray>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTest>

#include "TestSupport.h"
#include "support/Gate.h"
#include "support/QtPath.h"
#include "support/QtPictures.h"
#include "support/TempFolder.h"
#include "updates/AppUpdates.h"
#include "workspace/MosaicFileChooser.h"
#include "workspace/MosaicModel.h"

namespace quorvel::testing {

namespace fs = std::filesystem;

// Menus are found by their titles, as the user sees them: without the access letters' marks.

/// `text` as a menu shows it: "&&" is an ampersand, a single "&" marks the access letter.
inline QString plain(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        shown += text[i];
    }
    return shown;
}

inline QMenu* menu(QMenuBar* bar, const QString& title) {
    for (QAction* a : bar->actions())
        if (a->menu() && plain(a->text()) == title) return a->menu();
    return nullptr;
}

/// The item at "Menu/Item" or "Menu/Submenu/Item" ("Menu/Submenu" gives the submenu's own
/// item).
inline QAction* item(QMenuBar* bar, const QString& path) {
    const QStringList parts = path.split(QLatin1Char('/'));
    QMenu* current = menu(bar, parts.front());
    QAction* found = nullptr;
    for (qsizetype i = 1; current && i < parts.size(); ++i) {
        found = nullptr;
        for (QAction* a : current->actions())
            if (!a->isSeparator() && plain(a->text()) == parts[i]) found = a;
        if (!found) return nullptr;
        current = found->menu();
    }
    return found;
}

/// Titles of a menu's items in order, "-" for a separator.
inline QStringList titles(const QMenu* menu) {
    QStringList result;
    for (const QAction* a : menu->actions())
        result << (a->isSeparator() ? QStringLiteral("-") : plain(a->text()));
    return result;
}

/// Answers the panels from queues and records what was revealed.
class ScriptedChooser : public MosaicFileChooser {
  public:
    std::deque<std::optional<fs::path>> images, folders, projects, saves;
    std::vector<fs::path> revealed;
    int projectQuestions = 0;

    static std::optional<fs::path> next(std::deque<std::optional<fs::path>>& queue) {
        if (queue.empty()) return std::nullopt;
        auto value = queue.front();
        queue.pop_front();
        return value;
    }
    std::optional<fs::path> chooseImage(const Filter&) override { return next(images); }
    std::optional<fs::path> chooseFolder() override { return next(folders); }
    std::optional<fs::path> chooseProjectToOpen(const Filter&) override {
        ++projectQuestions;
        return next(projects);
    }
    std::optional<fs::path> chooseSaveLocation(Purpose, const QString&,
                                               const std::optional<fs::path>&,
                                               const Filter&) override {
        return next(saves);
    }
    bool confirmReplace(const fs::path&) override { return false; }
    void reveal(const fs::path& path) override { revealed.push_back(path); }
};

/// The states of a workspace that the menus tell apart.
enum class WorkspaceState { none, empty, mainOnly, building, paused, finished, built };

/// Photos, a main image and one finished project in a temporary folder.
class WorkspaceFixture {
  public:
    WorkspaceFixture() {
        tiles = folder.path() / "tiles";
        fs::create_directories(tiles);
        const QColor colors[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::gray};
        for (int i = 0; i < 6; ++i)
            gradientPhoto(160 + 10 * i, 120, colors[i], colors[(i + 2) % 6])
                .save(qtPath(tiles / ("photo" + std::to_string(i) + ".jpg")), "JPEG", 90);
        mainImage = folder.path() / "main.png";
        gradientPhoto(200, 150, Qt::white, Qt::darkBlue).save(qtPath(mainImage), "PNG");
        project = folder.path() / "Finished.qvrz";
        secondProject = folder.path() / "Second.qvrz";
    }

    /// Builds the finished project (and a copy under another name) once.
    bool makeProjects() {
        auto chooser = std::make_shared<ScriptedChooser>();
        auto model = withInputs(chooser);
        model->generate();
        // The build has returned its image once the result counts as unsaved work.
        if (!QTest::qWaitFor([&] { return model->unsavedResult() || !model->isWorking(); },
                             120000) ||
            !model->unsavedResult()) {
            qWarning("build failed: %s", qPrintable(model->message()));
            return false;
        }
        model->skipAnimation();
        chooser->saves.push_back(project);
        model->saveProject();
        std::error_code ec;
        fs::copy_file(project, secondProject, ec);
        if (ec || !fs::exists(project)) {
            qWarning("no project: %s", qPrintable(model->message()));
            return false;
        }
        return true;
    }

    /// A model with the main image and the tile folder chosen and small settings.
    std::shared_ptr<MosaicModel> withInputs(std::shared_ptr<ScriptedChooser> chooser) {
        auto model = MosaicModel::create(chooser);
        chooser->images.push_back(mainImage);
        chooser->folders.push_back(tiles);
        model->chooseMain();
        model->chooseFolder();
        model->setColumns(30);
        model->setLongEdgeInches(8);
        model->setFaceCropping(false);
        model->setAnimationSpeed(MosaicAnimationSpeed::one);
        return model;
    }

    /// Brings a new model into `state`; a held build waits on `gate` (open it before the model
    /// goes). Null for `none`.
    std::shared_ptr<MosaicModel> model(WorkspaceState state, std::shared_ptr<Gate> gate = {}) {
        auto chooser = std::make_shared<ScriptedChooser>();
        switch (state) {
            case WorkspaceState::none:
                return nullptr;
            case WorkspaceState::empty:
                return MosaicModel::create(chooser);
            case WorkspaceState::mainOnly: {
                auto model = MosaicModel::create(chooser);
                chooser->images.push_back(mainImage);
                model->chooseMain();
                return model;
            }
            case WorkspaceState::building:
            case WorkspaceState::paused: {
                auto model = withInputs(chooser);
                model->setBuildOperation([gate](const MosaicEngine::Request& request,
                                                const MosaicEngine::PlacementCallback& placement,
                                                const MosaicEngine::ProgressCallback& progress,
                                                std::stop_token stop) {
                    Image image = MosaicModel::engineBuild(request, placement, progress, stop);
                    if (gate) gate->wait();
                    return image;
                });
                model->generate();
                // Placements arrive and the animation runs (one photo a second).
                if (!QTest::qWaitFor([&] { return model->canControlAnimation(); }, 120000))
                    qFatal("the build's animation did not start within two minutes");
                if (state == WorkspaceState::paused) model->togglePause();
                return model;
            }
            case WorkspaceState::finished: {
                auto model = MosaicModel::create(chooser);
                model->openProject(project);
                return model;
            }
            case WorkspaceState::built: {
                auto model = withInputs(chooser);
                model->generate();
                if (!QTest::qWaitFor([&] { return model->unsavedResult(); }, 120000))
                    qFatal("the build did not finish within two minutes");
                model->skipAnimation();
                return model;
            }
        }
        return nullptr;
    }

    TempFolder folder;
    fs::path tiles;
    fs::path mainImage;
    fs::path project;
    fs::path secondProject;
};

/// An update controller's loopback release server that offers release 1.3.0 or none, last
/// checked now, so that a controller shown at once makes no request of its own.
class ReleaseServer : public test::ReleaseServer {
  public:
    ReleaseServer() : test::ReleaseServer(QByteArray(4000, 'a')) {
        settings->setValue(QStringLiteral("updates.checked"), double(nowMs) / 1000);
    }

    /// Publishes a catalog with release 1.3.0 (true) or with no release.
    void publish(bool withRelease) {
        test::ReleaseServer::publish(withRelease
                                         ? QJsonArray{release(QStringLiteral("1.3.0"), 120,
                                                              QStringLiteral("Sharper faces."))}
                                         : QJsonArray{});
    }
};

}  // namespace quorvel::testing

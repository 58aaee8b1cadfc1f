// Started by the workspace tests: runs a model's build in a real event loop, slowed by a
// millisecond per cell, and quits the application once the first cells have arrived. Prints
// "quitting" at that moment, so the test can measure how long the process takes to end.
//
// Usage: workspace_quit_probe MAIN_IMAGE TILE_FOLDER

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include <QCoreApplication>

#include "workspace/MosaicFileChooser.h"
#include "workspace/MosaicModel.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

// Gives the two inputs of the command line; every other panel is cancelled.
class Inputs : public MosaicFileChooser {
  public:
    Inputs(fs::path main, fs::path folder) : main_(std::move(main)), folder_(std::move(folder)) {}
    std::optional<fs::path> chooseImage(const Filter&) override { return main_; }
    std::optional<fs::path> chooseFolder() override { return folder_; }
    std::optional<fs::path> chooseProjectToOpen(const Filter&) override { return std::nullopt; }
    std::optional<fs::path> chooseSaveLocation(Purpose, const QString&,
                                               const std::optional<fs::path>&,
                                               const Filter&) override {
        return std::nullopt;
    }
    bool confirmReplace(const fs::path&) override { return false; }
    void reveal(const fs::path&) override {}

  private:
    fs::path main_, folder_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: workspace_quit_probe MAIN_IMAGE TILE_FOLDER\n");
        return 2;
    }
    auto model = MosaicModel::create(std::make_shared<Inputs>(argv[1], argv[2]));
    model->chooseMain();
    model->chooseFolder();
    // 100 columns of a square 8-inch print: 10,000 cells, ten seconds and more at this pace.
    model->setColumns(100);
    model->setLongEdgeInches(8);
    model->setFaceCropping(true);
    model->setBuildOperation(
        [](const auto& request, const auto& placement, const auto& progress, const auto& stop) {
            return MosaicModel::engineBuild(
                request,
                [&](const Placement& p) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    placement(p);
                },
                progress, stop);
        });
    QObject::connect(model.get(), &MosaicModel::totalCountChanged, &app, [&app, &model] {
        if (model->totalCount() == 0) return;
        std::printf("quitting\n");
        std::fflush(stdout);
        app.quit();
    });
    model->generate();
    return app.exec();
}

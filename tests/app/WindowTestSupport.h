// Helpers shared by the workspace window's tests and its screenshot driver: a file chooser that
// answers save panels, and a build without the engine that a gate can hold.

#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "engine/Image.h"
#include "engine/Placement.h"
#include "support/Gate.h"
#include "workspace/MosaicFileChooser.h"
#include "workspace/MosaicModel.h"

namespace quorvel::windowtest {

namespace fs = std::filesystem;
using testing::Gate;

/// Answers save panels with the locations queued in `saves`; every other panel is cancelled.
class SavingChooser : public MosaicFileChooser {
  public:
    std::vector<fs::path> saves;
    std::optional<fs::path> chooseImage(const Filter&) override { return std::nullopt; }
    std::optional<fs::path> chooseFolder() override { return std::nullopt; }
    std::optional<fs::path> chooseProjectToOpen(const Filter&) override { return std::nullopt; }
    std::optional<fs::path> chooseSaveLocation(Purpose, const QString&,
                                               const std::optional<fs::path>&,
                                               const Filter&) override {
        if (saves.empty()) return std::nullopt;
        fs::path next = saves.front();
        saves.erase(saves.begin());
        return next;
    }
    bool confirmReplace(const fs::path&) override { return true; }
    void reveal(const fs::path&) override {}
};

inline constexpr int canvasWidth = 400, canvasHeight = 300, cell = 100;

/// A build of a 4 × 3 grid on a 400 × 300 canvas without the engine: tile i comes from
/// `sources[i % size]` with effective DPI `dpis[i % size]`. Waits for `gate` after the first
/// `holdAfter` placements, so that the build can be held while the animation runs.
inline MosaicModel::BuildOperation fakeBuild(std::shared_ptr<Gate> gate, std::vector<double> dpis,
                                             std::vector<fs::path> sources, int holdAfter = 1) {
    return [gate, dpis, sources, holdAfter](const auto&, const auto& placement,
                                            const auto& progress, const auto&) {
        const Image canvas(canvasWidth, canvasHeight, PixelFormat::RGBX,
                           std::vector<std::uint8_t>(canvasWidth * canvasHeight * 4, 120));
        const Image tile(64, 64, PixelFormat::RGBX, std::vector<std::uint8_t>(64 * 64 * 4, 60));
        const int columns = canvasWidth / cell, rows = canvasHeight / cell;
        progress(0.45);
        for (int i = 0; i < columns * rows; ++i) {
            Placement p;
            p.image = tile;
            p.rect = Rect{double(i % columns * cell), double((rows - 1 - i / columns) * cell),
                          double(cell), double(cell)};
            p.canvasSize = Size{double(canvasWidth), double(canvasHeight)};
            p.number = i + 1;
            p.total = columns * rows;
            p.record = MosaicTileRecord{i + 1, sources[i % sources.size()], p.rect,
                                        Rect{0, 0, 1, 1}, dpis[i % dpis.size()]};
            placement(p);
            if (i + 1 == holdAfter) gate->wait();
        }
        progress(1);
        return canvas;
    };
}

}  // namespace quorvel::windowtest

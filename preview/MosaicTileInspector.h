#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include <QDialog>
#include <QImage>

#include "engine/MosaicTileRecord.h"
#include "workspace/Picture.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel {

class TileBox;
class WorkerTask;

/// The window-modal dialog that shows one placed tile: "Photo N", the photo's file name, the
/// part of the source photo that was used ("Original crop") beside the recoloured pixels as they
/// stand in the print ("Adjusted tile"), how often the photo was used and the tile's effective
/// print resolution, with a warning below 150 DPI.
///
/// The source crop is decoded on a pool thread when the dialog is first shown; until it arrives,
/// and for good when the photo was moved, deleted or cannot be decoded, the left box reads
/// "Unavailable", a message says so and "Reveal original" is disabled. Everything else comes from
/// the record and the print image given at creation: the dialog does not follow the model.
///
/// The window opens it with open() for the selected tile and clears its selection when
/// finished() is emitted ("Done", Return, Escape or closing the window). GUI thread only.
class MosaicTileInspector : public QDialog {
    Q_OBJECT

  public:
    /// Shows a file selected in a file-manager window.
    using Reveal = std::function<void(const std::filesystem::path&)>;

    /// `mosaic` is the finished print image that `tile` is part of; `useCount` the number of
    /// tiles of the mosaic that show the same photo (the tile itself included).
    MosaicTileInspector(MosaicTileRecord tile, const Picture& mosaic, std::int64_t useCount,
                        QWidget* parent = nullptr);
    ~MosaicTileInspector() override;

    /// What "Reveal original" calls with the tile's photo; by default nothing.
    void setReveal(Reveal reveal) { reveal_ = std::move(reveal); }

    const MosaicTileRecord& tile() const { return tile_; }
    /// The source crop: null until it has been loaded, and for good when it cannot be.
    const QImage& original() const { return original_; }
    /// True once the loading task has finished, whether or not it found the crop.
    bool loadFinished() const { return loadFinished_; }

    /// "Used N times · D effective DPI at the selected print size", D truncated to a whole number.
    static QString usageText(std::int64_t useCount, double effectiveDPI);

  signals:
    /// The loading task has finished; original() holds its result.
    void originalLoaded();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void startLoading();
    void takeOriginal(QImage original);

    MosaicTileRecord tile_;
    QImage original_;
    bool loadStarted_ = false;
    bool loadFinished_ = false;
    Reveal reveal_;
    std::shared_ptr<WorkerTask> task_;
    TileBox* originalBox_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QPushButton* revealButton_ = nullptr;
};

}  // namespace quorvel

#pragma once

#include <vector>

#include <QImage>
#include <QSizeF>
#include <QWidget>

#include "engine/MosaicTileRecord.h"
#include "workspace/MosaicZoom.h"

namespace quorvel {

class MosaicScrollView;

/// The zoomable mosaic view that the workspace window embeds: one picture (the finished print,
/// the growing preview or the main image's thumbnail) in a scrollable, zoomable area, with
/// orange outlines around low-resolution tiles and click-to-select.
///
/// The window pushes all its inputs at once with setInputs() whenever any of them changes. The
/// zoom choice is re-applied only when it or the canvas size changes, so new preview frames keep
/// the user's magnification and scroll position. A pinch or Ctrl+wheel turns the choice into
/// custom and reports it with zoomChanged(), which the window writes back into its model.
///
/// GUI thread only.
class MosaicViewport : public QWidget {
    Q_OBJECT

  public:
    /// Everything the view shows, as plain values.
    struct Inputs {
        QImage image;                           ///< the picture; stretched over the whole canvas
        QSizeF canvasSize;                      ///< document size in canvas units (print pixels)
        std::vector<MosaicTileRecord> records;  ///< tiles to outline and click; may be empty
        bool showLowResolution = false;         ///< outline tiles below 150 effective DPI
        MosaicZoom zoom = MosaicZoom::fit;      ///< the zoom choice
    };

    explicit MosaicViewport(QWidget* parent = nullptr);
    ~MosaicViewport() override;

    /// Takes over new inputs: the picture, records and outline switch at once; the zoom choice
    /// only when it differs from the one taken over last or the canvas size changed.
    void setInputs(Inputs inputs);

    /// Clip the view to a rectangle with corners of radius 8 (off at creation), scroll bars
    /// included: the view is masked, so what lies behind it shows in the corners whatever the
    /// style draws there.
    void setRoundedClip(bool clip);
    bool roundedClip() const { return roundedClip_; }

    /// The scroll area inside: magnification, zoom state and the document.
    MosaicScrollView* scrollView() const { return scrollView_; }

  signals:
    /// A pinch or Ctrl+wheel made the zoom choice `zoom` (custom).
    void zoomChanged(quorvel::MosaicZoom zoom);
    /// A click on a tile; `record` is the first record in array order under the pointer.
    void tileSelected(const quorvel::MosaicTileRecord& record);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void updateMask();

    MosaicScrollView* scrollView_ = nullptr;
    bool roundedClip_ = false;
};

}  // namespace quorvel

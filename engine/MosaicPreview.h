#pragma once

#include <memory>

#include "engine/Geometry.h"
#include "engine/Image.h"
#include "engine/Placement.h"

namespace quorvel {

/// The progressive preview behind the view of a growing mosaic: a reduced copy of the print
/// canvas (at most `maxSize` pixels on its longer side, never larger than the canvas) into which
/// placements are drawn at once or with a fade-in. Fully transparent at start.
///
/// A reference type with one owner; no locking: create and use it on one thread (the GUI
/// thread of the workspace model). Times are seconds of a monotonic clock.
class MosaicPreview {
  public:
    /// Length of a fade in seconds.
    static constexpr double fadeDuration = 0.45;

    /// A preview for a canvas of `canvasSize` print pixels, or null when the bitmap cannot be
    /// created (for example a size that is not positive or not finite). The caller owns it.
    static std::unique_ptr<MosaicPreview> create(Size canvasSize, int maxSize = 1200);

    ~MosaicPreview();
    MosaicPreview(const MosaicPreview&) = delete;
    MosaicPreview& operator=(const MosaicPreview&) = delete;

    /// Draws the placement into its cell at full opacity at once; it never becomes a fade.
    void add(const Placement& placement);

    /// Appends a fade of `placement` starting at `started`; draws nothing yet. The placement
    /// (and its shared image) is kept until the fade is over.
    void beginFade(const Placement& placement, double started);

    /// Draws every fade at its opacity for time `now`, in the order the fades began, and drops
    /// the finished ones (drawn at full opacity). A fade that has not started yet clears its
    /// cell. Returns true when any fade existed at the call; false draws nothing.
    bool updateFades(double now);

    /// Moves the start of every fade later by `interval` seconds (used after a pause).
    void delayFades(double interval);

    /// A copy of the current picture (RGBA premultiplied, pixelWidth × pixelHeight), or a null
    /// image when the copy cannot be made. The copy is independent of later drawing.
    Image snapshot() const;

    /// True while any fade is waiting or running.
    bool hasActiveFades() const;

    /// Preview width ÷ canvas width.
    double scaleX() const { return scaleX_; }
    /// Preview height ÷ canvas height.
    double scaleY() const { return scaleY_; }
    /// Size of the preview picture in pixels.
    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }

    /// Opacity of a fade `elapsed` seconds after its start: the smooth-step t² (3 − 2t) of
    /// t = elapsed ÷ fadeDuration clamped to 0 … 1 (negative or not a number counts as 0).
    static double fadeOpacity(double elapsed);

  private:
    struct State;
    MosaicPreview(std::unique_ptr<State> state, int width, int height, double scaleX,
                  double scaleY);
    void draw(const Placement& placement, double alpha);

    std::unique_ptr<State> state_;
    int width_ = 0;
    int height_ = 0;
    double scaleX_ = 1;
    double scaleY_ = 1;
};

}  // namespace quorvel

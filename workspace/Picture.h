#pragma once

#include <QImage>

#include "engine/Image.h"

namespace quorvel {

/// One picture for both sides: the engine's immutable image and a QImage over the same pixels,
/// made together once so that the two never drift apart. A cheap copyable value; any thread may
/// read it (a QImage may be read on any thread, written on one).
///
/// The pixels are read-only: writing to the QImage detaches it (Qt copies first), so the engine
/// image never changes. A null picture has a null image and a null QImage.
class Picture {
  public:
    Picture() = default;

    /// The QImage view of `image`, without a copy: the view keeps the engine buffer alive until
    /// its last copy is gone. RGBA gives Format_RGBA8888_Premultiplied, RGBX Format_RGBX8888.
    explicit Picture(Image image);

    /// An engine image over the pixels of `image`: shared without a copy when it already is
    /// RGBA8888 premultiplied or RGBX8888, otherwise converted to RGBA premultiplied (opaque
    /// formats to RGBX); the QImage is then the converted one.
    explicit Picture(const QImage& image);

    bool isNull() const { return image_.isNull(); }
    int width() const { return image_.width(); }
    int height() const { return image_.height(); }

    /// The engine image, for the engine's operations (export, cutting tiles, saving).
    const Image& image() const { return image_; }
    /// The same pixels as a QImage, for drawing.
    const QImage& qimage() const { return qimage_; }

    /// Throws std::bad_alloc when a memory limit of the process leaves no room to show `image`
    /// in a window: the preview's reductions of it (a third of its size, with room to spare:
    /// half is asked for) and 64 MiB for threads of the window's own (Qt's thread pools wait
    /// for ever for a thread they could not start).
    /// Nothing without a limit. Any thread.
    static void requireRoomToShow(const Image& image);

  private:
    Image image_;
    QImage qimage_;
};

}  // namespace quorvel

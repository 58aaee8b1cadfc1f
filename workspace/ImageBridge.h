#pragma once

#include <QImage>

#include "engine/Image.h"

namespace quorvel {

/// Conversions between the engine's immutable images and QImage for the Qt layers.
/// Stateless; any thread (a QImage may be read on any thread, written on one).
struct ImageBridge {
    ImageBridge() = delete;

    /// A QImage over the same pixels, without a copy: the QImage keeps the engine buffer alive
    /// until its last copy is gone. RGBA gives Format_RGBA8888_Premultiplied, RGBX gives
    /// Format_RGBX8888. The pixels are read-only: writing to the QImage detaches it (Qt copies
    /// first), so the engine image never changes. A null image gives a null QImage.
    static QImage toQImage(const Image& image);

    /// An engine image over the pixels of `image`: shared without a copy when it already is
    /// RGBA8888 premultiplied or RGBX8888, otherwise converted to RGBA premultiplied (opaque
    /// formats to RGBX). A null QImage gives a null image.
    static Image fromQImage(const QImage& image);
};

}  // namespace quorvel

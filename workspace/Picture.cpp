#include "workspace/Picture.h"

#include <memory>

#include "engine/ProcessMemory.h"

namespace quorvel {

namespace {

using Buffer = std::shared_ptr<const std::uint8_t>;

void releaseBuffer(void* info) { delete static_cast<Buffer*>(info); }

}  // namespace

Picture::Picture(Image image) : image_(std::move(image)) {
    if (image_.isNull()) return;
    const QImage::Format format = image_.format() == PixelFormat::RGBA
                                      ? QImage::Format_RGBA8888_Premultiplied
                                      : QImage::Format_RGBX8888;
    // The cleanup function owns one reference to the engine buffer; the const data pointer makes
    // Qt copy before any write.
    auto* keep = new Buffer(image_.buffer());
    qimage_ = QImage(image_.data(), image_.width(), image_.height(),
                     static_cast<qsizetype>(image_.bytesPerRow()), format, &releaseBuffer, keep);
}

Picture::Picture(const QImage& source) {
    if (source.isNull()) return;
    QImage image = source;
    PixelFormat format = PixelFormat::RGBA;
    if (image.format() == QImage::Format_RGBX8888) {
        format = PixelFormat::RGBX;
    } else if (image.format() != QImage::Format_RGBA8888_Premultiplied) {
        if (image.hasAlphaChannel()) {
            image = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        } else {
            image = image.convertToFormat(QImage::Format_RGBX8888);
            format = PixelFormat::RGBX;
        }
        if (image.isNull()) return;
    }
    // The buffer's deleter keeps a shallow QImage copy, so the pixels live as long as the
    // engine image; constBits() never detaches.
    auto holder = std::make_shared<QImage>(image);
    Buffer data(holder, holder->constBits());
    image_ = Image(holder->width(), holder->height(), format, std::move(data),
                   static_cast<std::size_t>(holder->bytesPerLine()));
    if (!image_.isNull()) qimage_ = std::move(image);
}

void Picture::requireRoomToShow(const Image& image) {
    ProcessMemory::requireRoom(double(image.byteCount()) / 2 + 64.0 * 1024 * 1024);
}

}  // namespace quorvel

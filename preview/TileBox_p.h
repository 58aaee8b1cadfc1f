#pragma once

#include <QImage>
#include <QWidget>

namespace quorvel {

/// A 280 × 280 point square lightly filled with the text colour, showing an image scaled to fit
/// with its aspect ratio kept, or "Unavailable" in the secondary colour when there is none.
class TileBox : public QWidget {
    Q_OBJECT

  public:
    static constexpr int side = 280;

    explicit TileBox(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    const QImage& image() const { return image_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage image_;
    QImage scaled_;  // image_ at its device size in the box, made when first painted
};

}  // namespace quorvel

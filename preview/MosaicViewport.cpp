#include "preview/MosaicViewport.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "preview/MosaicDocumentView.h"
#include "preview/MosaicScrollView.h"

namespace quorvel {

namespace {
constexpr double cornerRadius = 8;
}

/// Paints the four corners outside a rounded rectangle in the window colour, above the scroll
/// area and its scroll bars; transparent to the mouse.
class MosaicViewport::Corners : public QWidget {
  public:
    explicit Corners(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outside;
        outside.addRect(rect());
        QPainterPath inside;
        inside.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        painter.fillPath(outside.subtracted(inside), palette().color(QPalette::Window));
    }
};

MosaicViewport::MosaicViewport(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scrollView_ = new MosaicScrollView(this);
    layout->addWidget(scrollView_);
    setFocusProxy(scrollView_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(scrollView_, &MosaicScrollView::magnified, this,
            [this] { emit zoomChanged(MosaicZoom::custom); });
    connect(scrollView_, &MosaicScrollView::tileClicked, this, &MosaicViewport::tileSelected);
}

MosaicViewport::~MosaicViewport() = default;

void MosaicViewport::setInputs(Inputs inputs) {
    MosaicDocumentView* document = scrollView_->documentView();
    // Exact comparison: QSizeF's operator== is fuzzy.
    const bool sameSize = document->canvasSize().width() == inputs.canvasSize.width() &&
                          document->canvasSize().height() == inputs.canvasSize.height();
    document->setImage(inputs.image);
    document->setRecords(std::move(inputs.records));
    document->setShowLowResolution(inputs.showLowResolution);
    document->setCanvasSize(inputs.canvasSize);
    scrollView_->documentResized();
    if (scrollView_->zoomChoice() == inputs.zoom && sameSize) return;
    scrollView_->takeZoomChoice(inputs.zoom);
}

void MosaicViewport::setRoundedClip(bool clip) {
    if (clip == roundedClip()) return;
    if (!clip) {
        delete corners_;
        corners_ = nullptr;
        return;
    }
    corners_ = new Corners(this);
    corners_->setGeometry(rect());
    corners_->raise();
    corners_->show();
}

bool MosaicViewport::roundedClip() const { return corners_ != nullptr; }

void MosaicViewport::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (corners_) corners_->setGeometry(rect());
}

}  // namespace quorvel

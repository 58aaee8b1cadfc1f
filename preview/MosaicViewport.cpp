#include "preview/MosaicViewport.h"

#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

#include "preview/MosaicDocumentView.h"
#include "preview/MosaicScrollView.h"

namespace quorvel {

namespace {
constexpr double cornerRadius = 8;
}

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
    // Comes before the zoom choice, which is applied to the document's new size.
    scrollView_->documentResized();
    // A new preview frame of the same size with "50%" still chosen ends here, keeping the scroll
    // position.
    if (scrollView_->zoomChoice() == inputs.zoom && sameSize) return;
    scrollView_->takeZoomChoice(inputs.zoom);
}

void MosaicViewport::setRoundedClip(bool clip) {
    if (clip == roundedClip_) return;
    roundedClip_ = clip;
    scrollView_->setCornerRadius(clip ? cornerRadius : 0);
    updateMask();
}

void MosaicViewport::updateMask() {
    if (!roundedClip_ || rect().isEmpty()) {
        clearMask();
        return;
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void MosaicViewport::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateMask();
}

}  // namespace quorvel

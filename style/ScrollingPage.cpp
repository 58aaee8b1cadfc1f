#include "style/ScrollingPage.h"

#include <algorithm>

#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel::style {

namespace {

// A column that keeps to a maximum width by widening its side margins.
class CentredColumn : public QWidget {
  public:
    CentredColumn(int maximumWidth, QWidget* parent)
        : QWidget(parent), maximumWidth_(maximumWidth) {}

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const int side = std::max(0, (width() - maximumWidth_) / 2) + margin;
        if (layout()->contentsMargins().left() != side)
            layout()->setContentsMargins(side, margin, side, margin);
    }

  private:
    static constexpr int margin = 24;
    int maximumWidth_;
};

}  // namespace

QVBoxLayout* scrollingPage(QScrollArea* area, int spacing, int maximumWidth) {
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new CentredColumn(maximumWidth, area);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(spacing);
    area->setWidget(column);
    return layout;
}

}  // namespace quorvel::style

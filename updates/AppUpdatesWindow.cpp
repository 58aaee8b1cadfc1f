#include "updates/AppUpdatesWindow.h"

#include <QEvent>
#include <QVBoxLayout>

#include "updates/AppUpdates.h"
#include "updates/AppUpdatesView.h"

namespace quorvel {

AppUpdatesWindow::AppUpdatesWindow(QWidget* parent)
    : AppUpdatesWindow(AppUpdates::shared(), parent) {}

AppUpdatesWindow::AppUpdatesWindow(AppUpdates& updates, QWidget* parent)
    : QWidget(parent, Qt::Window), view_(new AppUpdatesView(updates, this)) {
    setObjectName(QStringLiteral("mosaic-updates"));
    setWindowTitle(tr("Quorvel Updates"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(windowMargin, windowMargin, windowMargin, windowMargin);
    layout->addWidget(view_);
    setFixedWidth(windowWidth);
    fitHeight();
}

bool AppUpdatesWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Rows that appear or disappear, and a status that wraps onto more lines, invalidate the
    // layout; the window then takes the height its content needs at its fixed width.
    if (event->type() == QEvent::LayoutRequest) fitHeight();
    return handled;
}

void AppUpdatesWindow::fitHeight() {
    layout()->activate();
    setFixedHeight(layout()->totalHeightForWidth(windowWidth));
}

}  // namespace quorvel

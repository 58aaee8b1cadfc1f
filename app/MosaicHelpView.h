#pragma once

#include <QScrollArea>

namespace quorvel {

/// The help window's content: the title and eight short sections on the workflow, the settings
/// and the keyboard shortcuts, in a vertically scrolling column that fills the width. Section
/// bodies can be selected and copied, their titles cannot. Title "Quorvel Help", object name
/// "mosaic-help"; at least 480 × 400, by default 580 × 650. Holds no state. GUI thread.
class MosaicHelpView : public QScrollArea {
    Q_OBJECT

  public:
    explicit MosaicHelpView(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {580, 650}; }
};

}  // namespace quorvel

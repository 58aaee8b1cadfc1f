#pragma once

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace quorvel::style {

/// Makes `area` a vertically scrolling page (no frame, no horizontal scrolling) and gives it its
/// content: a column with a 24-point margin and `spacing` between its rows, at most
/// `maximumWidth` wide and centred when the page is wider. Returns the column's layout, owned by
/// the area. GUI thread.
QVBoxLayout* scrollingPage(QScrollArea* area, int spacing, int maximumWidth = QWIDGETSIZE_MAX);

}  // namespace quorvel::style

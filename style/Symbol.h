#pragma once

#include <QColor>
#include <QIcon>
#include <QRect>
#include <QStringList>

class QPainter;

namespace quorvel::style {

/// A symbol of the desktop's icon theme. Monochrome icons (the "-symbolic" forms) are drawn in
/// the colour of the text they stand beside, full-colour icons as they are. A cheap copyable
/// value; GUI thread.
class Symbol {
  public:
    /// The monochrome form of the first of `names` the theme has, else the first full-colour
    /// icon among `names`; a null symbol when the theme has none, so that callers leave it out
    /// instead of showing an empty box.
    static Symbol find(const QStringList& names);
    bool isNull() const { return icon_.isNull(); }
    /// Draws the symbol into `rect`, sharp at the painter's device pixel ratio.
    void paint(QPainter& painter, const QRect& rect, const QColor& colour) const;

  private:
    QIcon icon_;
    bool monochrome_ = false;
};

}  // namespace quorvel::style

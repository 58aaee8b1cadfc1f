#pragma once

#include <QPalette>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "style/Symbol.h"
#include "style/TextStyle.h"

namespace quorvel::style {

/// A symbol `size` device-independent pixels square, drawn in the palette's `colour` role.
/// Hidden from accessibility tools, which read the text beside it. GUI thread.
class SymbolLabel : public QWidget {
  public:
    SymbolLabel(const Symbol& symbol, int size, QPalette::ColorRole colour,
                QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Symbol symbol_;
    int size_;
    QPalette::ColorRole colour_;
};

/// A row of an optional symbol and a label in `role`'s font: the symbol is left out when the
/// icon theme has none of `iconNames`. Owned by `parent`. GUI thread.
QWidget* symbolTitle(const QString& text, const QStringList& iconNames, Text role,
                     QWidget* parent = nullptr);

}  // namespace quorvel::style

/*
 * Draws a panel from the outside in, each step painting on a rectangle and handing the smaller one
 * to the next. The setters only record a value and ask for a repaint; paintEvent reads them all
 * afresh. A lowered bevel is the raised one with its light and dark colours swapped.
 */
#include "widgets/bevel_panel.h"

#include <QPainter>
#include <QPalette>

namespace {

constexpr int kBevelWidth = 1;

// One pixel-wide 3-D frame just inside `rect`; returns the rectangle inside it.
QRect DrawBevel(QPainter& painter, const QRect& rect, const QColor& topLeft,
                const QColor& bottomRight) {
  painter.setPen(topLeft);
  painter.drawLine(rect.topLeft(), rect.topRight());
  painter.drawLine(rect.topLeft(), rect.bottomLeft());
  painter.setPen(bottomRight);
  // The second colour is drawn last, so it takes the two corners both colours share, bottom left
  // and top right.
  painter.drawLine(rect.bottomLeft(), rect.bottomRight());
  painter.drawLine(rect.topRight(), rect.bottomRight());
  return rect.adjusted(kBevelWidth, kBevelWidth, -kBevelWidth, -kBevelWidth);
}

}  // namespace

BevelPanel::BevelPanel(QWidget* parent)
    : QWidget(parent), color_(palette().color(QPalette::Button)) {}

void BevelPanel::setColor(const QColor& color) {
  color_ = color;
  update();
}
void BevelPanel::setOuterLowered(bool lowered) {
  outerLowered_ = lowered;
  update();
}
void BevelPanel::setInnerLowered(bool lowered) {
  innerLowered_ = lowered;
  update();
}
void BevelPanel::setBorderWidth(int width) {
  // A negative width would make the inner bevel's rectangle grow outwards over the outer one, so
  // it counts as zero.
  borderWidth_ = width < 0 ? 0 : width;
  update();
}
void BevelPanel::setSingleBorder(bool single) {
  singleBorder_ = single;
  update();
}

void BevelPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPalette& pal = palette();
  const QColor light = pal.color(QPalette::Light);
  const QColor shadow = pal.color(QPalette::Dark);
  QRect r = rect();
  if (singleBorder_) {
    r = DrawBevel(painter, r, shadow, light);
    r = DrawBevel(painter, r, pal.color(QPalette::Shadow), pal.color(QPalette::Midlight));
  }
  painter.fillRect(r, color_);
  r = outerLowered_ ? DrawBevel(painter, r, shadow, light) : DrawBevel(painter, r, light, shadow);
  // A 100x40 panel with a single border and a width of 5 has its outer bevel at (2,2), 96x36, and
  // its inner bevel at (8,8), 84x24. A band too wide for the panel leaves an invalid rectangle,
  // and no inner bevel is drawn.
  r = r.adjusted(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_);
  if (r.isValid())
    innerLowered_ ? DrawBevel(painter, r, shadow, light) : DrawBevel(painter, r, light, shadow);
}

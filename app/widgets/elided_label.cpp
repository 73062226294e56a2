/*
 * Keeps the whole text apart from the shown one and cuts it anew whenever the text or the size
 * changes.
 */
#include "widgets/elided_label.h"

#include <QResizeEvent>

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {}

void ElidedLabel::SetFullText(const QString& text) {
  full_ = text;
  Elide();
  // The size hint is measured from the whole text, so the layout has to ask for it again.
  updateGeometry();
}

QSize ElidedLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  return {fontMetrics().horizontalAdvance(full_) + m.left() + m.right() + 2 * margin(),
          QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
  return {kNarrowest, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

void ElidedLabel::Elide() {
  setText(fontMetrics().elidedText(full_, mode_, contentsRect().width()));
  setToolTip(IsCut() ? full_ : QString());
}

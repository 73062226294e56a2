// An editable combo box that says when the keyboard focus has left it for another control of
// the same window: Qt has no such signal, and the window's "exit" handlers need one.
//
// Not every focus-out is a leaving: opening the box's own drop-down list moves the focus into
// the list (PopupFocusReason, then OtherFocusReason while the popup is up), and the window
// losing activation (to a message box, another program) takes the focus from every control
// (ActiveWindowFocusReason). Neither is the user moving on, so neither emits.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>

class FocusComboBox : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;

 signals:
  void focusLeft();

 protected:
  void focusOutEvent(QFocusEvent* event) override {
    QComboBox::focusOutEvent(event);
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason ||
        QApplication::activePopupWidget() != nullptr)
      return;
    emit focusLeft();
  }
};

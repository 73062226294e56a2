/*
 * Adds keys to existing widgets through event filters, with no subclassing. Each filter looks at
 * key presses alone and returns true only for a key it acted on, so the widget still handles the
 * others itself.
 */
#include "widgets/keyboard_rules.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

namespace keyboard_rules {
namespace {

class EnterPresses : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // The numeric pad's Enter carries KeypadModifier and must pass; with Shift, Ctrl or Alt the
    // key is left alone.
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    auto* button = static_cast<QAbstractButton*>(watched);
    if (!button->isEnabled()) return false;
    button->click();
    return true;
  }
};

class EndsOnCtrlHomeEnd : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() != Qt::ControlModifier) return false;
    if (key->key() != Qt::Key_Home && key->key() != Qt::Key_End) return false;
    // The cast relies on the filter being installed only by the function below, which takes a
    // QPlainTextEdit.
    auto* text = static_cast<QPlainTextEdit*>(watched);
    const bool toEnd = key->key() == Qt::Key_End;
    text->moveCursor(toEnd ? QTextCursor::End : QTextCursor::Start);
    QScrollBar* bar = text->verticalScrollBar();
    bar->setValue(toEnd ? bar->maximum() : bar->minimum());
    return true;
  }
};

}  // namespace

void PressOnEnter(QAbstractButton* button) {
  // The button is the filter's parent as well, so the filter lives exactly as long as what it
  // watches.
  button->installEventFilter(new EnterPresses(button));
}

void JumpToEndsOnCtrlHomeEnd(QPlainTextEdit* text) {
  text->installEventFilter(new EndsOnCtrlHomeEnd(text));
}

}  // namespace keyboard_rules

#include "widgets/button_action.h"

#include <QAbstractButton>
#include <QAction>
#include <QEvent>

namespace button_action {

namespace {

// Follows the button's enabled state, which changes by setEnabled and by its parent's.
class EnabledMirror : public QObject {
 public:
  EnabledMirror(QAbstractButton* button, QAction* action) : QObject(action), action_(action) {
    button->installEventFilter(this);
    action_->setEnabled(button->isEnabled());
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::EnabledChange)
      action_->setEnabled(static_cast<QAbstractButton*>(watched)->isEnabled());
    return false;
  }

 private:
  QAction* action_;
};

}  // namespace

QAction* For(QAbstractButton* button, QObject* parent) {
  auto* action = new QAction(button->text(), parent);
  new EnabledMirror(button, action);
  if (button->isCheckable()) {
    action->setCheckable(true);
    action->setChecked(button->isChecked());
    QObject::connect(button, &QAbstractButton::toggled, action, &QAction::setChecked);
  }
  QObject::connect(action, &QAction::triggered, button, [button, action] {
    if (button->isEnabled() && button->isVisible()) {
      button->setFocus(Qt::ShortcutFocusReason);
      button->click();
    }
    // A check the button did not take is shown as the button has it.
    if (action->isCheckable()) action->setChecked(button->isChecked());
  });
  return action;
}

}  // namespace button_action

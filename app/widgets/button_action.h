// A button's action, for a menu and a key: it has the button's text, is enabled while the
// button is, and when triggered does what a click does, the focus first leaving a box as a
// click takes it (so what the box holds has been taken). A check box's action is checkable
// and shows the box's state. One button, one action: the menu, the key and the button are
// the same choice.
//
// Thread rules: user-interface thread only.
#pragma once

class QAbstractButton;
class QAction;
class QObject;

namespace button_action {

// A new action, a child of `parent`, for `button`; a hidden or disabled button is not clicked.
QAction* For(QAbstractButton* button, QObject* parent);

}  // namespace button_action

// The window's keys beyond Qt's own: Enter presses the focused button as Space does (Qt's
// push buttons take Enter only in dialogs), and Ctrl+Home / Ctrl+End go to the start and the
// end of a read-only text area (which, without a text cursor of its own, ignores them).
//
// Thread rules: user-interface thread only.
#pragma once

class QAbstractButton;
class QPlainTextEdit;

namespace keyboard_rules {

// Enter and Return click `button` while it has the focus.
void PressOnEnter(QAbstractButton* button);

// Ctrl+Home shows the first line of `text`, Ctrl+End the last.
void JumpToEndsOnCtrlHomeEnd(QPlainTextEdit* text);

}  // namespace keyboard_rules

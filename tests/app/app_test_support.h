// Helpers for the window's tests: waiting on the event loop, showing and activating a window,
// and a fixture that owns a shown terminal window and records exception boxes instead of
// showing them.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "Unit1.h"

namespace apptest {

// Serves Qt events (and with them the platform's messages) until `done` holds; false when
// `ms` pass first. Blocks in the event loop between checks, never sleeps.
bool WaitUntil(const std::function<bool()>& done, int ms = 10000);

// Serves Qt events until a zero-time timer started now has fired. Timers fire in the order they
// fall due, so by then every zero-time timer started earlier (the text area's next flush among
// them) has had its turn: a test that shows something did NOT happen waits for this.
bool WaitForZeroTimersStartedSoFar(int ms = 10000);

// Shows the window and makes it the active one (offscreen and X11 differ in what show() does).
void ShowAndActivate(QWidget* window);

// The fonts the suites bring (tests/app/fonts), so that what is measured does not depend on
// the machine's fonts: one whose glyphs are all of one width and a proportional one, neither
// with the control pictures U+2401..U+241F, and one that has them all.
struct TestFonts {
  QString fixedFamily;
  QString proportionalFamily;
  QString controlPicturesFamily;
};
// Adds them to the application's fonts on the first call; a family is empty when its file did
// not load.
const TestFonts& LoadTestFonts();

// Where `control` is in the client area under the menu bar, as the stored layout places it:
// a control of the window's own is measured from the bar's bottom edge as the bar lies now,
// one inside a panel from its panel.
QRect ClientGeometry(const TForm1& form, const QWidget* control);
// The height the menu bar takes from the top of the window.
int MenuBarBottom(const TForm1& form);
// Gives `form`'s text area (through the panel around it) the suite's font `family` at the
// window's size, so what the text view shows does not depend on the machine's fonts.
void UseTextAreaFont(TForm1& form, const QString& family);

struct RecordedError {
  QString title;
  QString text;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  QStringList Lines() const;
  // Types `text` into an editable combo box, replacing what it holds.
  static void TypeInto(QComboBox* box, const QString& text);
  // Moves the keyboard focus from `from` to `to`, as a click or Tab would.
  void MoveFocus(QWidget* from, QWidget* to);
  // Gives `box` the focus, then presses Tab in it.
  void LeaveByTab(QWidget* box);
  // Presses Tab from `from` until the focus is back there (at most 40 times): the controls
  // passed, by object name, the send line's parts as one "SendLine1".
  QStringList TabCycle(QWidget* from);
  bool InOpenState() const;
  bool InClosedState() const;

  std::unique_ptr<TForm1> form;
  std::vector<RecordedError> errors;
};

}  // namespace apptest

// The window's manual page gives the window's keys, each with the button or menu entry it
// presses, as the window has them: a key moved, or a control renamed, shows here until the
// page follows.
#include <QAction>
#include <QKeySequence>
#include <QPushButton>
#include <string>

#include "app_test_support.h"
#include "support/files.h"

namespace {

using apptest::WindowTest;

class WindowManualTest : public WindowTest {
 protected:
  // The text of the window's action bound to `key` ("" when none is).
  QString ActionFor(const QKeySequence& key) const {
    for (QAction* action : form->actions())
      if (action->shortcut() == key) return action->text();
    return {};
  }
};

TEST_F(WindowManualTest, TheManualPageGivesEachKeyAndWhatItPresses) {
  const std::string manual = test::ReadWholeFile(WINDOW_MANUAL);
  ASSERT_FALSE(manual.empty()) << WINDOW_MANUAL;
  const struct {
    QKeySequence key;
    QString control;
  } keys[] = {
      {TForm1::OpenKey(), form->btnStart->text()},
      {TForm1::CloseKey(), form->btnStop->text()},
      {TForm1::SendEnqKey(), form->btnSendCR->text()},
      {TForm1::ClearKey(), ActionFor(TForm1::ClearKey())},
      {TForm1::SaveKey(), ActionFor(TForm1::SaveKey())},
  };
  for (const auto& k : keys) {
    ASSERT_FALSE(k.control.isEmpty()) << k.key.toString().toStdString();
    // roff: ".B Ctrl+O" on a line, then the control's name in quotes.
    const std::string entry = ".B " + k.key.toString(QKeySequence::PortableText).toStdString() +
                              "\n\\(lq" + k.control.toStdString() + "\\(rq";
    EXPECT_NE(manual.find(entry), std::string::npos) << entry;
  }
}

}  // namespace

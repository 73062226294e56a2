// The keyboard: Enter and Space press the focused button, the main actions have shortcuts
// (named in the buttons' hints and the text area's menu), the focus goes to "Enviar ENQ"
// after opening, Tab never passes "Fim" between the controls for sending, and Ctrl+Home /
// Ctrl+End go to the text area's ends.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "app_test_support.h"
#include "received/received_view.h"
#include "send/send_line.h"
#include "support/pty_pair.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;

class WindowKeyboardTest : public WindowTest {
 protected:
  // The key goes to whichever widget has the focus at that moment, as a real keystroke would, or
  // to the window itself when none has it. A test therefore steers Press by moving the focus
  // first.
  void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
  }
  // Leaves the focus in the port box, so the component does not have the path yet. It gets there
  // when the focus moves on or when the opening shortcut is pressed.
  void TypePort(const std::string& path) {
    form->ComboBox1->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitUntil([&] { return form->ComboBox1->hasFocus(); }));
    TypeInto(form->ComboBox1, QString::fromStdString(path));
  }
  test::PtyPair pty;
};

// Each key goes through a full round on the same pseudo-terminal: open, send ENQ, send from the
// send line, close. Closing at the end matters, because the next key has to find the start button
// enabled again.
TEST_F(WindowKeyboardTest, EnterAndSpacePressTheFocusedButton) {
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    SCOPED_TRACE(key);
    TypePort(pty.SlavePath());
    form->btnStart->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitUntil([&] { return form->btnStart->hasFocus(); }));
    Press(key);
    ASSERT_TRUE(form->SerialLine1->IsOpen());
    // The second Press relies on this focus change. Had the focus gone to the close button, the
    // same key would shut the port instead of sending the 0x05 expected next.
    ASSERT_EQ(QApplication::focusWidget(), form->btnSendCR) << "not to Fecha Porta";
    Press(key);
    EXPECT_EQ(pty.Receive(1), std::vector<std::uint8_t>{0x05});
    // The send line's button too.
    form->SendLineWidget()->edit()->setText("\\x05");
    form->SendLineWidget()->sendButton()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitUntil([&] { return form->SendLineWidget()->sendButton()->hasFocus(); }));
    Press(key);
    EXPECT_EQ(pty.Receive(1), std::vector<std::uint8_t>{0x05});
    form->btnStop->setFocus(Qt::TabFocusReason);
    Press(key);
    EXPECT_FALSE(form->SerialLine1->IsOpen());
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(WindowKeyboardTest, ShortcutsRunTheMainActions) {
  TypePort(pty.SlavePath());  // still in the box: the shortcut takes the text, as a click does
  Press(Qt::Key_O, Qt::ControlModifier);
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  EXPECT_EQ(form->SerialLine1->CommPort(), pty.SlavePath());
  Press(Qt::Key_E, Qt::ControlModifier);
  EXPECT_EQ(pty.Receive(1), std::vector<std::uint8_t>{0x05});

  pty.Send("resposta");
  ASSERT_TRUE(WaitUntil([&] { return Lines().contains("resposta"); }));
  int chosen = 0;
  form->Received()->SetFileChooser([&](QWidget*, const QString&, const QString&) {
    ++chosen;
    return QString();  // cancelled
  });
  Press(Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(chosen, 1);
  Press(Qt::Key_L, Qt::ControlModifier);
  EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());

  Press(Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(form->SerialLine1->IsOpen());
  EXPECT_TRUE(InClosedState());
  EXPECT_TRUE(errors.empty());
}

TEST_F(WindowKeyboardTest, TheMenuNamesTheTextAreasKeys) {
  QStringList withKeys;
  for (QAction* action : form->Received()->Menu()->actions())
    if (!action->shortcut().isEmpty())
      withKeys << action->text() + u' ' + action->shortcut().toString();
  EXPECT_EQ(withKeys, (QStringList{QString::fromUtf8("Localizar… Ctrl+F"),
                                   QString::fromUtf8("Salvar… Ctrl+S"), "Limpar Ctrl+L"}));
}

TEST_F(WindowKeyboardTest, TabInTheOpenStateKeepsTheSendingControlsTogether) {
  TypePort(pty.SlavePath());
  form->btnStart->click();
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  ASSERT_EQ(QApplication::focusWidget(), form->btnSendCR);
  // From one way of sending to the other, "Fim" not between them; the line's boxes stay
  // enabled while open.
  EXPECT_EQ(TabCycle(form->btnSendCR),
            QStringList({"SendLine1", "chkReconnect", "Memo1", "Button1", "cbDataBits", "cbParity",
                         "cbStopBits", "cbFlow", "chkDtr", "chkRts", "btnBreak", "btnStop",
                         "btnSendCR"}));
}

// Five hundred lines are far more than the text area can show at once, so there is a range to
// scroll through.
TEST_F(WindowKeyboardTest, CtrlHomeAndCtrlEndGoToTheTextAreasEnds) {
  for (int i = 0; i < 500; ++i) {
    const std::string line = "linha " + std::to_string(i);
    form->SerialLine1ReceiveData(const_cast<char*>(line.data()),
                                 static_cast<std::uint16_t>(line.size()));
  }
  form->FlushReceived();
  QScrollBar* down = form->Memo1->verticalScrollBar();
  // Without a scroll range the minimum and maximum would be equal, and both checks below would
  // hold whatever the keys did.
  ASSERT_TRUE(WaitUntil([&] { return down->maximum() > 0; }));
  form->Memo1->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(WaitUntil([&] { return form->Memo1->hasFocus(); }));
  Press(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(down->value(), down->minimum());
  // Pressed from the top, where Ctrl+Home has just left the view, so reaching the maximum takes a
  // real move.
  Press(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(down->value(), down->maximum());
}

}  // namespace

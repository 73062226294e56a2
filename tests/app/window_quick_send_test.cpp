// The quick-send buttons in the window: "Envio rápido…" edits them, their row takes its place
// between the send line and the status bar only when there are some, they send through the
// port as the send line does (its refusals included) while the port can send, their keys are
// the window's own, and they come in the tab order after the send line.
#include <platform/sim_device.h>

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <map>

#include "app_test_support.h"
#include "port/line_status_bar.h"
#include "send/quick_send_dialog.h"
#include "send/quick_send_entries.h"
#include "send/quick_send_row.h"
#include "send/send_line.h"
#include "support/pty_pair.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;
using quick_send::Entry;
using send_line::Check;
using send_line::LineEnd;
using send_line::Mode;

const Entry kRead{"Ler", {Mode::kHex, "01 03 00 00 00 0A", LineEnd::kNone, Check::kModbus}};
const Entry kAt{"AT", {Mode::kText, "AT", LineEnd::kCrLf, Check::kNone}};
const std::string kReadBytes("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8);

class WindowQuickSendTest : public WindowTest {
 protected:
  // A new run of the window with these entries remembered.
  void Restart(const QList<Entry>& entries) {
    form.reset();
    quick_send::Store(entries);
    form = std::make_unique<TForm1>();
    apptest::ShowAndActivate(form.get());
  }
  void OpenPort(const std::string& name) {
    form->ComboBox1->setEditText(QString::fromStdString(name));
    LeaveByTab(form->ComboBox1);
    form->btnStart->click();
    ASSERT_TRUE(form->SerialLine1->IsOpen());
  }
  QuickSendRow* Row() const { return form->QuickSend(); }
  QuickSendDialog* OpenDialog() {
    form->SendLineWidget()->quickSendButton()->click();
    QuickSendDialog* dialog = nullptr;
    EXPECT_TRUE(WaitUntil([&] {
      dialog = form->findChild<QuickSendDialog*>();
      return dialog && dialog->isVisible();
    }));
    return dialog;
  }
  // The row's place against its neighbours, as the window lays them out.
  void ExpectBetweenTheSendLineAndTheStatusBar() {
    const QRect panel = form->Panel3->geometry();
    const QRect send = form->SendLineWidget()->geometry();
    const QRect row = Row()->geometry();
    const QRect status = form->Status()->geometry();
    EXPECT_LT(panel.bottom(), send.top());
    EXPECT_LT(send.bottom(), row.top());
    EXPECT_LT(row.bottom(), status.top());
    EXPECT_EQ(row.left(), panel.left());
    EXPECT_EQ(row.width(), panel.width()) << "as wide as the text area";
    EXPECT_GE(row.height(), Row()->buttons().first()->sizeHint().height());
  }
};

TEST_F(WindowQuickSendTest, EnvioRapidoEditsTheButtonsWhoseRowShowsOnlyWhenThereAreSome) {
  ASSERT_TRUE(Row()->isHidden());
  const int panelAlone = form->Panel3->height();

  QuickSendDialog* dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isModal());
  dialog->addButton()->click();
  QTest::keyClicks(dialog->nameEdit(), "Ler");
  dialog->modeBox()->setCurrentText("Hex");
  QTest::keyClicks(dialog->textEdit(), "01 03 00 00 00 0A");
  dialog->checkBox()->setCurrentText("Modbus CRC");
  dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();
  ASSERT_TRUE(WaitUntil([&] { return !Row()->isHidden(); }));
  ASSERT_EQ(Row()->buttons().size(), 1);
  EXPECT_EQ(Row()->buttons()[0]->text(), "Ler");
  EXPECT_FALSE(Row()->buttons()[0]->isEnabled()) << "the port is closed";
  ExpectBetweenTheSendLineAndTheStatusBar();
  EXPECT_LT(form->Panel3->height(), panelAlone) << "the text area makes room";

  // Remembered; a window that opens with buttons opens tall enough to keep its text area.
  Restart(quick_send::Load());
  ASSERT_EQ(Row()->entries(), QList<Entry>{kRead});
  ASSERT_EQ(form->size(), form->DefaultSize());
  EXPECT_EQ(form->Panel3->height(), 201);
  ExpectBetweenTheSendLineAndTheStatusBar();
  form->resize(form->minimumSize());
  ExpectBetweenTheSendLineAndTheStatusBar();
  EXPECT_GE(form->Memo1->height(), 5 * form->Memo1->fontMetrics().lineSpacing())
      << "the text area keeps room at the smallest size";
  form->resize(form->DefaultSize());

  // Cancelled, nothing changes; emptied, the row goes and the text area takes its room back.
  dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->removeButton()->click();
  dialog->buttonBox()->button(QDialogButtonBox::Cancel)->click();
  ASSERT_TRUE(WaitUntil([&] { return !form->findChild<QuickSendDialog*>(); }));
  EXPECT_EQ(Row()->buttons().size(), 1);
  const int panelWithRow = form->Panel3->height();
  dialog = OpenDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->removeButton()->click();
  dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();
  ASSERT_TRUE(WaitUntil([&] { return Row()->isHidden(); }));
  EXPECT_GT(form->Panel3->height(), panelWithRow);
  EXPECT_TRUE(quick_send::Load().isEmpty());
  EXPECT_TRUE(errors.empty());
}

TEST_F(WindowQuickSendTest, AButtonOrItsKeySendsThroughThePortWhileItCanSend) {
  Restart({kRead, kAt, {"Seta", {Mode::kText, QString::fromUtf16(u"\u2192")}}});
  test::PtyPair pty;
  OpenPort(pty.SlavePath());
  for (QPushButton* button : Row()->buttons()) EXPECT_TRUE(button->isEnabled());

  QTest::mouseClick(Row()->buttons()[0], Qt::LeftButton);
  std::vector<std::uint8_t> got = pty.Receive(kReadBytes.size());
  EXPECT_EQ(std::string(got.begin(), got.end()), kReadBytes);
  // From the send line's edit, where the user is typing: the line stays as it is.
  SendLine* line = form->SendLineWidget();
  line->edit()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(WaitUntil([&] { return line->edit()->hasFocus(); }));
  QTest::keyClicks(line->edit(), "typed");
  QTest::keyClick(line->edit(), Qt::Key_F4);
  got = pty.Receive(4);
  EXPECT_EQ(std::string(got.begin(), got.end()), "AT\r\n");
  EXPECT_EQ(line->edit()->text(), "typed");
  EXPECT_TRUE(line->edit()->hasFocus());
  form->Status()->FlushCounts();
  EXPECT_EQ(form->Status()->CountsText(), "Recebidos 0 B, enviados 12 B");

  // One that cannot go in the window's encoding says why, where the send line does.
  QTest::keyClick(line->edit(), Qt::Key_F5);
  EXPECT_EQ(line->errorLabel()->text(),
            QString::fromUtf16(u"«Seta»: O caractere «\u2192» não existe em Windows-1252 "
                               u"(escolha UTF-8 no menu do texto ou use \\xHH)."));

  // The buttons come after the send line's parts in the tab order.
  EXPECT_EQ(TabCycle(form->btnSendCR),
            QStringList({"SendLine1", "QuickSend1", "QuickSend2", "QuickSend3", "chkReconnect",
                         "Memo1", "Button1", "cbDataBits", "cbParity", "cbStopBits", "cbFlow",
                         "chkDtr", "chkRts", "btnBreak", "btnStop", "btnSendCR"}));

  form->btnStop->click();
  ASSERT_TRUE(InClosedState());
  for (QPushButton* button : Row()->buttons()) EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(errors.empty());
}

TEST_F(WindowQuickSendTest, AFullWriteQueueIsSaidOnceAsForAnySend) {
  const std::string name = "sim:window-quick-send";
  std::shared_ptr<platform::sim::SimDevice> device = platform::sim::SimDevice::Register(name);
  Restart({kAt});
  OpenPort(name);
  device->HoldWrites(true);
  QPushButton* at = Row()->buttons()[0];
  for (std::size_t i = 0; i <= TSerialLine::kMaxQueuedWriteBlocks + 10; ++i) at->click();
  ASSERT_TRUE(form->SerialLine1->SendBacklogFull());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].text.startsWith(
      QString::fromUtf8("Envio recusado: a fila de envio está cheia.\nsim:window-quick-send: ")));
  EXPECT_EQ(form->Status()->NoteText(), "Fila de envio cheia: envio recusado");
  form.reset();  // closes the port before the device goes
  device.reset();
}

// Every key the window answers to does one thing; F1 is help's wherever the window has help.
TEST_F(WindowQuickSendTest, TheKeysAreTheWindowsOwnAndTheirHintsNameThem) {
  QList<Entry> twelve;
  for (int i = 0; i < 12; ++i) twelve.append({QString::number(i), {Mode::kText, "x"}});
  Restart(twelve);
  std::map<QString, QStringList> users;  // a key's text: what answers to it
  for (QShortcut* shortcut : form->findChildren<QShortcut*>())
    users[shortcut->key().toString()] << shortcut->parent()->objectName();
  for (QAction* action : form->findChildren<QAction*>())
    for (const QKeySequence& key : action->shortcuts()) users[key.toString()] << action->text();
  for (const auto& [key, what] : users)
    EXPECT_EQ(what.size(), 1) << key.toStdString() << ": " << what.join(", ").toStdString();
  if (users.count("F1")) {
    ASSERT_EQ(users["F1"].size(), 1);
    EXPECT_TRUE(users["F1"][0].remove(u'&').startsWith("Ajuda"));
  }

  ASSERT_EQ(Row()->buttons().size(), 12);
  for (int i = 0; i < 12; ++i) {
    const QString key = QuickSendRow::KeyFor(i).toString();
    EXPECT_EQ(users[key], QStringList{Row()->buttons()[i]->objectName()}) << i;
    EXPECT_TRUE(Row()->buttons()[i]->toolTip().contains(u'(' + key + u')')) << i;
  }

  // The twelfth's key sends it.
  test::PtyPair pty;
  OpenPort(pty.SlavePath());
  Row()->setEntries(twelve.mid(0, 11) + QList<Entry>{{"fim", {Mode::kText, "END"}}});
  QTest::keyClick(form.get(), Qt::Key_F4, Qt::ShiftModifier);
  const std::vector<std::uint8_t> got = pty.Receive(3);
  EXPECT_EQ(std::string(got.begin(), got.end()), "END");
}

}  // namespace

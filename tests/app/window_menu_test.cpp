// The menu bar: every choice of the window, as the very actions of the text area's context
// menu and of the buttons, enabled and checked alike; "Sobre" names the version. And what
// follows the window's width beside it: a status note cut to fit has its whole text in its
// tooltip.
#include <support/pty_pair.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>

#include "app_test_support.h"
#include "port/line_status_bar.h"
#include "port/window_settings.h"
#include "received/received_view.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;

// A menu's entries by text, "-" for a separator, a submenu's "Name >".
QStringList Entries(const QMenu* menu) {
  QStringList entries;
  for (const QAction* action : menu->actions()) {
    if (action->isSeparator())
      entries << "-";
    else
      entries << action->text().remove(u'&') + (action->menu() ? " >" : "");
  }
  return entries;
}

QMenu* MenuNamed(const TForm1& form, const QString& title) {
  for (QAction* action : form.MenuBar()->actions())
    if (action->text().remove(u'&') == title) return action->menu();
  return nullptr;
}

QAction* ActionNamed(const QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions())
    if (action->text() == text) return action;
  return nullptr;
}

TEST_F(WindowTest, TheMenuBarHoldsEveryChoice) {
  QStringList titles;
  for (const QAction* action : form->MenuBar()->actions()) titles << action->text().remove(u'&');
  EXPECT_EQ(titles, QStringList({"Arquivo", "Exibir", "Quadro", "Linha", "Ajuda"}));
  const struct {
    const char* title;
    QStringList entries;
  } menus[] = {
      {"Arquivo",
       {QString::fromUtf8("Salvar…"), QString::fromUtf8("Salvar bytes brutos…"), "-", "Fim"}},
      {"Exibir",
       {"Texto", "Texto com controles", "Hexadecimal", "-", QString::fromUtf8("Codificação >"),
        "Carimbo de hora", "Tamanho do texto >", "-", QString::fromUtf8("Localizar…"), "Limpar"}},
      {"Quadro",
       {QString::fromUtf8("Silêncio"), "Linha", QString::fromUtf8("STX…ETX"), "Modbus RTU",
        "NMEA 0183", "-", "Fim de linha >"}},
      {"Linha",
       {"Abre Porta", "Fecha Porta", "-", "Enviar ENQ", "-", "DTR", "RTS", "Break", "-",
        "Reconectar automaticamente"}},
      {"Ajuda", {"Sobre"}},
  };
  for (const auto& m : menus) {
    SCOPED_TRACE(m.title);
    const QMenu* menu = MenuNamed(*form, m.title);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Entries(menu), m.entries);
  }

  // The context menu stays, and every choice in it but the selection's (Ctrl+C, Ctrl+A) is the
  // same action in the menu bar: one check mark, one key.
  QList<QAction*> inBar;
  for (QAction* top : form->MenuBar()->actions()) {
    inBar << top->menu()->actions();
    for (QAction* action : top->menu()->actions())
      if (action->menu()) inBar << action->menu()->actions();
  }
  QList<QAction*> inContext;
  for (QAction* action : form->Received()->Menu()->actions()) {
    if (action->menu() && action->text() == "Quadro")
      inContext << action->menu()->actions();  // the framings are the bar's own menu
    else
      inContext << action;
  }
  for (QAction* action : inContext) {
    if (action->isSeparator() || action->text() == "Copiar" || action->text() == "Selecionar tudo")
      continue;
    EXPECT_TRUE(inBar.contains(action)) << action->text().toStdString();
  }
  EXPECT_EQ(Entries(form->Received()->Menu()).first(), "Copiar");

  // A choice from the bar is the context menu's choice.
  QAction* hex = ActionNamed(MenuNamed(*form, "Exibir"), "Hexadecimal");
  hex->trigger();
  EXPECT_EQ(form->Received()->View(), views::View::kHex);
  EXPECT_TRUE(hex->isChecked());
}

TEST_F(WindowTest, TheLineMenuIsTheButtons) {
  test::PtyPair pty;
  const QMenu* line = MenuNamed(*form, "Linha");
  ASSERT_NE(line, nullptr);
  QAction* open = ActionNamed(line, "Abre Porta");
  QAction* close = ActionNamed(line, "Fecha Porta");
  QAction* enq = ActionNamed(line, "Enviar ENQ");
  QAction* reconnect = ActionNamed(line, "Reconectar automaticamente");
  ASSERT_TRUE(open && close && enq && reconnect);
  // Their keys are the window's.
  EXPECT_EQ(open->shortcut(), TForm1::OpenKey());
  EXPECT_EQ(close->shortcut(), TForm1::CloseKey());
  EXPECT_EQ(enq->shortcut(), TForm1::SendEnqKey());

  EXPECT_TRUE(open->isEnabled());
  EXPECT_FALSE(close->isEnabled());
  EXPECT_FALSE(enq->isEnabled());
  enq->trigger();  // disabled: nothing happens
  EXPECT_EQ(pty.Receive(1, 0), std::vector<std::uint8_t>{});

  // As a click: the box that has the focus gives up what was typed in it first.
  form->ComboBox1->setFocus(Qt::MouseFocusReason);
  TypeInto(form->ComboBox1, QString::fromStdString(pty.SlavePath()));
  open->trigger();
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  EXPECT_EQ(form->SerialLine1->CommPort(), pty.SlavePath());
  EXPECT_FALSE(open->isEnabled());
  EXPECT_TRUE(close->isEnabled());
  EXPECT_TRUE(enq->isEnabled());
  enq->trigger();
  EXPECT_EQ(pty.Receive(1), std::vector<std::uint8_t>{0x05});
  close->trigger();
  EXPECT_FALSE(form->SerialLine1->IsOpen());
  EXPECT_TRUE(InClosedState());
  EXPECT_TRUE(open->isEnabled());

  // The check box and its action show one state, whichever is used.
  ASSERT_FALSE(form->chkReconnect->isChecked());
  EXPECT_TRUE(reconnect->isCheckable());
  reconnect->trigger();
  EXPECT_TRUE(form->chkReconnect->isChecked());
  EXPECT_TRUE(window_settings::LoadReconnect()) << "as a click on the box would, remembered";
  form->chkReconnect->click();
  EXPECT_FALSE(reconnect->isChecked());
  EXPECT_TRUE(errors.empty());
}

TEST_F(WindowTest, FimInTheMenuEndsTheWindow) {
  ActionNamed(MenuNamed(*form, "Arquivo"), "Fim")->trigger();
  EXPECT_FALSE(form->isVisible());
}

TEST_F(WindowTest, SobreNamesTheVersion) {
  EXPECT_TRUE(TForm1::AboutText().startsWith(QString::fromUtf8("Comunicação " PROJECT_VERSION)))
      << TForm1::AboutText().toStdString();
  ActionNamed(MenuNamed(*form, "Ajuda"), "Sobre")->trigger();
  QMessageBox* box = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (box = form->findChild<QMessageBox*>("AboutBox")); }));
  EXPECT_EQ(box->text(), TForm1::AboutText());
  box->accept();
  EXPECT_TRUE(WaitUntil([&] { return !form->findChild<QMessageBox*>("AboutBox"); }));
}

TEST_F(WindowTest, ACutStatusNoteHasItsWholeTextInItsTooltip) {
  const QString note = QString::fromUtf8(
      "Desconectada; /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-"
      "port0 é um pseudoterminal por número e não é reaberto");
  form->Status()->SetNote(note);
  form->resize(form->minimumSize());
  ASSERT_TRUE(WaitUntil([&] { return form->Status()->ShownNoteText() != note; }));
  EXPECT_TRUE(form->Status()->ShownNoteText().endsWith(QString::fromUtf8("…")));
  EXPECT_EQ(form->Status()->NoteText(), note) << "the note itself is never cut";
  EXPECT_EQ(form->Status()->NoteToolTip(), note);

  // The status bar has the window's width: a wide window shows it whole, without a hint.
  form->resize(2000, form->height());
  ASSERT_TRUE(WaitUntil([&] { return form->Status()->ShownNoteText() == note; }));
  EXPECT_EQ(form->Status()->width(), form->width());
  EXPECT_TRUE(form->Status()->NoteToolTip().isEmpty());
}

}  // namespace

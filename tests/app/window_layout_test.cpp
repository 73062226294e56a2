// The window as it starts: the stored layout, the start state, the focus, and the bindings of
// the controls' events to the handlers. At the default size every control keeps its stored
// place in the client area under the menu bar; the text area's panel keeps its place and
// height and is wider (the hexadecimal view's rows fit it), the port box takes the width the
// window has beyond the stored one, and the buttons' hints name their shortcuts.
#include <QAbstractButton>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QtMessageHandler>
#include <optional>

#include "app_test_support.h"
#include "widgets/bevel_panel.h"

namespace {

using apptest::ClientGeometry;
using apptest::MenuBarBottom;
using apptest::WindowTest;

struct ControlCase {
  const char* name;
  QRect geometry;
  QString text;  // caption of a button or label, text of the line edit
  QString hint;
  bool hidden;
  bool disabled;
};

QString TextOf(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  return {};
}

TEST_F(WindowTest, ControlsAsStored) {
  ASSERT_EQ(form->size(), form->DefaultSize());
  const int panelWidth = form->width() - 32 - 29;  // the stored margins to the right edge
  const int beyondStored = form->width() - 518;    // what the port box takes
  ASSERT_GT(beyondStored, 0);
  const ControlCase controls[] = {
      {"Label1", {24, 120, 52, 13}, "Mensagem", "", true, false},
      {"Edit1", {82, 112, 225, 21}, "#5", "String to send to Com Port", true, false},
      {"btnSend", {320, 110, 75, 25}, "Enviar", "Envia  a Mensagem do Box", true, true},
      {"btnSendCR", {400, 110, 75, 25}, "Enviar ENQ", "Envia ENQ (Ctrl+E)", false, true},
      {"Panel1", {296, 16, 185 + beyondStored, 81}, "", "", false, false},
      {"Label2", {16, 16, 25, 13}, "Porta", "", false, false},
      {"Label3", {96 + beyondStored, 16, 53, 13}, "Velocidade", "", false, false},
      {"ComboBox1", {16, 32, 65 + beyondStored, 21}, "", "", false, false},
      {"ComboBox2", {96 + beyondStored, 32, 65, 21}, "", "", false, false},
      {"Panel2", {32, 16, 185, 81}, "", "", false, false},
      {"Label4", {36, 16, 113, 13}, "Portas de Comunicação", "", false, false},
      {"chkReconnect",
       {32, 114, 250, 17},
       "Reconectar automaticamente",
       "Reabre a mesma porta quando o dispositivo voltar",
       false,
       false},
      {"btnStart", {16, 40, 75, 25}, "Abre Porta", "Abre Porta Escolhida (Ctrl+O)", false, false},
      {"btnStop", {94, 40, 75, 25}, "Fecha Porta", "Fecha Porta (Ctrl+Shift+O)", false, true},
      {"Button1", {218, 16, 78, 81}, "Fim", "", false, false},
      // The "Linha" panel's rows come between the stored controls and the text area.
      {"Panel3", {32, 152 + form->LinePanelHeight(), panelWidth, 201}, "", "", false, false},
      // Inside Panel3's two-pixel single border, 7 pixels in from its client area.
      {"Memo1", {9, 9, panelWidth - 18, 183}, "", "", false, false},
  };
  for (const ControlCase& c : controls) {
    SCOPED_TRACE(c.name);
    auto* w = form->findChild<QWidget*>(c.name);
    ASSERT_NE(w, nullptr);
    if (qobject_cast<QLabel*>(w)) {
      // Labels size themselves to their text; the stored place is kept.
      EXPECT_EQ(ClientGeometry(*form, w).topLeft(), c.geometry.topLeft());
    } else {
      EXPECT_EQ(ClientGeometry(*form, w), c.geometry);
    }
    EXPECT_EQ(TextOf(w), c.text);
    EXPECT_EQ(w->toolTip(), c.hint);
    EXPECT_EQ(w->isHidden(), c.hidden);
    EXPECT_EQ(!w->isEnabled(), c.disabled);
  }
}

TEST_F(WindowTest, WindowPanelsAndBoxesAsStored) {
  EXPECT_EQ(form->windowTitle(), "COMUNICAÇÃO SERIAL");
  // No smaller than the menu bar over the client area of the stored 526 x 399 window, and
  // wider by default.
  EXPECT_EQ(form->minimumSize(), QSize(518, 372 + MenuBarBottom(*form) + form->LinePanelHeight()));
  EXPECT_EQ(form->size(), form->DefaultSize());
  EXPECT_GT(form->width(), 518);
  EXPECT_EQ(form->font().pointSize(), 8);
  EXPECT_FALSE(QFontInfo(form->font()).family().isEmpty());

  struct PanelCase {
    BevelPanel* panel;
    QColor color;
    bool outerLowered;
    bool singleBorder;
  };
  for (const PanelCase& p : {PanelCase{form->Panel1, QColor(165, 207, 169), false, false},
                             PanelCase{form->Panel2, QColor(232, 208, 255), false, false},
                             PanelCase{form->Panel3, QColor(0, 128, 0), true, true}}) {
    SCOPED_TRACE(p.panel->objectName().toStdString());
    EXPECT_EQ(p.panel->color(), p.color);
    EXPECT_EQ(p.panel->outerLowered(), p.outerLowered);
    EXPECT_TRUE(p.panel->innerLowered());
    EXPECT_EQ(p.panel->borderWidth(), 5);
    EXPECT_EQ(p.panel->singleBorder(), p.singleBorder);
  }

  auto items = [](QComboBox* box) {
    QStringList list;
    for (int i = 0; i < box->count(); ++i) list << box->itemText(i);
    return list;
  };
  EXPECT_EQ(items(form->ComboBox1), QStringList({"COM1", "COM2", "COM3", "COM4"}));
  // The stored nine first, the standard speeds after them.
  EXPECT_EQ(items(form->ComboBox2),
            QStringList({"300", "600", "1200", "2400", "4800", "9600", "18200", "33600", "56400",
                         "19200", "38400", "57600", "115200", "230400", "460800", "921600"}));
  EXPECT_TRUE(form->ComboBox1->isEditable());
  EXPECT_TRUE(form->ComboBox2->isEditable());
  EXPECT_TRUE(form->Memo1->isReadOnly());
  EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
}

TEST_F(WindowTest, StartsClosedWithCom2At300AndTheFocusOnThePortBox) {
  EXPECT_EQ(form->ComboBox1->currentText(), "COM2");
  EXPECT_EQ(form->ComboBox2->currentText(), "300");
  EXPECT_EQ(form->SerialLine1->CommPort(), "COM2");
  EXPECT_EQ(form->SerialLine1->BaudRate(), 300);  // not the stored 1200
  EXPECT_FALSE(form->SerialLine1->IsOpen());
  EXPECT_TRUE(InClosedState());
  EXPECT_EQ(QApplication::focusWidget(), form->ComboBox1);
}

TEST_F(WindowTest, TabOrderRunsThroughTheVisibleEnabledControls) {
  // Closed state: the hidden row, "Fecha Porta", "Break" and "Enviar ENQ" are skipped; the
  // line's boxes follow the speed; the send line can be edited; "Fim" comes last.
  EXPECT_EQ(TabCycle(form->ComboBox1),
            QStringList({"ComboBox2", "cbDataBits", "cbParity", "cbStopBits", "cbFlow", "chkDtr",
                         "chkRts", "btnStart", "SendLine1", "chkReconnect", "Memo1", "Button1",
                         "ComboBox1"}));
}

TEST(WindowBindings, EveryHandlerSlotFindsItsSignal) {
  static QStringList warnings;
  warnings.clear();
  QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.contains("connectSlotsByName")) warnings << text;
      });
  { TForm1 window; }
  qInstallMessageHandler(previous);
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST_F(WindowTest, RendersAtTheWindowsSize) {
  QImage image = form->grab().toImage();
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), form->size() * form->devicePixelRatio());
  // Sample the colour bands of the panels, inside their outer bevels, under the menu bar.
  const int top = MenuBarBottom(*form) * form->devicePixelRatio();
  EXPECT_EQ(image.pixelColor(296 + 3, top + 16 + 3), QColor(165, 207, 169));
  EXPECT_EQ(image.pixelColor(32 + 3, top + 16 + 3), QColor(232, 208, 255));
  EXPECT_EQ(image.pixelColor(32 + 5, top + 152 + form->LinePanelHeight() + 5), QColor(0, 128, 0));
  EXPECT_EQ(image.pixelColor(5, top + 5), form->palette().color(QPalette::ToolTipBase));
}

}  // namespace

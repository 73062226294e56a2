// The window's "Linha" panel through real devices: the simulated device's modem lines into
// the lamps and its control lines from the toggles and "Break"; a pty's lamps not available;
// 8E1 through ser2net at opening and while open; the choice remembered, old settings read; a
// refused field worded; nothing overlapping at the default size.
#include <gtest/gtest.h>
#include <platform/sim_device.h>

#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>

#include "app_test_support.h"
#include "port/line_panel.h"
#include "port/line_status_bar.h"
#include "port/window_settings.h"
#include "received/view_settings.h"
#include "support/pty_pair.h"
#include "support/ser2net_server.h"
#include "texts/setting_refusal_text.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;
using platform::sim::SimDevice;

// Drives the window as a user would and reads the result from the panel, the menu and the device
// behind the port. The helpers do not check that the port opened, so the tests assert it
// themselves before they rely on it.
class LinePanelTest : public WindowTest {
 protected:
  void OpenPort(const std::string& name) {
    // Setting the text stores nothing by itself. Leaving the box hands the name to the component,
    // and only then may the button open it.
    form->ComboBox1->setEditText(QString::fromStdString(name));
    LeaveByTab(form->ComboBox1);
    form->btnStart->click();
  }
  LinePanel& Panel() const { return *form->Line(); }
  // The four states in the panel's order. In the tests below CTS and RLSD light positions 0 and 2,
  // DSR and RING positions 1 and 3.
  QStringList Lamps() const {
    QStringList states;
    for (int i = 0; i < 4; ++i) states << Panel().lampState(i);
    return states;
  }
  QAction* MenuAction(const QString& text) const {
    // Compares the menu's title without its "&" mnemonic mark. text() returns a copy, so the menu
    // itself is not changed. The result is null when no action has the text.
    for (QAction* menu : form->MenuBar()->actions())
      if (menu->text().remove(u'&') == "Linha")
        for (QAction* action : menu->menu()->actions())
          if (action->text() == text) return action;
    return nullptr;
  }
  // Chooses item `index` of `box` as a user would (the box's activated signal).
  static void Choose(QComboBox* box, int index) {
    // setCurrentIndex does not emit activated, which Qt keeps for a user's choice, so the signal
    // is emitted by hand. The parity tests pass the enumerator as the index, so that box's items
    // must keep the enumerators' order.
    box->setCurrentIndex(index);
    emit box->activated(index);
  }
};

TEST_F(LinePanelTest, TheLampsFollowTheSimulatedDevicesModemLines) {
  auto device = SimDevice::Register("sim:lamps");
  // Raised before the opening: a closed port must still show "n/a", and opening must show the real
  // states at once, without a wait.
  device->SetModemLines(MS_CTS_ON | MS_RLSD_ON);
  EXPECT_EQ(Lamps(), QStringList({"n/a", "n/a", "n/a", "n/a"})) << "closed";
  OpenPort("sim:lamps");
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  EXPECT_EQ(Lamps(), QStringList({"on", "off", "on", "off"}));
  // A change while the port is open reaches the lamps through the event loop, hence the wait.
  // Closing puts them back to "n/a" at once.
  device->SetModemLines(MS_DSR_ON | MS_RING_ON);
  EXPECT_TRUE(WaitUntil([&] {
    return Lamps() == QStringList({"off", "on", "off", "on"});
  })) << Lamps().join(' ').toStdString();
  form->btnStop->click();
  EXPECT_EQ(Lamps(), QStringList({"n/a", "n/a", "n/a", "n/a"}));
}

TEST_F(LinePanelTest, TogglesAndBreakReachTheSimulatedDevice) {
  auto device = SimDevice::Register("sim:controls");
  // Lowered before the opening: the opening leaves DTR low.
  Panel().dtrToggle()->click();
  EXPECT_FALSE(Panel().breakButton()->isEnabled()) << "no break without a port";
  OpenPort("sim:controls");
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  // The values are DTR, RTS and break. RTS was not touched, so the opening raises it, while DTR
  // keeps the low state chosen beforehand.
  EXPECT_EQ(device->Controls(), (SimDevice::ControlLines{false, true, false}));
  EXPECT_FALSE(Panel().dtrToggle()->isChecked());
  // The menu's DTR is the toggle's action: triggered, it raises the line.
  MenuAction("DTR")->trigger();
  EXPECT_TRUE(device->Controls().dtr);
  EXPECT_TRUE(MenuAction("DTR")->isChecked());
  Panel().dtrToggle()->click();
  EXPECT_FALSE(device->Controls().dtr);

  // DTR was low after the last click, so this one raises it. RTS was still high, so its first
  // click lowers it.
  Panel().dtrToggle()->click();
  Panel().rtsToggle()->click();
  EXPECT_EQ(device->Controls(), (SimDevice::ControlLines{true, false, false}));
  EXPECT_TRUE(Panel().dtrToggle()->isChecked());
  EXPECT_FALSE(Panel().rtsToggle()->isChecked());

  Panel().breakButton()->click();
  EXPECT_TRUE(device->Controls().breakOn);
  EXPECT_FALSE(Panel().breakButton()->isEnabled()) << "while the break lasts";
  // The break ends by itself while the event loop runs. The line and the button are awaited
  // separately, so the test does not depend on which recovers first.
  EXPECT_TRUE(WaitUntil([&] { return !device->Controls().breakOn; }));
  EXPECT_TRUE(WaitUntil([&] { return Panel().breakButton()->isEnabled(); }));
  EXPECT_TRUE(errors.empty());
}

TEST_F(LinePanelTest, ARefusedControlLineIsSaidAndTheToggleShowsTheLine) {
  auto device = SimDevice::Register("sim:refuses");
  OpenPort("sim:refuses");
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  // Set after the opening, so that the failure falls on the toggle's own call. The click has
  // already flipped the toggle, which must return to checked because RTS never dropped.
  device->FailNext("EscapeCommFunction", ERROR_NOT_SUPPORTED);
  Panel().rtsToggle()->click();
  EXPECT_TRUE(device->Controls().rts);
  EXPECT_TRUE(Panel().rtsToggle()->isChecked()) << "the line is still raised";
  EXPECT_TRUE(MenuAction("RTS")->isChecked()) << "the menu shows it too";
  EXPECT_EQ(form->Status()->NoteText(),
            QString::fromUtf8("RTS recusado: o dispositivo não tem essa linha"));
}

TEST_F(LinePanelTest, APseudoTerminalHasNoLampsToShow) {
  test::PtyPair pty;
  OpenPort(pty.SlavePath());
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  // The same text as for a closed port, so the assertion above is what shows that the port is
  // open.
  EXPECT_EQ(Lamps(), QStringList({"n/a", "n/a", "n/a", "n/a"}));
  EXPECT_TRUE(errors.empty());
}

// A pseudo-terminal keeps no parity; ser2net answers for its line, so 8E1 is read back.
TEST_F(LinePanelTest, EightE1ChosenInTheWindowIsReadBackThroughADeviceServer) {
  // Declared before the server, so it is destroyed after it and the server never outlives the
  // terminal it serves.
  test::PtyPair served;
  test::Ser2netServer server(served.SlavePath());
  ASSERT_TRUE(server.Started()) << server.Output();
  form->ComboBox2->setEditText("19200");
  LeaveByTab(form->ComboBox2);

  for (const bool whileOpen : {false, true}) {
    SCOPED_TRACE(whileOpen ? "while open" : "at opening");
    if (whileOpen) {
      // The first pass left the box at even. Opening with none, and checking that it was read
      // back, makes the later change to even a real change on an open line. The 8 data bits and 1
      // stop bit carry over from the first pass.
      Choose(Panel().parityBox(), pNone);
      OpenPort(server.Url());
      ASSERT_TRUE(form->SerialLine1->IsOpen()) << errors.size();
      ASSERT_EQ(form->SerialLine1->ActualLine().Parity, pNone);
      Choose(Panel().parityBox(), pEven);
    } else {
      Choose(Panel().dataBitsBox(), 3);  // 8
      Choose(Panel().parityBox(), pEven);
      Choose(Panel().stopBitsBox(), sb1_0);
      OpenPort(server.Url());
      ASSERT_TRUE(form->SerialLine1->IsOpen());
    }
    // These are the settings read back from the line, not the ones asked for.
    const TLineSettings& actual = form->SerialLine1->ActualLine();
    EXPECT_EQ(actual.ByteSize, 8u);
    EXPECT_EQ(actual.Parity, pEven);
    EXPECT_EQ(actual.StopBits, sb1_0);
    EXPECT_TRUE(form->Status()->LineText().startsWith("19200 8E1"))
        << form->Status()->LineText().toStdString();
    EXPECT_TRUE(errors.empty()) << errors.front().text.toStdString();
    // Closes the port so that the second pass can open the same server again.
    form->btnStop->click();
  }
}

// Unknown until the server first tells the modem lines, then known: never shown as off before.
TEST_F(LinePanelTest, ADeviceServersLampsAreUnknownUntilItsFirstReport) {
  test::PtyPair served;
  test::Ser2netServer server(served.SlavePath());
  ASSERT_TRUE(server.Started()) << server.Output();
  OpenPort(server.Url());
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  const QString first = Panel().lampState(0);
  // The report may already have arrived by now, so three states are accepted. "n/a" is not among
  // them, as that would mean a line without lamps.
  EXPECT_TRUE(first == "unknown" || first == "off" || first == "on") << first.toStdString();
  EXPECT_TRUE(WaitUntil([&] { return Panel().lampState(0) != "unknown"; }))
      << "the server's report reaches the lamps";
  EXPECT_NE(Panel().lampState(0), "n/a");
}

TEST_F(LinePanelTest, ARefusedParityIsSaidAndTheBoxShowsWhatTheLineHas) {
  auto device = SimDevice::Register("sim:parity");
  OpenPort("sim:parity");
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  // Fails the setting made by the parity choice, not the one made by the opening, which is already
  // done.
  device->FailNext("SetCommState", ERROR_INVALID_PARAMETER);
  Choose(Panel().parityBox(), pMark);
  ASSERT_EQ(errors.size(), 1u);
  // Only the start is compared; what follows the opening bracket is left out of the check.
  EXPECT_TRUE(
      errors[0].text.startsWith(QString::fromUtf8("Paridade recusada.\nsim:parity: marca "
                                                  "não foi aceita (")))
      << errors[0].text.toStdString();
  EXPECT_EQ(form->Status()->NoteText(), QString::fromUtf8("Paridade marca recusada"));
  // The choice falls back to none, the parity in force before the refusal.
  EXPECT_EQ(Panel().choice().parity, pNone);
}

// Checks the wording alone, without a window or a port. The line in use is 9600 8N1, and each case
// asks for one different field.
TEST(SettingRefusalText, NamesTheFirstFieldRefused) {
  TLineSettings actual;
  actual.Known = true;
  actual.BaudRate = 9600;
  actual.ByteSize = 8;
  struct Case {
    void (*ask)(TLineSettings&);
    const char* box;
    const char* note;
  } cases[] = {
      {[](TLineSettings& a) { a.ByteSize = 7; }, "Bits de dados recusados.\nCOM2: 7 não foi aceito",
       "Bits de dados 7 recusado"},
      {[](TLineSettings& a) { a.StopBits = sb1_5; },
       "Bits de parada recusados.\nCOM2: 1,5 não foi aceito", "Bits de parada 1,5 recusado"},
      {[](TLineSettings& a) { a.Flow = fcRtsCts; },
       "Controle de fluxo recusado.\nCOM2: RTS/CTS não foi aceito",
       "Controle de fluxo RTS/CTS recusado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // Starts again from the actual line, so that a field changed by an earlier case cannot be the
    // one named.
    TLineSettings asked = actual;
    c.ask(asked);
    EXPECT_EQ(setting_refusal_text::FieldBox("COM2", asked, 0, actual),
              QString::fromUtf8(c.box) + QStringLiteral("; a porta usa 9600 8N1."));
    EXPECT_EQ(setting_refusal_text::FieldNote(asked, actual), QString::fromUtf8(c.note));
  }
  // A field the device does not have is no refusal.
  TLineSettings asked = actual;
  asked.Parity = pEven;
  // Parity still differs, even against none, but its bit is cleared from the fields that apply, so
  // the text must be empty.
  actual.Applies = lfAllFields & ~lfParity;
  EXPECT_TRUE(setting_refusal_text::FieldBox("COM2", asked, 0, actual).isEmpty());
}

TEST_F(LinePanelTest, TheChoiceIsRememberedWithTheSpeedAndOldSettingsRead) {
  test::PtyPair pty;
  Choose(Panel().dataBitsBox(), 2);  // 7
  Choose(Panel().parityBox(), pOdd);
  Choose(Panel().stopBitsBox(), sb2_0);
  Choose(Panel().flowBox(), 2);  // XON/XOFF
  OpenPort(pty.SlavePath());
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  // Destroys the window, so the choices must have been stored by now for the next one to find
  // them.
  form.reset();
  {
    TForm1 next;
    const LineChoice c = next.Line()->choice();
    EXPECT_EQ(c.dataBits, 7u);
    EXPECT_EQ(c.parity, pOdd);
    EXPECT_EQ(c.stopBits, sb2_0);
    EXPECT_EQ(c.flow, fcXonXoff);
    // The choice must reach the component too, before a port is opened.
    EXPECT_EQ(next.SerialLine1->Parity(), pOdd);
    EXPECT_EQ(next.SerialLine1->FlowControl(), fcXonXoff);
  }

  // Stored before the line's choice was kept (or corrupt): the port and speed, and 8N1 without
  // flow.
  {
    // The inner block ends before the last window is built, and QSettings writes out pending
    // changes when it is destroyed.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, view_settings::kOrganization,
                       view_settings::kApplication);
    for (const char* key : {"line/dataBits", "line/parity", "line/stopBits"}) settings.remove(key);
    // Matches no flow control, so it must read as none, just as the removed keys must read as 8,
    // none and 1.
    settings.setValue("line/flow", "9");
  }
  TForm1 old;
  EXPECT_EQ(old.ComboBox1->currentText().toStdString(), pty.SlavePath());
  const LineChoice c = old.Line()->choice();
  EXPECT_EQ(c.dataBits, 8u);
  EXPECT_EQ(c.parity, pNone);
  EXPECT_EQ(c.stopBits, sb1_0);
  EXPECT_EQ(c.flow, fcNone);
  EXPECT_EQ(old.SerialLine1->FlowControl(), fcNone);
  EXPECT_EQ(old.Line()->flowBox()->currentText(), "nenhum");
}

TEST_F(LinePanelTest, NoTwoControlsOverlapAtTheDefaultSize) {
  ASSERT_EQ(form->size(), form->DefaultSize());
  QList<QWidget*> controls;
  for (QWidget* w : form->findChildren<QWidget*>()) {
    // Skips the hidden controls, and those in windows of their own, whose positions say nothing
    // about this window's layout.
    if (!w->isVisible() || w->window() != form.get()) continue;
    // Panels are left out because they are meant to lie under the controls they hold.
    if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
        qobject_cast<QLabel*>(w) || w == form->Memo1)
      controls << w;
  }
  // Keeps the test from passing on an empty or nearly empty list if the filter stops matching.
  ASSERT_GT(controls.size(), 20);
  for (int i = 0; i < controls.size(); ++i)
    for (int j = i + 1; j < controls.size(); ++j) {
      QWidget* a = controls[i];
      QWidget* b = controls[j];
      // A control inside another one lies over it by design.
      if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
      // A widget's own position is relative to its parent, so both are mapped to the window before
      // they are compared.
      const QRect ra(a->mapTo(form.get(), QPoint(0, 0)), a->size());
      const QRect rb(b->mapTo(form.get(), QPoint(0, 0)), b->size());
      // Touching edges are no overlap: a control 75 pixels wide at x 16 covers 16 to 90, so a
      // neighbour may start at 91.
      EXPECT_FALSE(ra.intersects(rb))
          << a->objectName().toStdString() << " and " << b->objectName().toStdString();
    }
}

}  // namespace

// The window's state is the port's: the status bar's facts after an opening, a hang-up that
// closes the port and says so, a reconnection when the device comes back (a link recreated to
// a new pseudo-terminal, seen through inotify; a simulated device, tried with back-off), the
// choices remembered for the next start.
#include <platform/sim_device.h>
#include <unistd.h>

#include <QTest>
#include <filesystem>

#include "app_test_support.h"
#include "port/line_status_bar.h"
#include "support/files.h"
#include "support/pty_pair.h"
#include "texts/line_settings_text.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;

class WindowStateTest : public WindowTest {
 protected:
  void OpenPort(const std::string& name) {
    form->ComboBox1->setEditText(QString::fromStdString(name));
    LeaveByTab(form->ComboBox1);
    form->btnStart->click();
  }
  bool InReconnectingState() const {
    return !form->ComboBox1->isEnabled() && !form->ComboBox2->isEnabled() &&
           !form->btnStart->isEnabled() && form->btnStop->isEnabled() &&
           !form->btnSendCR->isEnabled() && !form->btnSend->isEnabled();
  }
  QString State() const { return form->Status()->StateText(); }
  // Opens a link that follows the device (as socat's link= or udev's by-id links do), with
  // reconnecting on.
  void OpenThroughLink() {
    form->chkReconnect->setChecked(true);
    ASSERT_EQ(symlink(first->SlavePath().c_str(), link.c_str()), 0);
    OpenPort(link);
  }

  test::TempDir dir;
  const std::string link = dir.File("instrumento");
  std::unique_ptr<test::PtyPair> first = std::make_unique<test::PtyPair>();
};

TEST_F(WindowStateTest, TheStatusBarShowsThePortItsRealSettingsAndTheCounts) {
  test::PtyPair pty;
  EXPECT_EQ(State(), "Fechada");
  form->ComboBox2->setEditText("9600");
  LeaveByTab(form->ComboBox2);
  OpenPort(pty.SlavePath());
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  EXPECT_EQ(State(), "Aberta");
  EXPECT_EQ(form->Status()->PortText().toStdString(), pty.SlavePath());
  // What the pty holds; it has no data bits or parity of its own.
  EXPECT_EQ(form->Status()->LineText(),
            QString::fromUtf8("9600 8N1 (bits de dados e paridade não se aplicam)"));

  form->btnSendCR->click();
  EXPECT_EQ(pty.Receive(1), std::vector<std::uint8_t>{0x05});
  pty.Send("abc");
  ASSERT_TRUE(WaitUntil([&] { return Lines().contains("abc"); }));
  form->Status()->FlushCounts();
  EXPECT_EQ(form->Status()->CountsText(), "Recebidos 3 B, enviados 1 B");

  form->btnStop->click();
  EXPECT_EQ(State(), "Fechada");
  EXPECT_TRUE(form->Status()->LineText().isEmpty());
}

// The line field names the settings the device has not, in the settings' order.
TEST(LineSettingsText, NamesTheSettingsTheDeviceHasNot) {
  const TLineSettings line{true, 1200, 7, pEven, sb2_0, lfAllFields};
  struct Case {
    std::uint8_t missing;
    const char* text;
  };
  for (const Case& c :
       {Case{0, "1200 7E2"}, Case{lfParity, "1200 7E2 (paridade não se aplica)"},
        Case{lfStopBits | lfBaudRate, "1200 7E2 (velocidade e bits de parada não se aplicam)"},
        Case{lfAllFields,
             "1200 7E2 (velocidade, bits de dados, paridade e bits de parada não "
             "se aplicam)"}}) {
    EXPECT_EQ(line_settings_text::WithFieldsNotApplying(line, c.missing),
              QString::fromUtf8(c.text));
  }
}

TEST_F(WindowStateTest, AHangUpClosesThePortAndSaysSo) {
  test::PtyPair pty;
  OpenPort(pty.SlavePath());
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  pty.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return !form->SerialLine1->IsOpen(); }));
  EXPECT_TRUE(InClosedState());
  EXPECT_EQ(State(), "Desconectada");
  EXPECT_TRUE(form->Status()->NoteText().startsWith("A porta deixou de responder"));
  // A hang-up is told in the status bar alone; no error message is raised for it.
  EXPECT_TRUE(errors.empty());
}

// A request queued by an earlier opening's threads reaches the handler only after the next
// opening: the port it finds is healthy, and stays open. The component passes on a request no
// thread named as it passes on any: through the handler the window gave it.
TEST_F(WindowStateTest, ARequestNoThreadOfThisOpeningMadeLeavesThePortOpen) {
  test::PtyPair pty;
  OpenPort(pty.SlavePath());
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  ASSERT_TRUE(form->SerialLine1->OnRequestHangup());
  form->SerialLine1->OnRequestHangup()(form->SerialLine1.get());
  ASSERT_TRUE(WaitUntil([&] { return form->HangupRequestsSeen() >= 1; }));
  EXPECT_EQ(form->HangupRequestsSeen(), 1u) << "requests the test did not make";
  EXPECT_TRUE(form->SerialLine1->IsOpen());
  EXPECT_TRUE(InOpenState());
  EXPECT_EQ(State(), "Aberta");
  form->btnSendCR->click();
  EXPECT_EQ(pty.Receive(1), std::vector<std::uint8_t>{0x05});
}

TEST_F(WindowStateTest, APseudoTerminalByNumberIsNotReopened) {
  form->chkReconnect->setChecked(true);
  test::PtyPair pty;
  OpenPort(pty.SlavePath());
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  pty.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return State() == "Desconectada"; }));
  EXPECT_TRUE(InClosedState());
  EXPECT_FALSE(form->Reconnect().Watching());
  EXPECT_TRUE(form->Status()->NoteText().contains("pseudoterminal"));
}

// A link that follows the device, as socat's link= or udev's by-id links do: after the
// hang-up it goes, and comes back pointing at the new device.
TEST_F(WindowStateTest, ReconnectsWhenTheLinkedDeviceComesBack) {
  OpenThroughLink();
  ASSERT_TRUE(form->SerialLine1->IsOpen());

  ASSERT_EQ(unlink(link.c_str()), 0);
  first->CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return State() == QString::fromUtf8("Reconectando…"); }));
  EXPECT_TRUE(InReconnectingState());
  EXPECT_FALSE(form->SerialLine1->IsOpen());
  // Waiting costs nothing: inotify on the link's directory, no timer.
  EXPECT_EQ(form->Reconnect().WatchedDirectory(), dir.Path());
  EXPECT_FALSE(form->Reconnect().TryPending());

  test::PtyPair second;
  ASSERT_EQ(symlink(second.SlavePath().c_str(), link.c_str()), 0);
  ASSERT_TRUE(WaitUntil([&] { return form->SerialLine1->IsOpen(); }));
  EXPECT_EQ(State(), "Aberta");
  EXPECT_TRUE(InOpenState());
  EXPECT_FALSE(form->Reconnect().Watching());
  form->btnSendCR->click();
  EXPECT_EQ(second.Receive(1), std::vector<std::uint8_t>{0x05});
}

// The device comes back refusing the speed asked, as it did at the first opening: the window
// says so again, from the reconnection's own timer, and shows the line open at what it kept.
TEST_F(WindowStateTest, AReconnectionThatRefusesTheSpeedSaysSoAndStaysOpen) {
  form->ComboBox2->setEditText("0");
  LeaveByTab(form->ComboBox2);
  OpenThroughLink();
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].text.startsWith("Velocidade recusada")) << errors[0].text.toStdString();
  form->SerialLine1->SetBaudRate(0);  // asked again, where the box had taken 38400 on

  ASSERT_EQ(unlink(link.c_str()), 0);
  first->CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return State() == QString::fromUtf8("Reconectando…"); }));
  test::PtyPair second;
  ASSERT_EQ(symlink(second.SlavePath().c_str(), link.c_str()), 0);
  ASSERT_TRUE(WaitUntil([&] { return errors.size() >= 2; }));
  EXPECT_TRUE(errors[1].text.startsWith("Velocidade recusada")) << errors[1].text.toStdString();
  EXPECT_TRUE(form->SerialLine1->IsOpen());
  EXPECT_EQ(State(), "Aberta");
  EXPECT_EQ(form->Status()->LineText(),
            QString::fromUtf8("38400 8N1 (bits de dados e paridade não se aplicam)"));
}

TEST_F(WindowStateTest, ReconnectsASimulatedDeviceWithBackOff) {
  form->chkReconnect->setChecked(true);
  const std::string name = "sim:window-reconnect";
  auto device = platform::sim::SimDevice::Register(name);
  OpenPort(name);
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  // The hang-up is raised only once a wait for line events is pending on the device, so that there
  // is something for it to wake.
  ASSERT_TRUE(device->WaitForCommEventPending(10000));
  device->HangUp();
  ASSERT_TRUE(WaitUntil([&] { return State() == QString::fromUtf8("Reconectando…"); }));
  // The window must have let go of the old device before it is dropped and its name registered
  // again; otherwise the closing could be confused with the new device's.
  ASSERT_TRUE(device->WaitForClosed(10000));
  device.reset();  // gone: the tries fail until it is back
  device = platform::sim::SimDevice::Register(name);
  ASSERT_TRUE(WaitUntil([&] { return form->SerialLine1->IsOpen(); }));
  EXPECT_EQ(State(), "Aberta");
  form->btnStop->click();
  EXPECT_TRUE(device->WaitForClosed(10000));
}

TEST_F(WindowStateTest, FechaPortaOrUncheckingStopsTheReconnecting) {
  for (bool byUnchecking : {false, true}) {
    SCOPED_TRACE(byUnchecking ? "unchecking" : "Fecha Porta");
    form->chkReconnect->setChecked(true);
    test::TempDir dir;
    const std::string link = dir.File("porta");
    test::PtyPair pty;
    ASSERT_EQ(symlink(pty.SlavePath().c_str(), link.c_str()), 0);
    OpenPort(link);
    ASSERT_TRUE(form->SerialLine1->IsOpen());
    ASSERT_EQ(unlink(link.c_str()), 0);
    pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return form->Reconnect().Watching(); }));
    if (byUnchecking)
      form->chkReconnect->setChecked(false);
    else
      form->btnStop->click();
    EXPECT_FALSE(form->Reconnect().Watching());
    EXPECT_TRUE(InClosedState());
  }
}

TEST_F(WindowStateTest, TheLastPortSpeedAndReconnectingAreRemembered) {
  test::PtyPair pty;
  form->ComboBox2->setEditText("115200");
  LeaveByTab(form->ComboBox2);
  form->chkReconnect->setChecked(true);
  OpenPort(pty.SlavePath());
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  // The first window is destroyed before the next is built, so the values below cannot come from a
  // live form.
  form.reset();

  TForm1 next;
  EXPECT_EQ(next.ComboBox1->currentText().toStdString(), pty.SlavePath());
  EXPECT_EQ(next.ComboBox2->currentText(), "115200");
  // The port component must hold the remembered values too, not just the boxes, so that an opening
  // without further typing uses them.
  EXPECT_EQ(next.SerialLine1->CommPort(), pty.SlavePath());
  EXPECT_EQ(next.SerialLine1->BaudRate(), 115200);
  EXPECT_TRUE(next.chkReconnect->isChecked());
}

TEST_F(WindowStateTest, AFailedOpeningIsNotRemembered) {
  OpenPort("/nonexistent/ttyUSB9");
  ASSERT_EQ(errors.size(), 1u);
  form.reset();
  TForm1 next;
  // With no successful opening, the next window shows COM2 and 300, not the name that failed.
  EXPECT_EQ(next.ComboBox1->currentText(), "COM2");
  EXPECT_EQ(next.ComboBox2->currentText(), "300");
}

}  // namespace

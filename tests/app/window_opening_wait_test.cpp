// What can come inside an opening's start-up wait, where the event loop runs on: a hang-up
// request about the line closed before it, and the user ending the opening (Fecha Porta,
// unticking "Reconectar automaticamente" during a reconnection's try). The new line is left
// as that says, with no error about an opening the user ended.
#include <platform/sim_device.h>
#include <platform/testing.h>
#include <platform/winapi.h>

#include <QTimer>
#include <functional>
#include <memory>
#include <thread>

#include "app_test_support.h"
#include "port/line_status_bar.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;
using platform::sim::SimDevice;

constexpr const char* kDevice = "sim:window-opening-wait";

class WindowOpeningWait : public WindowTest {
 protected:
  void TearDown() override {
    platform::testing::ClearFaults();
    WindowTest::TearDown();
  }

  void OpenPort() {
    form->ComboBox1->setEditText(QString::fromUtf8(kDevice));
    LeaveByTab(form->ComboBox1);
    form->btnStart->click();
  }
  // The device hangs up; its read thread has asked for the hang-up and ended, and nothing of
  // the platform's queue has been dispatched since.
  void HangUpAndLetTheThreadEnd() {
    ASSERT_TRUE(device->WaitForCommEventPending(10000));
    device->HangUp();
    ASSERT_TRUE(form->SerialLine1->ThreadOfThisOpeningEnded(10000));
  }
  // The device goes and comes back under its name.
  void DeviceBack() {
    ASSERT_TRUE(device->WaitForClosed(10000));
    device.reset();
    device = SimDevice::Register(kDevice);
  }
  // Dispatches what waits in the platform's queue, as the window's pump would, with no Qt event
  // in between: whatever a handler left for the event loop is still to come.
  static void DispatchPlatformMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  // `action` runs at the first turn of the event loop inside the next opening's start-up wait:
  // the opening posts its mark from this thread just before that wait.
  void InsideTheNextOpeningsWait(std::function<void()> action) {
    platform::testing::Fault watch{platform::testing::FaultKind::PostMessage};
    watch.times = 0;  // fails no post: it only sees the mark go
    auto armed = std::make_shared<bool>(true);
    watch.onThread = [this, armed, action, ui = std::this_thread::get_id()] {
      if (std::this_thread::get_id() != ui || !*armed) return false;
      *armed = false;
      QTimer::singleShot(0, form.get(), action);
      return false;
    };
    platform::testing::InjectFault(watch);
  }
  void ExpectOpenAndSending() {
    EXPECT_TRUE(form->SerialLine1->IsOpen());
    EXPECT_TRUE(InOpenState());
    EXPECT_EQ(form->Status()->StateText(), "Aberta");
    form->btnSendCR->click();
    EXPECT_TRUE(device->WaitForWritten(1, 10000));
  }

  std::shared_ptr<SimDevice> device = SimDevice::Register(kDevice);
};

// The request reaches the window before the closing (the line it names is open) or after it
// (the component passes it on with no port open); either way the window handles it from the
// event loop, which the next opening's start-up wait runs: by then it is about a closed port.
TEST_F(WindowOpeningWait, AHangUpRequestFromTheLineClosedBeforeLeavesTheNewOneOpen) {
  for (const bool seenBeforeTheClosing : {true, false}) {
    SCOPED_TRACE(seenBeforeTheClosing ? "seen while open" : "seen while closed");
    OpenPort();
    ASSERT_TRUE(form->SerialLine1->IsOpen());
    const unsigned seenBefore = form->HangupRequestsSeen();
    HangUpAndLetTheThreadEnd();
    if (seenBeforeTheClosing) DispatchPlatformMessages();
    form->btnStop->click();
    if (!seenBeforeTheClosing) DispatchPlatformMessages();
    ASSERT_EQ(form->HangupRequestsSeen(), seenBefore);
    DeviceBack();
    OpenPort();
    ASSERT_EQ(form->HangupRequestsSeen(), seenBefore + 1)
        << "not handled inside the opening: this order was not reached";
    ExpectOpenAndSending();
    EXPECT_TRUE(errors.empty());
    form->btnStop->click();
  }
}

TEST_F(WindowOpeningWait, FechaPortaInsideTheOpeningClosesWithNoError) {
  InsideTheNextOpeningsWait([this] { form->btnStop->click(); });
  OpenPort();
  EXPECT_FALSE(form->SerialLine1->IsOpen());
  EXPECT_TRUE(InClosedState());
  EXPECT_EQ(form->Status()->StateText(), "Fechada");
  EXPECT_TRUE(errors.empty()) << errors[0].text.toStdString();
  EXPECT_TRUE(form->Status()->NoteText().isEmpty());
}

class WindowReconnectingTry : public WindowOpeningWait {
 protected:
  // Open, hung up, and the device back: its next try is due.
  void SetUp() override {
    WindowOpeningWait::SetUp();
    form->chkReconnect->setChecked(true);
    OpenPort();
    ASSERT_TRUE(form->SerialLine1->IsOpen());
    HangUpAndLetTheThreadEnd();
    ASSERT_TRUE(WaitUntil([&] { return form->Status()->StateText() == "Reconectando…"; }));
    DeviceBack();
    noteBefore = form->Status()->NoteText();
  }
  QString noteBefore;
};

TEST_F(WindowReconnectingTry, FechaPortaInsideTheTryEndsTheReconnecting) {
  InsideTheNextOpeningsWait([this] { form->btnStop->click(); });
  ASSERT_TRUE(WaitUntil([&] { return form->Status()->StateText() == "Fechada"; }));
  EXPECT_FALSE(form->SerialLine1->IsOpen());
  EXPECT_TRUE(InClosedState());
  EXPECT_FALSE(form->Reconnect().Watching());
  EXPECT_FALSE(form->Reconnect().TryPending());
  EXPECT_EQ(form->Status()->NoteText(), noteBefore) << "a note about the try the user ended";
  EXPECT_TRUE(errors.empty());
}

// The try had its port already: the line that opened is shown, and no more tries follow.
TEST_F(WindowReconnectingTry, UntickingInsideTheTryShowsTheLineItOpened) {
  InsideTheNextOpeningsWait([this] { form->chkReconnect->setChecked(false); });
  ASSERT_TRUE(WaitUntil([&] { return form->SerialLine1->IsOpen(); }));
  ExpectOpenAndSending();
  EXPECT_FALSE(form->Reconnect().Watching());
  EXPECT_TRUE(form->Status()->NoteText().isEmpty());
  EXPECT_TRUE(errors.empty());
}

}  // namespace

// The window end to end over real serial devices: a kernel pseudo-terminal whose far end the
// test plays, and the platform's simulated device for what a pseudo-terminal cannot do (line
// errors).
#include <platform/sim_device.h>
#include <poll.h>
#include <support/pty_pair.h>

#include <QTest>

#include "app_test_support.h"
#include "line_speed.h"
#include "port/line_status_bar.h"
#include "received/memo_appender.h"
#include "received/received_view.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;

class WindowPortTest : public WindowTest {
 protected:
  // What a user does: click into the port box, type the device's path, then click "Abre
  // Porta" (which takes the focus from the box first).
  void OpenThroughTheWindow(const std::string& path) {
    form->ComboBox1->setFocus(Qt::MouseFocusReason);
    TypeInto(form->ComboBox1, QString::fromStdString(path));
    QTest::mouseClick(form->btnStart, Qt::LeftButton);
  }
  bool LineArrives(const QString& line) {
    return WaitUntil([&] { return MemoAppender::Lines(form->Memo1).contains(line); });
  }

  test::PtyPair pty;
};

TEST_F(WindowPortTest, OpensTheTypedDeviceAtTheTypedSpeed) {
  TypeInto(form->ComboBox2, "33600");  // not in the list, and not a standard rate
  LeaveByTab(form->ComboBox2);
  OpenThroughTheWindow(pty.SlavePath());
  ASSERT_TRUE(errors.empty()) << errors[0].text.toStdString();
  EXPECT_EQ(form->SerialLine1->CommPort(), pty.SlavePath());
  EXPECT_TRUE(form->SerialLine1->IsOpen());
  EXPECT_TRUE(InOpenState());
  EXPECT_EQ(apptest::LineSpeed(pty.MasterFd()), 33600);

  QTest::mouseClick(form->btnStop, Qt::LeftButton);
  EXPECT_FALSE(form->SerialLine1->IsOpen());
  EXPECT_TRUE(InClosedState());
}

TEST_F(WindowPortTest, EnviarEnqPutsExactlyOneEnqOnTheLine) {
  OpenThroughTheWindow(pty.SlavePath());
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  QTest::mouseClick(form->btnSendCR, Qt::LeftButton);
  EXPECT_EQ(pty.Receive(1), std::vector<std::uint8_t>{0x05});
  QTest::mouseClick(form->btnSendCR, Qt::LeftButton);
  // The second click's byte comes alone too: nothing else was queued before it.
  EXPECT_EQ(pty.Receive(2, 500), std::vector<std::uint8_t>{0x05});
}

TEST_F(WindowPortTest, RepliesAppearAsLines) {
  OpenThroughTheWindow(pty.SlavePath());
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  pty.Send("ST,GS,+00012.34 kg\r\n");
  ASSERT_TRUE(LineArrives("ST,GS,+00012.34 kg"));
  pty.Send(std::string("ab\0cd\r\nef", 9));
  ASSERT_TRUE(LineArrives("ef"));
  EXPECT_EQ(Lines(), (QStringList{"ST,GS,+00012.34 kg", QString::fromUtf16(u"ab\u2400cd"), "ef"}));
}

TEST_F(WindowPortTest, AFailedOpeningShowsWhyAndLeavesTheWindowClosed) {
  OpenThroughTheWindow("/nonexistent/ttyS99");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "Comunicação");
  EXPECT_EQ(errors[0].text.toStdString(),
            "Erro ao abril a porta.\n/nonexistent/ttyS99: Arquivo ou diretório inexistente.");
  EXPECT_TRUE(InClosedState());
  EXPECT_EQ(form->Status()->StateText(), "Fechada");

  // Closed as it shows: the next opening of a real device needs no "Fecha Porta" first.
  OpenThroughTheWindow(pty.SlavePath());
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_TRUE(form->SerialLine1->IsOpen());
  EXPECT_TRUE(InOpenState());
}

// The far end sees the line hang up once the window has let go of the port.
bool FarEndHangsUp(int masterFd) {
  return WaitUntil([&] {
    pollfd p{masterFd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
  });
}

TEST_F(WindowPortTest, FimClosesThePortAndTheWindow) {
  OpenThroughTheWindow(pty.SlavePath());
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(form->SerialLine1->IsOpen());
  EXPECT_TRUE(FarEndHangsUp(pty.MasterFd()));
}

TEST_F(WindowPortTest, TheCloseButtonDoesWhatFimDoes) {
  OpenThroughTheWindow(pty.SlavePath());
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  form->close();  // what the window's close button and system menu ask for
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(form->SerialLine1->IsOpen());
  EXPECT_TRUE(FarEndHangsUp(pty.MasterFd()));
}

TEST_F(WindowTest, ALineErrorShowsAsACommEventLine) {
  auto device = platform::sim::SimDevice::Register("sim:window-line-error");
  form->ComboBox1->setFocus(Qt::MouseFocusReason);
  TypeInto(form->ComboBox1, "sim:window-line-error");
  QTest::mouseClick(form->btnStart, Qt::LeftButton);
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  ASSERT_TRUE(device->WaitForCommEventPending(10000));
  device->Feed("ab");
  ASSERT_TRUE(WaitUntil([&] { return MemoAppender::Lines(form->Memo1).contains("ab"); }));
  device->RaiseLineError(CE_FRAME);
  ASSERT_TRUE(WaitUntil([&] {
    QStringList lines = MemoAppender::Lines(form->Memo1);
    return !lines.isEmpty() && lines.last().startsWith("Comm Event: ");
  }));
  // A line of its own, told apart by the component: neither the counts nor the raw bytes
  // saved take its text for bytes received.
  device->Feed("cd");
  ASSERT_TRUE(WaitUntil([&] { return MemoAppender::Lines(form->Memo1).size() >= 3; }));
  EXPECT_EQ(MemoAppender::Lines(form->Memo1).last(), "cd");
  form->Status()->FlushCounts();
  EXPECT_EQ(form->Status()->CountsText(), "Recebidos 4 B, enviados 0 B");
  std::string raw;
  const_cast<RawSpool&>(form->Received()->Spool()).CopyTo([&](const char* data, std::size_t size) {
    raw.append(data, size);
  });
  EXPECT_EQ(raw, "abcd");
  QTest::mouseClick(form->btnStop, Qt::LeftButton);
  EXPECT_TRUE(device->WaitForClosed(10000));
}

}  // namespace

// The diagnostic log of one whole session over a pseudo-terminal: open, a burst received, ENQ
// sent, close. Each step waits for the line that ends the previous one, so the threads' lines
// come in one order, except the write thread's last line: the read thread's closing sets the
// close event both threads share, so the write thread may end before "Closing Write Thread".
#include <comm/Log.h>
#include <comm/SerialLine.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/files.h"
#include "support/pty_pair.h"
#include "support/pump.h"

namespace {

TEST(LogSession, OneSessionGivesExactlyTheseLines) {
  test::TempDir dir;
  test::PtyPair pty;
  TSerialLine line(nullptr);
  line.SetCommPort(pty.SlavePath());
  line.SetCommsLogFileName(dir.File("session.log"));
  int bursts = 0;
  line.SetOnReceiveData([&](void*, std::uint16_t) { ++bursts; });
  serial_log::LineRecorder log;

  ASSERT_TRUE(line.OpenPort());
  pty.Send("PESO 12.5\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return bursts >= 1; }));
  EXPECT_EQ(bursts, 1) << "the reply is one burst";
  ASSERT_TRUE(log.WaitFor("Waiting for data from comm connection.", 2, 10000));
  const std::uint8_t enq = 0x05;
  ASSERT_TRUE(line.SendData(&enq, 1));
  ASSERT_EQ(pty.Receive(1), std::vector<std::uint8_t>{0x05});
  line.ClosePort();
  line.SetCommsLogFileName("");

  std::vector<std::string> lines = test::SplitCrLf(test::ReadWholeFile(dir.File("session.log")));
  const std::vector<std::string> expected = {
      "Waiting for a CommEvent (Error) to occur.",
      "Waiting for data from comm connection.",
      "Got something from Comm port!!!",
      "Waiting for data from comm connection.",
      "Writing to comm port",
      "Stopping the Comm",
      "Closing Read Thread ",
      "Read thread shutting down",
      "Closing Write Thread",
  };
  auto last = std::find(lines.begin(), lines.end(), "Write thread shutting down");
  ASSERT_NE(last, lines.end());
  auto closingRead = std::find(lines.begin(), lines.end(), "Closing Read Thread ");
  EXPECT_LT(closingRead, last) << "the write thread ends only once the close event is set";
  lines.erase(last);
  EXPECT_EQ(lines, expected);
}

}  // namespace

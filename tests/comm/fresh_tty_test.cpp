// The component on a tty nobody configured: a pty left exactly as openpty made it, as a
// just-plugged USB adapter starts (echo, line editing, CR/LF mapping and XON/XOFF on). The
// test's end of the line is the master, which the kernel keeps raw: it alters nothing, so
// what arrives there is what the component's settings of the slave let through.
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/vcl.h>
#include <termios.h>

#include <numeric>

#include "support/pty_pair.h"
#include "support/pump.h"
#include "support/tty_speed.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class FreshTtyLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const test::PtyPair::Modes defaults = pty.SlaveModes();
    ASSERT_TRUE((defaults.iflag & IXON) && (defaults.lflag & (ICANON | ECHO)))
        << "the pty must start at the kernel's defaults";
    line.SetCommPort(pty.SlavePath());
    line.SetBaudRate(9600);
    line.SetOnReceiveData([this](void* b, std::uint16_t n) {
      auto* p = static_cast<std::uint8_t*>(b);
      received.insert(received.end(), p, p + n);
    });
    ASSERT_TRUE(line.OpenPort());
  }
  void TearDown() override {
    line.ClosePort();
    test::PumpUntil([] { return false; }, 0);
  }
  bool WaitForReceived(std::size_t n) {
    return test::PumpUntil([&] { return received.size() >= n; });
  }

  test::PtyPair pty{test::PtyPair::Start::kKernelDefaults};
  TSerialLine line{nullptr};
  Bytes received;
};

TEST_F(FreshTtyLineTest, TheLineIsLeftRawWithoutSoftwareFlowControl) {
  const test::PtyPair::Modes modes = pty.SlaveModes();
  EXPECT_EQ(modes.iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u)
      << std::oct << modes.iflag;
  EXPECT_EQ(modes.oflag & OPOST, 0u);
  EXPECT_EQ(modes.lflag & (ISIG | ICANON | ECHO | IEXTEN), 0u) << std::oct << modes.lflag;
  EXPECT_EQ(test::TtyOutputSpeed(pty.MasterFd()), 9600u);
}

TEST_F(FreshTtyLineTest, EveryByteValueCrossesBothWaysUnchanged) {
  // Every value, then the ones a line discipline acts on, once more in a row: XON, XOFF, CR,
  // LF, interrupt, end of file, literal next, suspend, erase and 0xFF (doubled when marked).
  Bytes all(256);
  std::iota(all.begin(), all.end(), 0);
  for (std::uint8_t b : {0x11, 0x13, 0x0D, 0x0A, 0x03, 0x04, 0x16, 0x1A, 0x7F, 0xFF}) {
    all.push_back(b);
  }

  ASSERT_TRUE(line.SendData(all.data(), static_cast<std::uint16_t>(all.size())));
  EXPECT_EQ(pty.Receive(all.size()), all);
  EXPECT_EQ(pty.Receive(1, 200), Bytes{}) << "nothing added (no echo, no CR before LF)";

  pty.Send(all);
  ASSERT_TRUE(WaitForReceived(all.size())) << received.size() << " of " << all.size();
  EXPECT_EQ(received, all);
}

TEST_F(FreshTtyLineTest, AnXoffFromTheFarEndStopsNoSending) {
  pty.Send(Bytes{0x13});
  ASSERT_TRUE(WaitForReceived(1)) << "the 0x13 was eaten";
  EXPECT_EQ(received, Bytes{0x13});
  const Bytes after = {'a', 'f', 't', 'e', 'r', 0x05};
  ASSERT_TRUE(line.SendData(after.data(), static_cast<std::uint16_t>(after.size())));
  EXPECT_EQ(pty.Receive(after.size()), after);
}

}  // namespace

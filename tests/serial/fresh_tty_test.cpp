// A tty as a freshly opened port presents it, whatever state the line was in before: the
// kernel's defaults of a new pty or a just-plugged adapter (echo, line editing, CR/LF mapping,
// XON/XOFF), or what an earlier program left. Software flow control comes on only when asked.
#include <gtest/gtest.h>
#include <platform/winapi.h>
#include <termios.h>

#include "serial/overlapped_op.h"
#include "support/pty_pair.h"

using namespace serial_test;

namespace {

// Checks that opening a port strips a tty of input, output and local processing whatever state it
// was in, and that XON/XOFF then follows the DCB alone. Settings are compared from two sides: the
// termios flags seen through the pty, and the DCB the port reports. The parameterised suite varies
// the line before the opening; the fixture after it starts from the kernel's defaults and works on
// an open port, changing flow control and passing real bytes.
constexpr tcflag_t kInputProcessing =
    IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | IUCLC | IMAXBEL | BRKINT | IUTF8;
constexpr tcflag_t kLocalProcessing =
    ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | ECHOPRT | IEXTEN | TOSTOP;

struct StartingLine {
  const char* name;
  // gtest finds this by argument lookup and prints the name in failure messages instead of the raw
  // bytes of the struct.
  friend void PrintTo(const StartingLine& s, std::ostream* os) { *os << s.name; }
  test::PtyPair::Start start;
  tcflag_t extraInput;  // set on the line before the port opens it
};

class FreshTty : public ::testing::TestWithParam<StartingLine> {};

TEST_P(FreshTty, OpensWithEveryProcessingAndSoftwareFlowControlOff) {
  const StartingLine& line = GetParam();
  test::PtyPair pty(line.start);
  if (line.extraInput != 0) {
    termios t{};
    // On Linux, termios calls on a pty's master act on the slave's line, so the flags can be set
    // without opening the slave first.
    ASSERT_EQ(tcgetattr(pty.MasterFd(), &t), 0);
    t.c_iflag |= line.extraInput;
    ASSERT_EQ(tcsetattr(pty.MasterFd(), TCSANOW, &t), 0);
  }
  // Proves the starting point: if the line were already raw, the checks after opening would pass
  // without the port having changed anything.
  if (line.start == test::PtyPair::Start::kKernelDefaults) {
    const test::PtyPair::Modes defaults = pty.SlaveModes();
    ASSERT_TRUE(defaults.iflag & IXON) << "the fixture left the kernel's defaults";
    ASSERT_TRUE(defaults.lflag & ICANON);
  }

  HANDLE port = OpenPort(pty.SlavePath());
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  const test::PtyPair::Modes modes = pty.SlaveModes();
  EXPECT_EQ(modes.iflag & kInputProcessing, 0u) << std::oct << modes.iflag;
  EXPECT_EQ(modes.oflag & OPOST, 0u) << std::oct << modes.oflag;
  EXPECT_EQ(modes.lflag & kLocalProcessing, 0u) << std::oct << modes.lflag;
  // Compared with the whole mask because both bits must be set; a test for non-zero would pass
  // with just one. CREAD enables the receiver and CLOCAL ignores the modem control lines.
  EXPECT_EQ(modes.cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port, &dcb));
  EXPECT_EQ(dcb.fOutX, 0u);
  EXPECT_EQ(dcb.fInX, 0u);
  EXPECT_EQ(dcb.fBinary, 1u);
  CloseHandle(port);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FreshTty,
    ::testing::Values(StartingLine{"KernelDefaults", test::PtyPair::Start::kKernelDefaults, 0},
                      StartingLine{"Raw", test::PtyPair::Start::kRaw, 0},
                      StartingLine{"LeftWithXonXoff", test::PtyPair::Start::kRaw,
                                   IXON | IXOFF | IXANY}),
    [](const auto& info) { return std::string(info.param.name); });

class FreshTtyPort : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = OpenPort(pty_.SlavePath());
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
    // A short interval, so that a read asking for more bytes than arrive ends about 50 ms after
    // the last one.
    ASSERT_TRUE(SetIntervalTimeouts(port_, 50));
  }
  void TearDown() override {
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
  }
  DCB State() {
    DCB dcb{};
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE(GetCommState(port_, &dcb));
    return dcb;
  }

  test::PtyPair pty_{test::PtyPair::Start::kKernelDefaults};
  HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(FreshTtyPort, SoftwareFlowControlIsOnOnlyWhileADcbAsksForIt) {
  DCB dcb = State();
  struct Ask {
    bool out, in;
  };
  // Ends with both off after both on, so switching off is tested as well as switching on. The step
  // from the first pair to the second changes both directions at once.
  for (Ask ask : {Ask{true, false}, Ask{false, true}, Ask{true, true}, Ask{false, false}}) {
    SCOPED_TRACE(testing::Message() << "fOutX " << ask.out << " fInX " << ask.in);
    dcb.fOutX = ask.out;
    dcb.fInX = ask.in;
    ASSERT_TRUE(SetCommState(port_, &dcb)) << GetLastError();
    const test::PtyPair::Modes modes = pty_.SlaveModes();
    // IXON makes the tty obey XOFF from the far end, hence fOutX; IXOFF makes it send XOFF itself,
    // hence fInX.
    EXPECT_EQ((modes.iflag & IXON) != 0, ask.out);
    EXPECT_EQ((modes.iflag & IXOFF) != 0, ask.in);
    EXPECT_EQ(modes.iflag & IXANY, 0u);
    DCB now = State();
    EXPECT_EQ(now.fOutX != 0, ask.out);
    EXPECT_EQ(now.fInX != 0, ask.in);
  }
}

// With XON/XOFF left on, the kernel would eat this 0x13 and hold every later write until a
// 0x11 came.
TEST_F(FreshTtyPort, AnXoffFromTheFarEndIsDataAndStopsNoWrite) {
  pty_.Send(std::vector<std::uint8_t>{0x13});
  std::uint8_t got[4] = {};
  OverlappedOp read;
  DWORD n = 0;
  if (!ReadFile(port_, got, sizeof got, &n, &read.ov)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(read.WaitEnded()) << "the 0x13 never arrived";
    Outcome r = ResultOf(port_, read);
    ASSERT_TRUE(r.ok) << r.error;
    n = r.count;
  }
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(got[0], 0x13);

  OverlappedOp write;
  if (!WriteFile(port_, "after", 5, nullptr, &write.ov)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  EXPECT_EQ(pty_.Receive(5), Bytes("after"));
  // Holds for both ways the write can go, as an operation that ends inside the call also sets its
  // event. The count is taken from ResultOf because the call was given no place to store it.
  ASSERT_TRUE(write.WaitEnded());
  Outcome r = ResultOf(port_, write);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.count, 5u);
}

}  // namespace

// Line settings through termios2 on a pseudo-terminal, read back with a second GetCommState.
// The pty starts at the kernel's defaults, as a just-plugged adapter does.
#include <gtest/gtest.h>
#include <platform/sim_device.h>
#include <platform/winapi.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

#include "serial/overlapped_op.h"
#include "serial/rfc2217_script.h"
#include "support/pty_pair.h"
#include "support/tcp_peer.h"
#include "support/tty_speed.h"

using namespace serial_test;

namespace {

class LineSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = OpenPort(pty_.SlavePath());
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(GetCommState(port_, &dcb_));
  }
  void TearDown() override { CloseHandle(port_); }
  DCB ReadBack() {
    DCB dcb{};
    EXPECT_TRUE(GetCommState(port_, &dcb));
    return dcb;
  }
  test::PtyPair pty_{test::PtyPair::Start::kKernelDefaults};
  HANDLE port_ = INVALID_HANDLE_VALUE;
  DCB dcb_{};
};

TEST_F(LineSettingsTest, AFreshPortReportsItsLine) {
  EXPECT_EQ(dcb_.DCBlength, sizeof(DCB));
  EXPECT_EQ(dcb_.BaudRate, 38400u);  // a new pty's speed
  EXPECT_EQ(dcb_.ByteSize, 8);
  EXPECT_EQ(dcb_.Parity, NOPARITY);
  EXPECT_EQ(dcb_.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb_.fBinary, 1u);
}

struct Line {
  DWORD baud;
  BYTE bits;
  BYTE parity;
  BYTE stop;
  friend void PrintTo(const Line& l, std::ostream* os) {
    *os << l.baud << " " << int(l.bits) << "/" << int(l.parity) << "/" << int(l.stop);
  }
};

class LineRoundTrip : public LineSettingsTest, public ::testing::WithParamInterface<Line> {};

// A pty keeps the speed and the stop bits; its data bits and parity are the kernel's 8 and
// none whatever is asked, and GetCommState reports those, as its properties say.
TEST_P(LineRoundTrip, ReadsBackWhatThePseudoTerminalHolds) {
  const Line& line = GetParam();
  dcb_.BaudRate = line.baud;
  dcb_.ByteSize = line.bits;
  dcb_.Parity = line.parity;
  dcb_.StopBits = line.stop;
  dcb_.XonLim = 123;  // fields the line does not own come back as set, per handle
  dcb_.fDtrControl = 2;
  dcb_.EvtChar = 'e';
  ASSERT_TRUE(SetCommState(port_, &dcb_)) << GetLastError();
  DCB got = ReadBack();
  EXPECT_EQ(got.BaudRate, line.baud);
  EXPECT_EQ(got.ByteSize, 8);
  EXPECT_EQ(got.Parity, NOPARITY);
  EXPECT_EQ(got.StopBits, line.stop);
  EXPECT_EQ(got.XonLim, 123);
  EXPECT_EQ(got.fDtrControl, 2u);
  EXPECT_EQ(got.EvtChar, 'e');
  const test::PtyPair::Modes modes = pty_.SlaveModes();
  EXPECT_EQ(modes.cflag & CSIZE, static_cast<unsigned>(CS8)) << "what the kernel holds";
  EXPECT_EQ(modes.cflag & PARENB, 0u);
  EXPECT_EQ((modes.cflag & CSTOPB) != 0, line.stop != ONESTOPBIT);
  COMMPROP properties{};
  ASSERT_TRUE(GetCommProperties(port_, &properties)) << GetLastError();
  EXPECT_EQ(properties.wPacketLength, sizeof(COMMPROP));
  EXPECT_EQ(properties.dwSettableParams, SP_BAUD | SP_STOPBITS);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineRoundTrip,
    ::testing::Values(Line{18200, 8, NOPARITY, ONESTOPBIT}, Line{33600, 8, NOPARITY, ONESTOPBIT},
                      Line{56400, 8, NOPARITY, ONESTOPBIT}, Line{115200, 8, NOPARITY, ONESTOPBIT},
                      Line{300, 7, EVENPARITY, TWOSTOPBITS}, Line{9600, 6, ODDPARITY, ONESTOPBIT},
                      Line{1200, 5, MARKPARITY, ONE5STOPBITS},
                      Line{4800, 8, SPACEPARITY, TWOSTOPBITS},
                      Line{0x7FFFFFFF, 8, NOPARITY, ONESTOPBIT}));  // the highest speed asked

struct BadField {
  const char* name;
  friend void PrintTo(const BadField& f, std::ostream* os) { *os << f.name; }
  void (*spoil)(DCB*);
};

class InvalidLine : public LineSettingsTest, public ::testing::WithParamInterface<BadField> {};

bool SameDcb(const DCB& a, const DCB& b) {
  return std::memcmp(&a, &b, sizeof(DCB)) == 0;
}

TEST_P(InvalidLine, FailsWithInvalidParameterAndChangesNothing) {
  dcb_.BaudRate = 56400;
  ASSERT_TRUE(SetCommState(port_, &dcb_));
  const DCB before = ReadBack();
  const test::PtyPair::Modes modesBefore = pty_.SlaveModes();
  DCB bad = dcb_;
  GetParam().spoil(&bad);
  EXPECT_FALSE(SetCommState(port_, &bad));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(SameDcb(ReadBack(), before));
  EXPECT_EQ(test::TtyOutputSpeed(pty_.MasterFd()), 56400u) << "the line itself is unchanged";
  const test::PtyPair::Modes modesAfter = pty_.SlaveModes();
  EXPECT_EQ(modesAfter.iflag, modesBefore.iflag);
  EXPECT_EQ(modesAfter.cflag, modesBefore.cflag);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, InvalidLine,
    ::testing::Values(BadField{"Baud0", [](DCB* d) { d->BaudRate = 0; }},
                      // Beyond what any driver takes as a speed; -9600
                      // typed as a speed arrives as 0xFFFFDA80.
                      BadField{"Baud2Pow31", [](DCB* d) { d->BaudRate = 0x80000000; }},
                      BadField{"BaudMinus9600",
                               [](DCB* d) {
                                 d->BaudRate = 0xFFFFDA80;
                                 d->fOutX = 1;  // nothing else goes in
                               }},
                      BadField{"BaudAllOnes", [](DCB* d) { d->BaudRate = 0xFFFFFFFF; }},
                      BadField{"Bits4", [](DCB* d) { d->ByteSize = 4; }},
                      BadField{"Bits9", [](DCB* d) { d->ByteSize = 9; }},
                      BadField{"Parity5", [](DCB* d) { d->Parity = 5; }},
                      BadField{"Stop3", [](DCB* d) { d->StopBits = 3; }},
                      BadField{"OneAndHalfWith8Bits",
                               [](DCB* d) {
                                 d->ByteSize = 8;
                                 d->StopBits = ONE5STOPBITS;
                               }},
                      BadField{"TwoWith5Bits",
                               [](DCB* d) {
                                 d->ByteSize = 5;
                                 d->StopBits = TWOSTOPBITS;
                                 d->XonLim = 1;
                               }},
                      BadField{"XonEqualsXoff",
                               [](DCB* d) {
                                 d->fOutX = 1;
                                 d->XonChar = d->XoffChar = 0x11;
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineSettingsTest, TimeoutsReadBack) {
  COMMTIMEOUTS set{250, 0, 0, 7, 9};
  ASSERT_TRUE(SetCommTimeouts(port_, &set));
  COMMTIMEOUTS got{};
  ASSERT_TRUE(GetCommTimeouts(port_, &got));
  EXPECT_EQ(got.ReadIntervalTimeout, 250u);
  EXPECT_EQ(got.WriteTotalTimeoutConstant, 9u);
}

// A driver that does not take a setting changes it and reports success, as a UART does with a
// speed out of its range. A pty does the same with fields locked by TIOCSLCKTRMIOS (the lock
// keeps the old bits): the port must refuse, and leave the line and its report as they were.
struct LockedField {
  const char* name;
  friend void PrintTo(const LockedField& f, std::ostream* os) { *os << f.name; }
  tcflag_t termios::*flags;
  tcflag_t locked;
  void (*ask)(DCB*);
};

class DriverRefusal : public LineSettingsTest, public ::testing::WithParamInterface<LockedField> {};

TEST_P(DriverRefusal, WhatTheDriverDidNotTakeIsRefusedAndTheLineKept) {
  const LockedField& field = GetParam();
  const DCB before = ReadBack();
  ASSERT_EQ(before.BaudRate, 38400u);  // a Bxxx code, so that any other speed needs BOTHER
  const test::PtyPair::Modes modesBefore = pty_.SlaveModes();
  termios lock{};
  lock.*field.flags = field.locked;
  if (ioctl(pty_.MasterFd(), TIOCSLCKTRMIOS, &lock) != 0) {
    ASSERT_EQ(errno, EPERM);
    GTEST_SKIP() << "locking a tty's settings needs CAP_SYS_ADMIN";
  }
  DCB ask = dcb_;
  field.ask(&ask);
  ask.XonLim = 77;  // a field of the handle: it must not change either
  EXPECT_FALSE(SetCommState(port_, &ask));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(SameDcb(ReadBack(), before));
  EXPECT_EQ(test::TtyOutputSpeed(pty_.MasterFd()), 38400u);
  const test::PtyPair::Modes modesAfter = pty_.SlaveModes();
  EXPECT_EQ(modesAfter.iflag, modesBefore.iflag);
  EXPECT_EQ(modesAfter.cflag, modesBefore.cflag);

  // What the driver does take still goes through.
  DCB fine = dcb_;
  fine.XonLim = 77;
  ASSERT_TRUE(SetCommState(port_, &fine)) << GetLastError();
  EXPECT_EQ(ReadBack().XonLim, 77);
}

// An adapter that sets the nearest rate its divisors reach: a speed within 2% is taken, and
// the line reports the rate it really runs at.
TEST_F(LineSettingsTest, ASpeedTheDriverRoundsCloselyIsTakenAndReportedAsItRuns) {
  termios lock{};
  lock.c_cflag = CBAUD;  // the driver keeps 38400 whatever is asked
  if (ioctl(pty_.MasterFd(), TIOCSLCKTRMIOS, &lock) != 0) {
    ASSERT_EQ(errno, EPERM);
    GTEST_SKIP() << "locking a tty's settings needs CAP_SYS_ADMIN";
  }
  DCB near = dcb_;
  near.BaudRate = 38000;  // 1% below
  ASSERT_TRUE(SetCommState(port_, &near)) << GetLastError();
  EXPECT_EQ(ReadBack().BaudRate, 38400u);
  DCB far = dcb_;
  far.BaudRate = 37000;  // 4% below: not the speed asked for
  EXPECT_FALSE(SetCommState(port_, &far));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, DriverRefusal,
    ::testing::Values(LockedField{"Speed", &termios::c_cflag, CBAUD,
                                  [](DCB* d) {
                                    d->BaudRate = 18200;
                                    d->fOutX = 1;  // taken alone, but not kept with the rest
                                  }},
                      LockedField{"StandardSpeed", &termios::c_cflag, CBAUD,
                                  [](DCB* d) { d->BaudRate = 9600; }},
                      LockedField{"SoftwareFlowControl", &termios::c_iflag, IXON | IXOFF,
                                  [](DCB* d) { d->fOutX = d->fInX = 1; }},
                      LockedField{"CtsFlowControl", &termios::c_cflag, CRTSCTS,
                                  [](DCB* d) {
                                    d->fOutxCtsFlow = 1;
                                    d->BaudRate = 18200;
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Every kind of device refuses the speeds no line has in the same way: the simulated device
// and loop:// have no driver to ask, so the port itself must refuse.
TEST(EveryDevice, RefusesSpeedsNoLineHasAndKeepsItsSettings) {
  auto sim = platform::sim::SimDevice::Register("sim:line-settings");
  test::PtyPair pty(test::PtyPair::Start::kKernelDefaults);
  for (const std::string& name :
       {pty.SlavePath(), std::string("sim:line-settings"), std::string("loop://")}) {
    SCOPED_TRACE(name);
    HANDLE port = OpenPort(name);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    dcb.BaudRate = 19200;
    ASSERT_TRUE(SetCommState(port, &dcb)) << GetLastError();
    for (DWORD speed : {DWORD{0}, DWORD{0x80000000}, DWORD{0xFFFFDA80}}) {
      DCB bad = dcb;
      bad.BaudRate = speed;
      EXPECT_FALSE(SetCommState(port, &bad)) << speed;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << speed;
      DCB now{};
      ASSERT_TRUE(GetCommState(port, &now));
      EXPECT_EQ(now.BaudRate, 19200u) << speed;
    }
    CloseHandle(port);
  }
  EXPECT_EQ(sim->State().BaudRate, 19200u);
}

// Which settings each kind of device has, as GetCommProperties tells it: a pty has no data
// bits or parity (the kernel holds 8 and none), loop:// no line at all; a socket:// server's
// line cannot be seen, so it keeps all of them, as do a real line's and an RFC 2217 server's.
TEST(EveryDevice, SaysWhichSettingsItHas) {
  auto sim = platform::sim::SimDevice::Register("sim:properties");
  test::PtyPair pty(test::PtyPair::Start::kKernelDefaults);
  test::TcpPeer raw, rfc2217;
  const DWORD all = SP_BAUD | SP_DATABITS | SP_PARITY | SP_STOPBITS;
  struct Case {
    std::string name;
    DWORD settable;
  };
  for (const Case& c :
       {Case{pty.SlavePath(), SP_BAUD | SP_STOPBITS}, Case{"sim:properties", all},
        Case{"loop://", 0}, Case{raw.Url("socket"), all}, Case{rfc2217.Url("rfc2217"), all}}) {
    SCOPED_TRACE(c.name);
    HANDLE port = INVALID_HANDLE_VALUE;
    if (c.name.starts_with("rfc2217")) {
      ASSERT_EQ(OpenAgainst(rfc2217, AcceptingServer(), &port, false), ERROR_SUCCESS);
    } else {
      port = OpenPort(c.name);
    }
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    COMMPROP properties{};
    ASSERT_TRUE(GetCommProperties(port, &properties)) << GetLastError();
    EXPECT_EQ(properties.dwSettableParams, c.settable);
    EXPECT_FALSE(GetCommProperties(port, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(port);
  }
  // What is no port answers no serial call.
  HANDLE file = CreateFileA("/dev/null", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  COMMPROP properties{};
  EXPECT_FALSE(GetCommProperties(file, &properties));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  CloseHandle(file);
}

}  // namespace

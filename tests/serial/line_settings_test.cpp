// Line settings through termios2 on a pseudo-terminal, read back with a second GetCommState.
#include <gtest/gtest.h>
#include <platform/winapi.h>

#include "serial/overlapped_op.h"
#include "support/pty_pair.h"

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
  test::PtyPair pty_;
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

TEST_P(LineRoundTrip, ReadsBackExactly) {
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
  EXPECT_EQ(got.ByteSize, line.bits);
  EXPECT_EQ(got.Parity, line.parity);
  EXPECT_EQ(got.StopBits, line.stop);
  EXPECT_EQ(got.XonLim, 123);
  EXPECT_EQ(got.fDtrControl, 2u);
  EXPECT_EQ(got.EvtChar, 'e');
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineRoundTrip,
    ::testing::Values(Line{18200, 8, NOPARITY, ONESTOPBIT}, Line{33600, 8, NOPARITY, ONESTOPBIT},
                      Line{56400, 8, NOPARITY, ONESTOPBIT}, Line{115200, 8, NOPARITY, ONESTOPBIT},
                      Line{300, 7, EVENPARITY, TWOSTOPBITS}, Line{9600, 6, ODDPARITY, ONESTOPBIT},
                      Line{1200, 5, MARKPARITY, ONE5STOPBITS},
                      Line{4800, 8, SPACEPARITY, TWOSTOPBITS}));

struct BadField {
  const char* name;
  friend void PrintTo(const BadField& f, std::ostream* os) { *os << f.name; }
  void (*spoil)(DCB*);
};

class InvalidLine : public LineSettingsTest, public ::testing::WithParamInterface<BadField> {};

TEST_P(InvalidLine, FailsWithInvalidParameterAndChangesNothing) {
  dcb_.BaudRate = 56400;
  ASSERT_TRUE(SetCommState(port_, &dcb_));
  DCB bad = dcb_;
  GetParam().spoil(&bad);
  EXPECT_FALSE(SetCommState(port_, &bad));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DCB got = ReadBack();
  EXPECT_EQ(got.BaudRate, 56400u);
  EXPECT_EQ(got.ByteSize, dcb_.ByteSize);
  EXPECT_EQ(got.Parity, dcb_.Parity);
  EXPECT_EQ(got.StopBits, dcb_.StopBits);
  EXPECT_EQ(got.XonLim, dcb_.XonLim);
}

INSTANTIATE_TEST_SUITE_P(Fields, InvalidLine,
                         ::testing::Values(BadField{"Baud0", [](DCB* d) { d->BaudRate = 0; }},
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

}  // namespace

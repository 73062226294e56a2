// The simulated device: the roads a pseudo-terminal cannot produce, and the script API the
// component's tests rely on.
#include <gtest/gtest.h>
#include <platform/sim_device.h>
#include <platform/testing.h>
#include <platform/winapi.h>

#include <thread>

#include "serial/overlapped_op.h"

using namespace serial_test;
using platform::sim::SimDevice;

namespace {

// Drives a simulated serial device from both ends: the tests inject errors, bytes, faults and
// holds through device_ and check what the Win32 comm calls on port_ then report. An overlapped
// call that cannot finish at once returns FALSE with ERROR_IO_PENDING; the test then makes the
// device act, waits on the operation's event and collects the outcome with ResultOf. The fixture
// registers the device and opens it by name for every test, and the parameterized suite reuses it
// to fail named calls one at a time.
class SimPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = SimDevice::Register("sim:test");
    port_ = OpenPort("sim:test");
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    // A test that closes the port itself must reset or reopen port_, or the same handle would be
    // closed twice here.
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
    platform::testing::ClearFaults();
  }
  std::shared_ptr<SimDevice> device_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(SimPortTest, LineErrorEndsWaitAndClearCommErrorReturnsAndClearsTheWord) {
  ASSERT_TRUE(SetCommMask(port_, EV_ERR));
  OverlappedOp wait;
  // Preset to a value the test does not expect, so the later check proves that the wait wrote the
  // mask.
  DWORD mask = 0xDEAD;
  ASSERT_FALSE(WaitCommEvent(port_, &mask, &wait.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  device_->RaiseLineError(CE_FRAME | CE_RXPARITY);
  ASSERT_TRUE(wait.WaitEnded());
  ASSERT_TRUE(ResultOf(port_, wait).ok);
  // The wait says only that some line error came; which ones, here framing and parity together, is
  // told by ClearCommError.
  EXPECT_EQ(mask, EV_ERR);
  DWORD errors = 0;
  ASSERT_TRUE(ClearCommError(port_, &errors, nullptr));
  EXPECT_EQ(errors, CE_FRAME | CE_RXPARITY);
  ASSERT_TRUE(ClearCommError(port_, &errors, nullptr));
  EXPECT_EQ(errors, 0u);
}

TEST_F(SimPortTest, ErrorWithNoWaitOutstandingMakesTheNextWaitFinishAtOnce) {
  ASSERT_TRUE(SetCommMask(port_, EV_ERR));
  device_->RaiseLineError(CE_OVERRUN);
  // The error reaches the port through its engine; a wait started before that runs on and
  // ends when it arrives, one started after finishes at once. Either way it ends with EV_ERR.
  OverlappedOp wait;
  DWORD mask = 0;
  device_->Feed("x");  // a later burst: once it is readable, the error was taken too
  OverlappedOp read;
  std::uint8_t b;
  ASSERT_TRUE(SetIntervalTimeouts(port_, 1));
  // The read may finish at once or run on, depending on whether the byte has reached the port yet;
  // both are accepted, since only its arrival matters.
  if (!ReadFile(port_, &b, 1, nullptr, &read.ov)) {
    ASSERT_TRUE(read.WaitEnded());
  }
  // Must succeed at once: a pending result would mean the error raised before the wait had been
  // lost.
  ASSERT_TRUE(WaitCommEvent(port_, &mask, &wait.ov)) << GetLastError();
  EXPECT_EQ(mask, EV_ERR);
  EXPECT_TRUE(wait.Signalled());
  DWORD errors = 0;
  ASSERT_TRUE(ClearCommError(port_, &errors, nullptr));
  EXPECT_EQ(errors, CE_OVERRUN);
  // Collected: the next wait runs on.
  OverlappedOp again;
  EXPECT_FALSE(WaitCommEvent(port_, &mask, &again.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(SetCommMask(port_, 0));  // end it before its OVERLAPPED goes
}

TEST_F(SimPortTest, SetCommMaskEndsAPendingWaitWithMaskZero) {
  ASSERT_TRUE(SetCommMask(port_, EV_ERR));
  OverlappedOp wait;
  DWORD mask = 0xDEAD;
  ASSERT_FALSE(WaitCommEvent(port_, &mask, &wait.ov));
  // Makes sure the device holds the wait before the mask changes, so the next call ends a wait
  // that is really outstanding.
  ASSERT_TRUE(device_->WaitForCommEventPending(10000));
  ASSERT_TRUE(SetCommMask(port_, 0));
  // Checked without waiting: the pending wait has to be over by the time SetCommMask returns.
  ASSERT_TRUE(wait.Signalled());
  Outcome r = ResultOf(port_, wait);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(mask, 0u);
  EXPECT_FALSE(device_->CommEventPending());
}

TEST_F(SimPortTest, CompleteCommEventEndsTheWaitWithTheGivenMask) {
  ASSERT_TRUE(SetCommMask(port_, EV_ERR));
  OverlappedOp wait;
  DWORD mask = 0xDEAD;
  ASSERT_FALSE(WaitCommEvent(port_, &mask, &wait.ov));
  // A wait can end successfully with no event at all, so success alone does not mean that EV_ERR
  // is set.
  device_->CompleteCommEvent(0);
  ASSERT_TRUE(wait.WaitEnded());
  EXPECT_TRUE(ResultOf(port_, wait).ok);
  EXPECT_EQ(mask, 0u);
}

TEST_F(SimPortTest, ShortWriteEndsSuccessfullyWithFewerBytes) {
  device_->ShortenNextWrite(3);
  OverlappedOp write;
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(port_, "abcdef", 6, &n, &write.ov));
  EXPECT_EQ(n, 3u);
  // The shortening applied to one write only. The first took "abc" of six bytes, so the caller
  // resends from the returned count, and this one goes out whole.
  ASSERT_TRUE(WriteFile(port_, "def", 3, &n, &write.ov));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(device_->Written(), Bytes("abcdef"));
}

TEST_F(SimPortTest, HeldWriteRunsOnUntilReleasedOrPurgedWith995) {
  device_->HoldWrites(true);
  OverlappedOp write;
  ASSERT_FALSE(WriteFile(port_, "abc", 3, nullptr, &write.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(device_->WritePending());
  EXPECT_EQ(ResultOf(port_, write).error, ERROR_IO_INCOMPLETE);
  device_->HoldWrites(false);
  ASSERT_TRUE(write.WaitEnded());
  Outcome r = ResultOf(port_, write, true);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, 3u);

  device_->HoldWrites(true);
  ASSERT_FALSE(WriteFile(port_, "xyz", 3, nullptr, &write.ov));
  // Purging ends the held write before it returns, with an error instead of a count, and its "xyz"
  // never joins the written bytes.
  ASSERT_TRUE(PurgeComm(port_, PURGE_TXABORT | PURGE_TXCLEAR));
  ASSERT_TRUE(write.Signalled());
  r = ResultOf(port_, write, true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(device_->Written(), Bytes("abc"));
}

struct FailCase {
  const char* call;
  bool pending;
  // GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without
  // it a failure would print the struct's raw bytes.
  friend void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.call << (c.pending ? " pending" : " at once");
  }
};

class SimFailTest : public SimPortTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(SimFailTest, NamedCallFailsWithTheGivenCode) {
  const FailCase& c = GetParam();
  // Comes before the fault is armed: in the SetCommMask case this setup call would otherwise take
  // the failure meant for the call under test.
  ASSERT_TRUE(SetCommMask(port_, EV_ERR));
  device_->FailNext(c.call, 1234, c.pending);
  OverlappedOp op;
  std::uint8_t buffer[4];
  DWORD mask = 0;
  DCB dcb{};
  COMMTIMEOUTS t{};
  DWORD errors = 0;
  std::string call = c.call;
  // Starts as TRUE so that a case whose name matches none of the branches fails the assertion
  // below instead of passing untested.
  BOOL ok = TRUE;
  if (call == "ReadFile") ok = ReadFile(port_, buffer, 4, nullptr, &op.ov);
  if (call == "WriteFile") ok = WriteFile(port_, "ab", 2, nullptr, &op.ov);
  if (call == "WaitCommEvent") ok = WaitCommEvent(port_, &mask, &op.ov);
  if (call == "SetCommMask") ok = SetCommMask(port_, EV_ERR);
  if (call == "GetCommState") ok = GetCommState(port_, &dcb);
  if (call == "SetCommState") {
    GetCommState(port_, &dcb);
    device_->FailNext(c.call, 1234, false);  // GetCommState above must not take it
    ok = SetCommState(port_, &dcb);
  }
  if (call == "SetCommTimeouts") ok = SetCommTimeouts(port_, &t);
  if (call == "ClearCommError") ok = ClearCommError(port_, &errors, nullptr);
  if (call == "PurgeComm") ok = PurgeComm(port_, PURGE_RXCLEAR);
  ASSERT_FALSE(ok);
  // A pending failure shows up twice: the call itself reports ERROR_IO_PENDING, and 1234 comes
  // only with the operation's result. An immediate failure gives 1234 straight from GetLastError.
  if (c.pending) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(op.WaitEnded());
    Outcome r = ResultOf(port_, op);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, 1234u);
  } else {
    EXPECT_EQ(GetLastError(), 1234u);
  }
}

// Only the three calls that take an OVERLAPPED have pending cases; the others have nowhere to
// deliver a later result.
INSTANTIATE_TEST_SUITE_P(
    Calls, SimFailTest,
    ::testing::Values(FailCase{"ReadFile", false}, FailCase{"ReadFile", true},
                      FailCase{"WriteFile", false}, FailCase{"WriteFile", true},
                      FailCase{"WaitCommEvent", false}, FailCase{"WaitCommEvent", true},
                      FailCase{"SetCommMask", false}, FailCase{"GetCommState", false},
                      FailCase{"SetCommState", false}, FailCase{"SetCommTimeouts", false},
                      FailCase{"ClearCommError", false}, FailCase{"PurgeComm", false}),
    [](const auto& info) {
      // Test names must be unique, and some calls appear twice, so the suffix tells
      // ReadFilePending from ReadFileAtOnce.
      return std::string(info.param.call) + (info.param.pending ? "Pending" : "AtOnce");
    });

TEST_F(SimPortTest, ZeroReadAtOnceAndPending) {
  std::uint8_t buffer[8];
  DWORD n = 99;
  OverlappedOp read;
  device_->ZeroNextRead(false);
  ASSERT_TRUE(ReadFile(port_, buffer, 8, &n, &read.ov));
  EXPECT_EQ(n, 0u);
  // The same empty read, now ending later: zero bytes still count as success, not as an error.
  device_->ZeroNextRead(true);
  ASSERT_FALSE(ReadFile(port_, buffer, 8, &n, &read.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(read.WaitEnded());
  Outcome r = ResultOf(port_, read);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, 0u);
}

TEST_F(SimPortTest, CloseEndsPendingOperationsAndRecordsCalls) {
  ASSERT_TRUE(SetCommMask(port_, EV_ERR));
  OverlappedOp read, wait;
  std::uint8_t buffer[8];
  DWORD mask = 7;
  ASSERT_FALSE(ReadFile(port_, buffer, 8, nullptr, &read.ov));
  ASSERT_FALSE(WaitCommEvent(port_, &mask, &wait.ov));
  ASSERT_TRUE(CloseHandle(port_));
  HANDLE closed = port_;
  // Keeps TearDown from closing the handle again; the old value lives on in closed for the check
  // below.
  port_ = INVALID_HANDLE_VALUE;
  for (OverlappedOp* op : {&read, &wait}) {
    ASSERT_TRUE(op->Signalled());
    // Read straight from the OVERLAPPED because the handle is gone and can no longer be asked for
    // a result. This platform keeps the Win32 error code there.
    EXPECT_EQ(op->ov.Internal, ERROR_OPERATION_ABORTED);
  }
  EXPECT_FALSE(device_->IsOpen());
  EXPECT_FALSE(ReadFile(closed, buffer, 8, nullptr, &read.ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  std::vector<std::string> names;
  for (const auto& c : device_->Calls()) names.push_back(c.name);
  // One ReadFile is listed though two were tried: the one on the closed handle never reached the
  // device. The fixture's open is not listed either.
  EXPECT_EQ(names,
            (std::vector<std::string>{"SetCommMask", "ReadFile", "WaitCommEvent", "CloseHandle"}));
  // Entry 1 is the ReadFile, and its argument is the byte count asked for.
  EXPECT_EQ(device_->Calls()[1].arg, 8u);
}

TEST_F(SimPortTest, OpensExclusivelyAndBytesFedBeforeOpenWait) {
  EXPECT_EQ(OpenPort("sim:test"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(port_);
  // Fed while no port is open; the device has to keep the bytes for the next open.
  device_->Feed("early");
  port_ = OpenPort("sim:test");
  ASSERT_NE(port_, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetIntervalTimeouts(port_, 1));
  OverlappedOp read;
  std::uint8_t buffer[5];
  DWORD n = 0;
  if (!ReadFile(port_, buffer, 5, &n, &read.ov)) {
    ASSERT_TRUE(read.WaitEnded());
    n = ResultOf(port_, read).count;
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), "early");
}

TEST_F(SimPortTest, StateAndTimeoutsReadBack) {
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port_, &dcb));
  dcb.BaudRate = 56400;
  dcb.Parity = MARKPARITY;
  dcb.StopBits = TWOSTOPBITS;
  dcb.XonLim = 77;
  ASSERT_TRUE(SetCommState(port_, &dcb));
  EXPECT_EQ(device_->State().BaudRate, 56400u);
  EXPECT_EQ(device_->State().XonLim, 77);
  dcb.ByteSize = 9;
  EXPECT_FALSE(SetCommState(port_, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The rejected settings left the device's data bits as they were.
  EXPECT_EQ(device_->State().ByteSize, 8);
  ASSERT_TRUE(SetIntervalTimeouts(port_, 250));
  EXPECT_EQ(device_->Timeouts().ReadIntervalTimeout, 250u);
}

}  // namespace

// One port contract, held against every device backend: tty, simulated, loop, socket and
// RFC 2217. Reads (at once, pending, ended by the interval), writes (whole, short, held),
// comm-event waits, purges, closing with operations pending, hang-up (of what is pending and
// of every later call), exclusive opening, modem lines. What only one backend can show stays in
// its own suite (tty_port_test, sim_device_test, url_port_test, rfc2217_test, modem_lines_test).
#include <gtest/gtest.h>
#include <platform/winapi.h>

#include <string>
#include <vector>

#include "serial/contract_devices.h"
#include "serial/overlapped_op.h"
#include "serial/url_io.h"

using namespace serial_test;

namespace {

// The gap SetUp hands to SetIntervalTimeouts for each test. A read that asks for more than is sent
// ends by it, so a burst meant for one read has to arrive with shorter pauses between its bytes.
constexpr DWORD kIntervalMs = 250;

// Each test gets a fresh device and an open port with the interval timeouts set. The helpers start
// operations that stay pending, so the OverlappedOp, buffer or mask given to them must live until
// the operation has ended. A fatal assertion in a helper returns from that helper alone; the test
// body goes on.
template <class Device>
class PortContract : public ::testing::Test {
 protected:
  // The order matters. The far end has to be ready before the port opens, as ser2net must be
  // running to be connected to. Connect needs the opened port: the socket's peer accepts the
  // connection there, and the loop keeps the handle that its Feed and Received use.
  void SetUp() override {
    ASSERT_TRUE(device_.Ready());
    port_ = OpenPort(device_.Name());
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(device_.Connect(port_));
    ASSERT_TRUE(SetIntervalTimeouts(port_, kIntervalMs));
  }
  // Also runs when SetUp failed, hence the check for a port that never opened. The port is closed
  // here while device_ still exists, since members are destroyed after TearDown.
  void TearDown() override {
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
  }
  // For tests that close the port themselves. Resetting port_ keeps TearDown from closing the same
  // handle again.
  void Close() {
    ASSERT_TRUE(CloseHandle(port_));
    port_ = INVALID_HANDLE_VALUE;
  }

  // The far end sends `bytes`; returns once they have begun to reach the port (EV_RXCHAR,
  // asked for before they are sent: arrivals before a mask asks for them are not events).
  void FeedAndWaitUntilArrived(const contract::Bytes& bytes) {
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    OverlappedOp wait;
    DWORD mask = 0;
    // Either outcome is accepted: TRUE means an event was already there and mask is filled;
    // pending means mask is written when the wait ends, after the feed below. The bytes stay in
    // the queue for the caller to read or purge.
    const bool atOnce = WaitCommEvent(port_, &mask, &wait.ov) != FALSE;
    ASSERT_TRUE(atOnce || GetLastError() == ERROR_IO_PENDING);
    device_.Feed(bytes);
    if (!atOnce) {
      ASSERT_TRUE(wait.WaitEnded());
      ASSERT_TRUE(ResultOf(port_, wait).ok);
    }
    EXPECT_EQ(mask, DWORD{EV_RXCHAR});
  }

  // Starts a read that must go pending.
  void StartPendingRead(OverlappedOp& op, std::uint8_t* buffer, DWORD count) {
    // Nothing may be waiting in the queue when this is called, or the read could end in the call
    // and the first assertion would fail.
    DWORD n = 0;
    ASSERT_FALSE(ReadFile(port_, buffer, count, &n, &op.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  // Starts a write that the far end holds back: it must go pending. `bytes` must outlive it.
  void StartHeldWrite(OverlappedOp& op, const contract::Bytes& bytes) {
    // This does something for the simulated device alone. With the tty, the loop and the socket
    // the write is held by its size: kHeldWriteBytes is meant to exceed what is buffered while
    // nobody reads.
    device_.HoldWrites();
    DWORD n = 0;
    ASSERT_FALSE(WriteFile(port_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, &op.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  // The mask is set before the wait starts, because setting a mask ends a wait that is already
  // pending.
  void StartPendingEventWait(OverlappedOp& op, DWORD* mask) {
    ASSERT_TRUE(SetCommMask(port_, EV_ERR | EV_RXCHAR));
    ASSERT_FALSE(WaitCommEvent(port_, mask, &op.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  }

  // The device exists before SetUp opens the port, as Name() may depend on it: the socket's URL
  // comes from its peer and the tty's path from its pseudo-terminal.
  Device device_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
};

using Backends =
    ::testing::Types<contract::TtyDevice, contract::SimulatedDevice, contract::LoopDevice,
                     contract::SocketDevice, contract::Rfc2217Device>;

// Gives the typed suites readable names, such as PortContract/Tty in place of PortContract/0. The
// last return catches whatever is not listed above it, so a backend added to Backends needs a line
// here or it will be reported as Rfc2217.
class BackendNames {
 public:
  template <class T>
  static std::string GetName(int) {
    if (std::is_same_v<T, contract::TtyDevice>) return "Tty";
    if (std::is_same_v<T, contract::SimulatedDevice>) return "Simulated";
    if (std::is_same_v<T, contract::LoopDevice>) return "Loop";
    if (std::is_same_v<T, contract::SocketDevice>) return "Socket";
    return "Rfc2217";
  }
};

TYPED_TEST_SUITE(PortContract, Backends, BackendNames);

// ---------------------------------------------------------------------------------------------
// Reads

TYPED_TEST(PortContract, AReadOfWhatHasArrivedEndsAtOnce) {
  // Without this wait the read could run before the byte arrives and go pending, which is another
  // case than the one tested.
  this->FeedAndWaitUntilArrived({'a'});
  std::uint8_t byte = 0;
  DWORD n = 0;
  OverlappedOp read;
  // The queue holds the whole count: the read ends in the call, its event set.
  ASSERT_TRUE(ReadFile(this->port_, &byte, 1, &n, &read.ov)) << GetLastError();
  EXPECT_TRUE(read.Signalled());
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(byte, 'a');
}

TYPED_TEST(PortContract, APendingReadEndsWithTheBurstOnceTheIntervalPasses) {
  OverlappedOp read;
  std::uint8_t buffer[64] = {};
  this->StartPendingRead(read, buffer, sizeof buffer);
  EXPECT_FALSE(read.Signalled());
  // Asking for the result of a running read reports that it is incomplete and leaves it running.
  EXPECT_EQ(ResultOf(this->port_, read).error, ERROR_IO_INCOMPLETE);
  this->device_.Feed({'a', 'b', 'c'});
  ASSERT_TRUE(read.WaitEnded());  // far short of 64 bytes: ended by the interval
  const Outcome r = ResultOf(this->port_, read);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(std::string(buffer, buffer + r.count), "abc");

  // The next burst is a read of its own.
  OverlappedOp next;
  // That this read goes pending also shows that the first one left nothing behind. The buffer is
  // reused: after "de" it still holds the old 'c' in its third place, so the count of 2 is what
  // keeps it out of the comparison.
  this->StartPendingRead(next, buffer, sizeof buffer);
  this->device_.Feed({'d', 'e'});
  ASSERT_TRUE(next.WaitEnded());
  const Outcome second = ResultOf(this->port_, next);
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(std::string(buffer, buffer + second.count), "de");
}

TYPED_TEST(PortContract, AReadEndsWhenItsBufferIsFullAndTheRestWaitsForTheNext) {
  // Ten bytes against reads of 4 and 6: the first must leave "456789" queued, with nothing lost or
  // repeated at the seam.
  this->device_.Feed(Bytes("0123456789"));
  EXPECT_EQ(ReadAll(this->port_, 4), Bytes("0123"));
  EXPECT_EQ(ReadAll(this->port_, 6), Bytes("456789"));
}

// ---------------------------------------------------------------------------------------------
// Writes

TYPED_TEST(PortContract, AWriteEndsWhenTheFarEndHasEveryByte) {
  const contract::Bytes all = AllByteValues(2);
  ASSERT_TRUE(WriteAll(this->port_, all));
  EXPECT_EQ(this->device_.Received(all.size()), all);
}

TYPED_TEST(PortContract, AShortWriteEndsWithTheCountThatMoved) {
  // The skip is decided at run time, so the body is compiled for every backend. That is why
  // devices that cannot shorten a write still have an empty ShortenNextWrite.
  if (!TypeParam::kCanShortenWrites) GTEST_SKIP() << "no device of this kind moves a write short";
  this->device_.ShortenNextWrite(2);
  OverlappedOp write;
  DWORD n = 0;
  // The write may end in the call or go pending; n receives the count either way. Two of the five
  // bytes move, and the write still ends as a success, so a caller has to compare the count with
  // what it asked for.
  if (!WriteFile(this->port_, "abcde", 5, &n, &write.ov)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(write.WaitEnded());
    const Outcome r = ResultOf(this->port_, write);
    ASSERT_TRUE(r.ok) << r.error;
    n = r.count;
  }
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(this->device_.Received(2), Bytes("ab"));
}

TYPED_TEST(PortContract, AHeldWriteRunsOnUntilTheFarEndTakesItOrAPurgeAbortsIt) {
  if (!TypeParam::kCanHoldWrites) GTEST_SKIP() << "the far end's buffers are not the port's";
  const contract::Bytes big(TypeParam::kHeldWriteBytes, 'w');
  OverlappedOp held;
  this->StartHeldWrite(held, big);
  EXPECT_FALSE(held.Signalled());
  EXPECT_EQ(ResultOf(this->port_, held).error, ERROR_IO_INCOMPLETE);
  // This has to come before waiting for the write: for the tty, the loop and the socket, reading
  // the bytes is what makes room for the rest of them.
  const contract::Bytes got = this->device_.ReleaseWrites(this->port_, big.size());
  ASSERT_TRUE(held.WaitEnded());
  const Outcome r = ResultOf(this->port_, held);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.count, big.size());
  EXPECT_EQ(got, big);

  OverlappedOp aborted;
  // Holds the far end again, since ReleaseWrites let the simulated device go. The same bytes serve
  // for both writes because the first has ended.
  this->StartHeldWrite(aborted, big);
  ASSERT_TRUE(PurgeComm(this->port_, PURGE_TXABORT | PURGE_TXCLEAR));
  ASSERT_TRUE(aborted.Signalled());  // a purge is done when it returns
  EXPECT_EQ(ResultOf(this->port_, aborted).error, ERROR_OPERATION_ABORTED);
}

// ---------------------------------------------------------------------------------------------
// Comm events and purges

TYPED_TEST(PortContract, AnEventWaitEndsWithArrivalsOrWithANewMask) {
  OverlappedOp wait;
  // Starts as a value that neither outcome gives, so a wait that ended without writing the mask
  // would show.
  DWORD mask = 0xDEAD;
  this->StartPendingEventWait(wait, &mask);
  this->device_.Feed({'x'});
  ASSERT_TRUE(wait.WaitEnded());
  ASSERT_TRUE(ResultOf(this->port_, wait).ok);
  EXPECT_EQ(mask, DWORD{EV_RXCHAR});
  // Takes the byte out so that the second wait starts with an empty queue.
  EXPECT_EQ(ReadAll(this->port_, 1), Bytes("x"));

  OverlappedOp ended;
  this->StartPendingEventWait(ended, &mask);
  // A new mask ends the old wait as a success with no events. The mask still held EV_RXCHAR from
  // the first half, so the 0 below must have been written by this ending, and before SetCommMask
  // returned.
  ASSERT_TRUE(SetCommMask(this->port_, EV_ERR));
  ASSERT_TRUE(ended.Signalled());
  ASSERT_TRUE(ResultOf(this->port_, ended).ok);
  EXPECT_EQ(mask, 0u);
}

TYPED_TEST(PortContract, PurgeAbortsThePendingReadAndDropsWhatHasArrived) {
  OverlappedOp read;
  std::uint8_t buffer[8];
  this->StartPendingRead(read, buffer, sizeof buffer);
  ASSERT_TRUE(PurgeComm(this->port_, PURGE_RXABORT));
  ASSERT_TRUE(read.Signalled());
  EXPECT_EQ(ResultOf(this->port_, read).error, ERROR_OPERATION_ABORTED);

  // The 'o' must be in the queue before the purge; if it came later it would survive. Reading 'n'
  // first then proves that 'o' was dropped.
  this->FeedAndWaitUntilArrived({'o'});
  ASSERT_TRUE(PurgeComm(this->port_, PURGE_RXCLEAR));
  this->device_.Feed({'n'});
  EXPECT_EQ(ReadAll(this->port_, 1), Bytes("n"));
}

// ---------------------------------------------------------------------------------------------
// Modem lines

TYPED_TEST(PortContract, TheControlLinesAndTheModemLinesAreTheFarEnds) {
  if (TypeParam::kModemLines != contract::ModemLines::kScripted) {
    GTEST_SKIP() << "a pseudo-terminal, a loop, a socket and ser2net's pseudo-terminal have no "
                    "modem lines a far end can set or see";
  }
  using contract::Controls;
  // An opened port has DTR and RTS on. Clearing DTR and setting break leaves RTS and break;
  // clearing both of those and setting DTR leaves DTR alone, so each call is seen to touch only
  // its own line.
  EXPECT_EQ(this->device_.ControlLines(), (Controls{.dtr = true, .rts = true}));
  ASSERT_TRUE(EscapeCommFunction(this->port_, CLRDTR));
  ASSERT_TRUE(EscapeCommFunction(this->port_, SETBREAK));
  EXPECT_EQ(this->device_.ControlLines(), (Controls{.rts = true, .breakOn = true}));
  ASSERT_TRUE(EscapeCommFunction(this->port_, CLRRTS));
  ASSERT_TRUE(EscapeCommFunction(this->port_, CLRBREAK));
  ASSERT_TRUE(EscapeCommFunction(this->port_, SETDTR));
  EXPECT_EQ(this->device_.ControlLines(), (Controls{.dtr = true}));

  ASSERT_TRUE(SetCommMask(this->port_, EV_ERR | EV_RXCHAR | EV_DSR));
  OverlappedOp wait;
  DWORD mask = 0;
  ASSERT_FALSE(WaitCommEvent(this->port_, &mask, &wait.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  // Two inputs rise but the mask asks only for DSR, so the event is EV_DSR alone, while the status
  // read afterwards shows both.
  this->device_.SetModemInputs(MS_DSR_ON | MS_RLSD_ON);
  ASSERT_TRUE(wait.WaitEnded());
  ASSERT_TRUE(ResultOf(this->port_, wait).ok);
  EXPECT_EQ(mask, DWORD{EV_DSR});
  DWORD status = 0;
  ASSERT_TRUE(GetCommModemStatus(this->port_, &status));
  EXPECT_EQ(status, DWORD{MS_DSR_ON | MS_RLSD_ON});
}

TYPED_TEST(PortContract, ADeviceWithoutModemLinesSaysSoAndAWaitForThemWaitsForTheRest) {
  if (TypeParam::kModemLines == contract::ModemLines::kScripted) {
    GTEST_SKIP() << "this device has modem lines";
  }
  if (TypeParam::kModemLines == contract::ModemLines::kServersOwn) {
    GTEST_SKIP() << "what a device server says of lines its own line lacks is its own";
  }
  for (DWORD function : {SETDTR, CLRDTR, SETRTS, CLRRTS, SETBREAK, CLRBREAK}) {
    // Clears the error left by the call before, so that the one checked belongs to this call.
    SetLastError(0);
    EXPECT_FALSE(EscapeCommFunction(this->port_, function)) << function;
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED) << function;
  }
  DWORD status = 0;
  SetLastError(0);
  EXPECT_FALSE(GetCommModemStatus(this->port_, &status));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // Asking for line events is accepted even though the lines are missing. The wait goes pending
  // instead of failing, and an arrival still ends it.
  ASSERT_TRUE(SetCommMask(this->port_, EV_RXCHAR | EV_CTS | EV_DSR | EV_RLSD | EV_RING));
  OverlappedOp wait;
  DWORD mask = 0;
  ASSERT_FALSE(WaitCommEvent(this->port_, &mask, &wait.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  this->device_.Feed({'m'});
  ASSERT_TRUE(wait.WaitEnded());
  ASSERT_TRUE(ResultOf(this->port_, wait).ok);
  EXPECT_EQ(mask, DWORD{EV_RXCHAR});
  EXPECT_EQ(ReadAll(this->port_, 1), Bytes("m"));
}

// ---------------------------------------------------------------------------------------------
// Closing and hanging up

TYPED_TEST(PortContract, ClosingEndsEveryPendingOperationFirst) {
  OverlappedOp read, wait;
  std::uint8_t buffer[8];
  DWORD mask = 0;
  this->StartPendingRead(read, buffer, sizeof buffer);
  this->StartPendingEventWait(wait, &mask);
  // Close resets port_, so the old value is kept to show that a closed handle is refused.
  const HANDLE closed = this->port_;
  this->Close();
  for (OverlappedOp* op : {&read, &wait}) {
    // Checked without waiting: both operations must have ended by the time CloseHandle returns, as
    // their buffers belong to the caller. The status is read from the OVERLAPPED itself because
    // the handle can no longer be asked.
    EXPECT_TRUE(op->Signalled());
    EXPECT_EQ(op->ov.Internal, ERROR_OPERATION_ABORTED);
  }
  EXPECT_FALSE(ReadFile(closed, buffer, sizeof buffer, nullptr, &read.ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TYPED_TEST(PortContract, ClosingEndsAHeldWrite) {
  if (!TypeParam::kCanHoldWrites) GTEST_SKIP() << "the far end's buffers are not the port's";
  const contract::Bytes big(TypeParam::kHeldWriteBytes, 'w');  // outlives the write
  OverlappedOp held;
  this->StartHeldWrite(held, big);
  this->Close();
  EXPECT_TRUE(held.Signalled());
  EXPECT_EQ(held.ov.Internal, ERROR_OPERATION_ABORTED);
}

TYPED_TEST(PortContract, AHangUpEndsWhatIsPendingAndEveryLaterCallWith6) {
  if (!TypeParam::kCanHangUp) GTEST_SKIP() << "nothing at the far end can go away";
  OverlappedOp read, wait, held;
  std::uint8_t buffer[8];
  DWORD mask = 0;
  this->StartPendingRead(read, buffer, sizeof buffer);
  this->StartPendingEventWait(wait, &mask);
  // The held write joins the list only where the backend can hold one; for ser2net the read and
  // the event wait are checked alone.
  std::vector<OverlappedOp*> pending{&read, &wait};
  const contract::Bytes big(TypeParam::kHeldWriteBytes, 'w');
  if (TypeParam::kCanHoldWrites) {
    this->StartHeldWrite(held, big);
    pending.push_back(&held);
  }
  this->device_.HangUp();
  for (OverlappedOp* op : pending) {
    // Unlike a purge or a close, a hang-up happens at the far end and takes time to reach the
    // port, so each operation is waited for.
    ASSERT_TRUE(op->WaitEnded());
    const Outcome r = ResultOf(this->port_, *op);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_INVALID_HANDLE);
  }

  // One OverlappedOp can serve the three calls below because each must fail in the call and leave
  // nothing pending.
  OverlappedOp later;
  DWORD errors = 0;
  DCB dcb{};
  EXPECT_FALSE(ReadFile(this->port_, buffer, sizeof buffer, nullptr, &later.ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(WriteFile(this->port_, "x", 1, nullptr, &later.ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(WaitCommEvent(this->port_, &mask, &later.ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ClearCommError(this->port_, &errors, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(PurgeComm(this->port_, PURGE_RXABORT));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(GetCommState(this->port_, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The handle itself stays until it is closed.
  EXPECT_TRUE(CloseHandle(this->port_));
  this->port_ = INVALID_HANDLE_VALUE;
}

TYPED_TEST(PortContract, ASecondOpeningOfAnOpenDeviceIsRefused) {
  if (!TypeParam::kExclusive) GTEST_SKIP() << "each opening is a connection of its own";
  SetLastError(0);
  EXPECT_EQ(OpenPort(this->device_.Name()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // The refusal must last only as long as the first opening: once that is closed, the same name
  // opens again.
  this->Close();
  const HANDLE again = OpenPort(this->device_.Name());
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
  // TearDown knows only port_, so this second handle is closed here.
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
}

}  // namespace

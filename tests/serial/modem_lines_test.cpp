// Modem lines: EscapeCommFunction, GetCommModemStatus and the modem-line events, on the
// simulated device's scripted lines and on the tty road (a pseudo-terminal given a UART's lines
// by the platform's stand-in, and a bare one, which has none).
#include <gtest/gtest.h>
#include <platform/sim_device.h>
#include <platform/testing.h>
#include <platform/winapi.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

#include "serial/overlapped_op.h"
#include "serial/url_io.h"
#include "support/pty_pair.h"

using namespace serial_test;
using platform::sim::SimDevice;
using platform::testing::ModemLineStandIn;

namespace {

// Upper limit, in milliseconds, for every wait on another thread's progress: 10 seconds, so an
// event that never comes fails the test instead of hanging it.
constexpr DWORD kBoundMs = 10000;

// Begins a wait that must go pending.
void StartPendingWait(HANDLE port, OverlappedOp& op, DWORD* mask) {
  // The port fills in both op and mask when the wait ends, so the caller must keep them alive
  // until then. A failed ASSERT here leaves only this helper, not the test that called it.
  ASSERT_FALSE(WaitCommEvent(port, mask, &op.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
}

// Ends with the event word of a wait that ended, or fails the test.
DWORD EndedWith(HANDLE port, OverlappedOp& op, const DWORD& mask) {
  // mask comes by reference because the port writes it as the wait ends; a copy taken at the call
  // would hold the old word. The checks are EXPECTs since ASSERT cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(op.WaitEnded(kBoundMs));
  const Outcome r = ResultOf(port, op);
  EXPECT_TRUE(r.ok) << r.error;
  return mask;
}

// ---------------------------------------------------------------------------------------------
// The simulated device

class SimModemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name must be registered before OpenPort can find it. Keeping the shared pointer lets a
    // test script the device, and still ask it for its state after the port is closed.
    device_ = SimDevice::Register("sim:modem");
    port_ = OpenPort("sim:modem");
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetIntervalTimeouts(port_, 250));
  }
  void TearDown() override {
    // Tests that close the port themselves put INVALID_HANDLE_VALUE back, so the handle is not
    // closed twice. The check also covers a SetUp that failed to open, since TearDown runs then
    // too.
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
  }
  std::shared_ptr<SimDevice> device_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(SimModemTest, EscapeFunctionsDriveTheControlLinesAndOthersAreRefused) {
  using Lines = SimDevice::ControlLines;
  EXPECT_EQ(device_->Controls(), (Lines{.dtr = true, .rts = true})) << "raised by the opening";
  // The rows build on each other: each expected state is the one before with a single line
  // changed, so their order matters. SETBREAK, for example, comes with both lines down and must
  // leave them down. The last row is back at the state after the opening.
  struct Case {
    DWORD function;
    Lines after;
  } cases[] = {
      {CLRDTR, {.dtr = false, .rts = true}},
      {CLRRTS, {.dtr = false, .rts = false}},
      {SETBREAK, {.dtr = false, .rts = false, .breakOn = true}},
      {SETDTR, {.dtr = true, .rts = false, .breakOn = true}},
      {CLRBREAK, {.dtr = true, .rts = false}},
      {SETRTS, {.dtr = true, .rts = true}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(EscapeCommFunction(port_, c.function)) << c.function << " " << GetLastError();
    EXPECT_EQ(device_->Controls(), c.after) << c.function;
  }
  for (DWORD other : {0u, 1u, 2u, 7u, 10u, 0xFFFFFFFFu}) {  // XOFF, XON, reset: not ours
    // Clears the code left by the previous round, which is the same one and would otherwise
    // satisfy the check below by itself.
    SetLastError(0);
    EXPECT_FALSE(EscapeCommFunction(port_, other)) << other;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << other;
  }
  // The refused functions must not have touched a line: this is still the state the last row of
  // the table left.
  EXPECT_EQ(device_->Controls(), (Lines{.dtr = true, .rts = true}));
  CloseHandle(port_);
  port_ = INVALID_HANDLE_VALUE;
  EXPECT_EQ(device_->Controls(), Lines{}) << "dropped at the close";
}

TEST_F(SimModemTest, TheStatusIsTheScriptedInputs) {
  // Starts at a value that is not zero, so that reading 0 proves the call wrote the status.
  DWORD status = 0xDEAD;
  ASSERT_TRUE(GetCommModemStatus(port_, &status));
  EXPECT_EQ(status, 0u);
  // In numbers, 0x10 | 0x80 | 0x0F is scripted as 0x9F and must read back as 0x90.
  device_->SetModemLines(MS_CTS_ON | MS_RLSD_ON | 0x0F);  // the low bits are no lines
  ASSERT_TRUE(GetCommModemStatus(port_, &status));
  EXPECT_EQ(status, DWORD{MS_CTS_ON | MS_RLSD_ON});
  // The script replaces the whole set of inputs instead of adding to it: CTS and RLSD are off
  // again after this.
  device_->SetModemLines(MS_DSR_ON | MS_RING_ON);
  ASSERT_TRUE(GetCommModemStatus(port_, &status));
  EXPECT_EQ(status, DWORD{MS_DSR_ON | MS_RING_ON});
  EXPECT_FALSE(GetCommModemStatus(port_, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(SimModemTest, EachLineThatChangesEndsAWaitForItsEventOnly) {
  struct Case {
    DWORD lines;
    DWORD event;
  } cases[] = {
      {MS_CTS_ON, EV_CTS}, {MS_DSR_ON, EV_DSR}, {MS_RLSD_ON, EV_RLSD}, {MS_RING_ON, EV_RING}};
  for (const Case& c : cases) {
    // Each round begins with all four inputs off, which the last SetModemLines of the round before
    // sees to. Only then is switching them all on a change of every line.
    ASSERT_TRUE(SetCommMask(port_, EV_ERR | c.event));
    OverlappedOp wait;
    DWORD mask = 0;
    StartPendingWait(port_, wait, &mask);
    // The device is told of a wait for its lines only while the mask holds one of their events,
    // and must be released when the wait ends.
    EXPECT_TRUE(device_->ModemWaitPending());
    device_->SetModemLines(MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON | MS_RING_ON);
    // Every line changed; the mask asks for one.
    EXPECT_EQ(EndedWith(port_, wait, mask), c.event);
    EXPECT_FALSE(device_->ModemWaitPending());

    // Back to off: a line the mask does not hold leaves the wait pending.
    OverlappedOp next;
    StartPendingWait(port_, next, &mask);
    // For the CTS row the inputs go from all four on to CTS alone: DSR, RLSD and RING drop, but
    // the mask holds none of them. The later step to 0 drops CTS itself, and a line going off
    // counts as a change just as one going on does.
    device_->SetModemLines(c.lines);
    EXPECT_FALSE(next.Signalled()) << c.event;
    device_->SetModemLines(0);
    EXPECT_EQ(EndedWith(port_, next, mask), c.event);
  }
}

TEST_F(SimModemTest, AChangeIsKeptForTheNextWaitOnlyWhileTheMaskHoldsIt) {
  ASSERT_TRUE(SetCommMask(port_, EV_ERR));
  device_->SetModemLines(MS_CTS_ON);  // before the mask asks: no event
  ASSERT_TRUE(SetCommMask(port_, EV_ERR | EV_CTS | EV_DSR));
  // CTS is on both before and after this call, so only DSR changes. That is why the next wait
  // reports EV_DSR alone although the mask now holds EV_CTS too.
  device_->SetModemLines(MS_CTS_ON | MS_DSR_ON);  // asked for, no wait pending: kept
  OverlappedOp wait;
  DWORD mask = 0;
  ASSERT_TRUE(WaitCommEvent(port_, &mask, &wait.ov)) << GetLastError();
  EXPECT_EQ(mask, DWORD{EV_DSR});
  OverlappedOp next;
  // Pending again: the kept EV_DSR was handed out once and is gone.
  StartPendingWait(port_, next, &mask);
  // Setting a mask ends a pending wait successfully with an event word of 0, which callers must
  // tell apart from a real event.
  ASSERT_TRUE(SetCommMask(port_, EV_ERR));
  EXPECT_EQ(EndedWith(port_, next, mask), 0u);
}

TEST_F(SimModemTest, AMaskWithoutModemBitsNeverHearsTheLines) {
  ASSERT_TRUE(SetCommMask(port_, EV_ERR | EV_RXCHAR));
  OverlappedOp wait;
  DWORD mask = 0;
  StartPendingWait(port_, wait, &mask);
  // A wait is pending on the port, yet the device is not asked to watch its lines, because the
  // mask holds no modem event.
  EXPECT_FALSE(device_->ModemWaitPending());
  device_->SetModemLines(MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON | MS_RING_ON);
  EXPECT_FALSE(wait.Signalled());
  // Data the mask does ask for shows that the wait was still alive after the line changes, not
  // lost.
  device_->Feed("x");
  EXPECT_EQ(EndedWith(port_, wait, mask), DWORD{EV_RXCHAR});
  EXPECT_EQ(ReadAll(port_, 1), Bytes("x"));
}

TEST_F(SimModemTest, ABreakEndsAWaitForEvBreak) {
  ASSERT_TRUE(SetCommMask(port_, EV_BREAK));
  OverlappedOp wait;
  DWORD mask = 0;
  StartPendingWait(port_, wait, &mask);
  device_->RaiseBreak();
  EXPECT_EQ(EndedWith(port_, wait, mask), DWORD{EV_BREAK});
  // The break is also recorded as a line error, which stays to be read here after the event has
  // been delivered.
  DWORD errors = 0;
  ASSERT_TRUE(ClearCommError(port_, &errors, nullptr));
  EXPECT_EQ(errors, DWORD{CE_BREAK});
}

TEST_F(SimModemTest, AFailureOrAHangUpIsReported) {
  // FailNext scripts the device's own answer to the next call of that name, and the port must pass
  // the code on unchanged.
  device_->FailNext("EscapeCommFunction", ERROR_GEN_FAILURE);
  EXPECT_FALSE(EscapeCommFunction(port_, SETDTR));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  device_->FailNext("GetCommModemStatus", ERROR_ACCESS_DENIED);
  DWORD status = 0;
  EXPECT_FALSE(GetCommModemStatus(port_, &status));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  ASSERT_TRUE(SetCommMask(port_, EV_CTS));
  OverlappedOp wait;
  DWORD mask = 0;
  StartPendingWait(port_, wait, &mask);
  device_->HangUp();
  // EndedWith does not fit here, because it expects success: a hang-up ends the wait with an
  // error, and later calls on the handle fail with the same one.
  ASSERT_TRUE(wait.WaitEnded(kBoundMs));
  EXPECT_EQ(ResultOf(port_, wait).error, ERROR_INVALID_HANDLE);
  EXPECT_FALSE(device_->ModemWaitPending());
  EXPECT_FALSE(EscapeCommFunction(port_, SETDTR));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(GetCommModemStatus(port_, &status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SimModemTest, AnInjectedFaultFailsTheCallBeforeTheDeviceSeesIt) {
  using platform::testing::FaultKind;
  // No error is given, and the call is expected to fail with ERROR_GEN_FAILURE; the second fault
  // names its own code.
  platform::testing::InjectFault({.kind = FaultKind::EscapeCommFunction});
  platform::testing::InjectFault(
      {.kind = FaultKind::GetCommModemStatus, .error = ERROR_ACCESS_DENIED});
  EXPECT_FALSE(EscapeCommFunction(port_, CLRDTR));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  // CLRDTR would have lowered the line, so DTR still being up shows the request never got through.
  // The call log below confirms it for both functions.
  EXPECT_TRUE(device_->Controls().dtr);
  DWORD status = 0;
  EXPECT_FALSE(GetCommModemStatus(port_, &status));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  for (const auto& call : device_->Calls()) {
    EXPECT_NE(call.name, "EscapeCommFunction");
    EXPECT_NE(call.name, "GetCommModemStatus");
  }
}

// ---------------------------------------------------------------------------------------------
// The tty road: a pseudo-terminal with a UART's lines (the platform's stand-in)

class TtyModemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = OpenPort(pty_.SlavePath());
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(SetIntervalTimeouts(port_, 250));
  }
  void TearDown() override {
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
  }
  // A wait that begins pending must have the watcher's TIOCMIWAIT blocked in the stand-in.
  void StartWatchedWait(OverlappedOp& op, DWORD* mask) {
    StartPendingWait(port_, op, mask);
    ASSERT_TRUE(lines_->WaitForWaiting(1, kBoundMs));
  }

  std::unique_ptr<ModemLineStandIn> lines_ = std::make_unique<ModemLineStandIn>();
  test::PtyPair pty_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(TtyModemTest, EscapeFunctionsReachTheDriverAndTheStatusComesFromIt) {
  // Again each row starts from the lines the previous one left, the first from DTR and RTS both
  // up.
  struct Case {
    DWORD function;
    bool dtr, rts, breakOn;
  } cases[] = {{CLRDTR, false, true, false},   {CLRRTS, false, false, false},
               {SETBREAK, false, false, true}, {SETRTS, false, true, true},
               {CLRBREAK, false, true, false}, {SETDTR, true, true, false}};
  for (const Case& c : cases) {
    ASSERT_TRUE(EscapeCommFunction(port_, c.function)) << c.function << " " << GetLastError();
    EXPECT_EQ(lines_->Dtr(), c.dtr) << c.function;
    EXPECT_EQ(lines_->Rts(), c.rts) << c.function;
    EXPECT_EQ(lines_->Break(), c.breakOn) << c.function;
  }
  lines_->SetInputs(MS_CTS_ON | MS_RING_ON);
  DWORD status = 0;
  ASSERT_TRUE(GetCommModemStatus(port_, &status));
  EXPECT_EQ(status, DWORD{MS_CTS_ON | MS_RING_ON});
}

TEST_F(TtyModemTest, TheDriversErrorsBecomeCodes) {
  // Each row pairs a tty request with the call that issues it: TIOCMBIS raises lines, TIOCMBIC
  // drops them, TIOCSBRK and TIOCCBRK turn the break on and off, and TIOCMGET reads the inputs.
  // ENOTTY and EINVAL both mean the driver has no such request, so they share one code.
  struct Case {
    unsigned long request;
    int errnoValue;
    DWORD function;  // 0: GetCommModemStatus
    DWORD error;
  } cases[] = {
      {TIOCMBIS, ENOTTY, SETDTR, ERROR_NOT_SUPPORTED},
      {TIOCMBIC, EINVAL, CLRRTS, ERROR_NOT_SUPPORTED},
      {TIOCSBRK, EPERM, SETBREAK, ERROR_ACCESS_DENIED},
      {TIOCCBRK, EBUSY, CLRBREAK, ERROR_BUSY},
      {TIOCMGET, ENOTTY, 0, ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    lines_->FailNext(c.request, c.errnoValue);
    DWORD status = 0;
    SetLastError(0);
    EXPECT_FALSE(c.function ? EscapeCommFunction(port_, c.function)
                            : GetCommModemStatus(port_, &status));
    EXPECT_EQ(GetLastError(), c.error) << c.errnoValue;
  }
  // SETDTR uses the request that failed in the first row, so its success shows that nothing of
  // that failure was remembered.
  EXPECT_TRUE(EscapeCommFunction(port_, SETDTR)) << "one failure, not a broken port";
}

TEST_F(TtyModemTest, TheWatcherRunsOnlyWhileAWaitForTheLinesIsPending) {
  ASSERT_TRUE(SetCommMask(port_, EV_ERR | EV_RXCHAR));
  OverlappedOp plain;
  DWORD mask = 0;
  StartPendingWait(port_, plain, &mask);
  ASSERT_TRUE(SetCommMask(port_, EV_ERR | EV_CTS));  // ends the plain wait
  EXPECT_EQ(EndedWith(port_, plain, mask), 0u);
  // WaitsBegun counts every TIOCMIWAIT since the start, while Waiting counts those blocked now.
  // Zero here means that no watcher was ever started for the plain wait.
  EXPECT_EQ(lines_->WaitsBegun(), 0) << "no wait asked for the lines yet";

  // A change ends the wait; the watcher's thread ends with it.
  OverlappedOp wait;
  StartWatchedWait(wait, &mask);
  lines_->SetInputs(MS_DSR_ON);  // not asked for: the wait runs on
  // DSR stays on in this second set, so CTS is the only line that changes and the only event to
  // report.
  lines_->SetInputs(MS_DSR_ON | MS_CTS_ON);
  EXPECT_EQ(EndedWith(port_, wait, mask), DWORD{EV_CTS});
  // Read at once, with no time allowed: by the time the ended wait is seen, the watcher must
  // already have left its TIOCMIWAIT.
  EXPECT_EQ(lines_->Waiting(), 0) << "its thread ended with it";

  // A new mask ends the wait: its thread is stopped by its signal.
  OverlappedOp ended;
  StartWatchedWait(ended, &mask);
  // The mask is the same as before; setting it ends the pending wait all the same.
  ASSERT_TRUE(SetCommMask(port_, EV_ERR | EV_CTS));
  EXPECT_EQ(EndedWith(port_, ended, mask), 0u);
  EXPECT_EQ(lines_->Waiting(), 0);

  // So does arriving data the mask asks for, and the close.
  ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR | EV_CTS));
  OverlappedOp data;
  StartWatchedWait(data, &mask);
  ASSERT_TRUE(pty_.Send("d"));
  EXPECT_EQ(EndedWith(port_, data, mask), DWORD{EV_RXCHAR});
  EXPECT_EQ(lines_->Waiting(), 0);
  // Takes the byte out before the next wait, which has to begin pending.
  EXPECT_EQ(ReadAll(port_, 1), Bytes("d"));
  OverlappedOp closed;
  StartWatchedWait(closed, &mask);
  ASSERT_TRUE(CloseHandle(port_));
  port_ = INVALID_HANDLE_VALUE;
  // The handle is gone, so ResultOf cannot be asked; the outcome is read from the OVERLAPPED
  // itself, which has to outlive the close.
  EXPECT_EQ(closed.ov.Internal, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(lines_->Waiting(), 0) << "joined by the close";
}

TEST_F(TtyModemTest, AWaitBegunOnAThreadThatBlocksEverySignalIsStillStopped) {
  ASSERT_TRUE(SetCommMask(port_, EV_CTS));
  OverlappedOp wait;
  DWORD mask = 0;
  // The watcher is stopped by a signal, and a new thread inherits the signal mask of its creator.
  // Unless the watcher unblocks its signal, one started from this thread could never be
  // interrupted, and the SetCommMask below would not get it out of TIOCMIWAIT.
  std::thread blocking([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);  // the watcher's thread inherits this mask
    StartPendingWait(port_, wait, &mask);
  });
  // The beginning thread is gone before the wait ends; op and mask live in the test's frame, so
  // they remain valid.
  blocking.join();
  ASSERT_TRUE(lines_->WaitForWaiting(1, kBoundMs));
  ASSERT_TRUE(SetCommMask(port_, EV_CTS));
  EXPECT_EQ(EndedWith(port_, wait, mask), 0u);
  EXPECT_EQ(lines_->Waiting(), 0);
}

TEST_F(TtyModemTest, ChangesBetweenWaitsAndRingsOverBeforeAnyoneLookedAreNotLost) {
  ASSERT_TRUE(SetCommMask(port_, EV_RLSD | EV_RING));
  lines_->SetInputs(MS_RLSD_ON);  // no wait pending: seen by the next one's first look
  OverlappedOp first;
  DWORD mask = 0;
  ASSERT_TRUE(WaitCommEvent(port_, &mask, &first.ov)) << GetLastError();
  EXPECT_EQ(mask, DWORD{EV_RLSD});
  EXPECT_EQ(lines_->WaitsBegun(), 0) << "ended at its first look";

  OverlappedOp ring;
  StartWatchedWait(ring, &mask);
  // The level is off before and after the pulse, so comparing two readings of the inputs would
  // show nothing.
  lines_->Pulse(MS_RING_ON);  // on and off: only the driver's counts show it
  EXPECT_EQ(EndedWith(port_, ring, mask), DWORD{EV_RING});

  // Without counts the driver still says a watched line changed: which one cannot be known.
  lines_->ShowCounts(false);
  OverlappedOp uncounted;
  StartWatchedWait(uncounted, &mask);
  lines_->Pulse(MS_RING_ON);
  // Only RING pulsed, but with no counts and unchanged levels the port reports all the lines the
  // mask holds, preferring an event too many to one lost.
  EXPECT_EQ(EndedWith(port_, uncounted, mask), DWORD{EV_RLSD | EV_RING});
}

TEST_F(TtyModemTest, AWatchOnAHungUpLineEndsWithTheHangUp) {
  ASSERT_TRUE(SetCommMask(port_, EV_CTS));
  OverlappedOp wait;
  DWORD mask = 0;
  StartWatchedWait(wait, &mask);
  lines_->HangUp();
  pty_.CloseMaster();
  ASSERT_TRUE(wait.WaitEnded(kBoundMs));
  EXPECT_EQ(ResultOf(port_, wait).error, ERROR_INVALID_HANDLE);
  // Here the count is given time to reach 0, since the wait may be seen to end before the watcher
  // has left.
  EXPECT_TRUE(lines_->WaitForWaiting(0, kBoundMs));
}

TEST_F(TtyModemTest, ADriverThatCannotWaitLeavesTheWaitToItsOtherEvents) {
  lines_->FailNext(TIOCMIWAIT, ENOTTY);
  ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR | EV_CTS));
  OverlappedOp wait;
  DWORD mask = 0;
  StartPendingWait(port_, wait, &mask);
  // The failed request counts as begun. Waiting for it makes sure the data arrives after the
  // watcher has given up, which is the case under test.
  ASSERT_TRUE(lines_->WaitForWaitsBegun(1, kBoundMs));
  ASSERT_TRUE(pty_.Send("z"));
  EXPECT_EQ(EndedWith(port_, wait, mask), DWORD{EV_RXCHAR});
  EXPECT_EQ(ReadAll(port_, 1), Bytes("z"));
  // Its next wait does not ask the driver again, and still sees a change at its first look.
  lines_->SetInputs(MS_CTS_ON);
  OverlappedOp next;
  ASSERT_TRUE(WaitCommEvent(port_, &mask, &next.ov)) << GetLastError();
  EXPECT_EQ(mask, DWORD{EV_CTS});
  EXPECT_EQ(lines_->WaitsBegun(), 1) << "the one that failed";
}

// ---------------------------------------------------------------------------------------------
// A bare pseudo-terminal: no modem lines

TEST(PtyModem, APtyOpensWithoutLinesSaysSoAndAWaitForThemWaitsForTheRest) {
  test::PtyPair pty;
  const HANDLE port = OpenPort(pty.SlavePath());
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(SetIntervalTimeouts(port, 250));
  for (DWORD function : {SETDTR, CLRDTR, SETRTS, CLRRTS, SETBREAK, CLRBREAK}) {
    SetLastError(0);
    EXPECT_FALSE(EscapeCommFunction(port, function)) << function;
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED) << function;
  }
  DWORD status = 0;
  EXPECT_FALSE(GetCommModemStatus(port, &status));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // The mask is accepted with all four line events although the port has no lines; they simply
  // never come, and EV_RXCHAR still ends the wait.
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR | EV_CTS | EV_DSR | EV_RLSD | EV_RING));
  OverlappedOp wait;
  DWORD mask = 0;
  StartPendingWait(port, wait, &mask);
  ASSERT_TRUE(pty.Send("p"));
  EXPECT_EQ(EndedWith(port, wait, mask), DWORD{EV_RXCHAR});
  CloseHandle(port);
}

// ---------------------------------------------------------------------------------------------
// A real UART, where the machine has one with a loopback plug (RTS to CTS, DTR to DSR and DCD)

TEST(RealUartModem, TheDriversWaitHearsTheLinesTheLoopbackPlugTurns) {
  const char* name = std::getenv("COMUNICACAO_LOOPBACK_UART");
  // An empty value counts as unset, so the test is skipped rather than failing to open a port with
  // no name.
  if (name == nullptr || *name == 0) {
    GTEST_SKIP() << "no real UART here: set COMUNICACAO_LOOPBACK_UART to a port with a "
                    "loopback plug (RTS to CTS, DTR to DSR and DCD)";
  }
  const HANDLE port = OpenPort(name);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << name << " " << GetLastError();
  // Both outputs go down before the mask is set, so the plug's inputs start off and the changes
  // made here are not kept as events for the first wait.
  ASSERT_TRUE(EscapeCommFunction(port, CLRRTS)) << GetLastError();
  ASSERT_TRUE(EscapeCommFunction(port, CLRDTR)) << GetLastError();
  ASSERT_TRUE(SetCommMask(port, EV_CTS | EV_DSR | EV_RLSD));
  // The status column adds up over the rows: SETRTS brings CTS, SETDTR adds DSR and DCD while CTS
  // stays, and CLRRTS takes only CTS away.
  struct Case {
    DWORD function;
    DWORD events;
    DWORD status;
  } cases[] = {{SETRTS, EV_CTS, MS_CTS_ON},
               {SETDTR, EV_DSR | EV_RLSD, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON},
               {CLRRTS, EV_CTS, MS_DSR_ON | MS_RLSD_ON}};
  for (const Case& c : cases) {
    OverlappedOp wait;
    DWORD mask = 0;
    StartPendingWait(port, wait, &mask);
    ASSERT_TRUE(EscapeCommFunction(port, c.function)) << GetLastError();
    DWORD seen = EndedWith(port, wait, mask);
    // DSR and DCD may turn a moment apart: the second is the next wait's.
    for (int extra = 0; extra < 2 && (seen & c.events) != c.events; ++extra) {
      OverlappedOp more;
      // If the first wait ended with EV_DSR alone, EV_RLSD is still missing from seen. The next
      // wait either returns it at once, with mask already filled, or goes pending and is waited
      // for; both ways the word is added to seen.
      if (!WaitCommEvent(port, &mask, &more.ov)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        mask = EndedWith(port, more, mask);
      }
      seen |= mask;
    }
    // Compared for equality, so an event the row does not expect fails the test just as a missing
    // one does.
    EXPECT_EQ(seen, c.events) << c.function;
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(port, &status));
    // The plug does not drive the ring input, so its level is left out of the comparison.
    EXPECT_EQ(status & ~DWORD{MS_RING_ON}, c.status) << c.function;
  }
  CloseHandle(port);
}

}  // namespace

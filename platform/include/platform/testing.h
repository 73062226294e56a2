// Test hooks of the platform layer: fault injection, the debugger-output sink and heap counts.
// Production code never calls these; when no fault is armed a call pays one relaxed atomic load.
#pragma once

#include <platform/winapi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::testing {

// The kinds of call a fault can be armed for.
enum class FaultKind {
  CreateEvent,
  LocalAlloc,
  PostMessage,        // PostMessageA
  PostThreadMessage,  // PostThreadMessageA
  CreateThread,       // TThread construction
  Wait,               // WaitForSingleObject, WaitForMultipleObjects, MsgWaitForMultipleObjects
  FormatMessage,
  CreateFile,
  GetCommState,
  SetCommState,
  SetCommTimeouts,
  SetCommMask,
  WaitCommEvent,
  ReadFile,
  WriteFile,
  GetOverlappedResult,
  ClearCommError,
  PurgeComm,
  EscapeCommFunction,
  GetCommModemStatus,
};

struct Fault {
  FaultKind kind;
  DWORD error = ERROR_GEN_FAILURE;  // the last error the failing call leaves
  int skip = 0;                     // let this many matching calls through first
  int times = 1;                    // then fail this many (-1: every one from then on)
  // For FaultKind::Wait: what the failing wait returns (WAIT_FAILED, or any other value to
  // drive a caller's "unexpected value" road).
  DWORD waitResult = WAIT_FAILED;
  // Only calls made on a thread for which this returns true count (evaluated on the calling
  // thread, e.g. [] { return dynamic_cast<TReadThread*>(TThread::Current()); }). Empty: any.
  std::function<bool()> onThread = {};
};

void InjectFault(Fault fault);
void ClearFaults();
// How many armed faults have fired since the last ClearFaults.
int FaultsFired();

// Consulted by the platform's own calls: true when this call must fail; then `error` (and for
// waits `waitResult`) say how. Cheap when nothing is armed.
bool ShouldFail(FaultKind kind, DWORD* error, DWORD* waitResult = nullptr);

// Debugger output: each OutputDebugStringA text goes to stderr on a line of its own when shown
// (platform/debug_output.h), else nowhere. A capture receives every text, shown or not, in
// place of stderr until it is destroyed.
class DebugOutputCapture {
 public:
  DebugOutputCapture();
  ~DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;
  std::vector<std::string> Texts() const;
  // Waits (without polling) until `text` has been output, up to `timeoutMs`.
  bool WaitFor(const std::string& text, DWORD timeoutMs) const;
};

// Waits (without polling) until some thread is blocked in a wait that includes `handle`, up to
// `timeoutMs`; false on time-out or for a handle that is not waitable. Lets a test act exactly
// while another thread's wait is in progress.
bool WaitUntilWaitedOn(HANDLE handle, DWORD timeoutMs);

// What a failed check does (platform/checks.h): abort (true), or log once (standard error and
// the debugger output) and go on (false). The build chooses the start value; a test that breaks
// a rule on purpose sets the one it means to see. The checks library's own switch
// (checks/testing.h) is the same one.
void SetCheckFailureAborts(bool aborts);
bool CheckFailureAborts();

// A stand-in for a UART's modem lines. A tty opened while one is installed (a pseudo-terminal
// too) sends its modem-line calls here instead of to the kernel (TIOCMBIS, TIOCMBIC, TIOCSBRK,
// TIOCCBRK, TIOCMGET, TIOCGICOUNT, TIOCMIWAIT), so the tty road runs where there is no UART.
// Its TIOCMIWAIT blocks in a real system call, so the signal that ends a port's wait ends it
// here as on a driver. Thread-safe; waits sleep (no polling) and give up after `timeoutMs`.
class ModemLineStandIn {
 public:
  ModemLineStandIn();   // installs it, in place of an earlier one
  ~ModemLineStandIn();  // uninstalls it; a tty opened meanwhile keeps it until it closes
  ModemLineStandIn(const ModemLineStandIn&) = delete;
  ModemLineStandIn& operator=(const ModemLineStandIn&) = delete;

  // The inputs are now these (MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON): each line that
  // changed is counted, and a TIOCMIWAIT for it ends.
  void SetInputs(DWORD modemStatus);
  // These lines go on and off again at once, as a ring does: counted, their state as before.
  void Pulse(DWORD modemStatus);
  // Whether TIOCGICOUNT answers (the driver shows its counts); it does at the start.
  void ShowCounts(bool shown);
  // The next call of `request` (TIOCMGET, TIOCMBIS, TIOCMBIC, TIOCSBRK, TIOCCBRK, TIOCMIWAIT)
  // fails with `errnoValue`.
  void FailNext(unsigned long request, int errnoValue);
  // The device goes away: a TIOCMIWAIT blocked here ends with EIO, and so does every later call.
  void HangUp();

  // DTR and RTS start raised, as a tty's opening leaves them; break starts off.
  bool Dtr() const;
  bool Rts() const;
  bool Break() const;
  // TIOCMIWAIT calls blocked here now, and begun in all.
  int Waiting() const;
  int WaitsBegun() const;
  bool WaitForWaiting(int count, DWORD timeoutMs) const;
  bool WaitForWaitsBegun(int count, DWORD timeoutMs) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Blocks from LocalAlloc not yet released by LocalFree, process-wide.
std::int64_t LiveLocalBlocks();

// Registered windows and thread queues still alive, process-wide (for leak checks).
std::int64_t LiveWindows();
std::int64_t LiveHandles();
// Threads whose message queue exists (made at first use of messaging, gone at thread end).
std::int64_t LiveMessageQueues();

}  // namespace platform::testing

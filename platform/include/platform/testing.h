// Test hooks of the platform layer: fault injection, the debugger-output sink and heap counts.
// Production code never calls these; when no fault is armed a call pays one relaxed atomic load.
#pragma once

#include <platform/winapi.h>

#include <cstdint>
#include <functional>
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

// Blocks from LocalAlloc not yet released by LocalFree, process-wide.
std::int64_t LiveLocalBlocks();

// Registered windows and thread queues still alive, process-wide (for leak checks).
std::int64_t LiveWindows();
std::int64_t LiveHandles();
// Threads whose message queue exists (made at first use of messaging, gone at thread end).
std::int64_t LiveMessageQueues();

}  // namespace platform::testing

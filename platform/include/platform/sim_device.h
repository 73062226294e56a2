// A simulated serial device for tests: registered under a name, opened by CreateFileA like a
// port, and scripted from the test. It honours the same contract as a real tty port (read
// interval rule, overlapped completion, purge, comm events, hang-up) and makes reachable the
// roads a pseudo-terminal cannot: line errors, short and held writes, failing calls.
//
// Every method is thread-safe. Waits never poll: they sleep on a condition variable and give
// up after `timeoutMs`, returning false.
#pragma once

#include <platform/winapi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::sim {

// One call the port received, in order: "ReadFile", "WriteFile", "WaitCommEvent",
// "SetCommMask", "ClearCommError", "PurgeComm", "GetCommState", "SetCommState",
// "GetCommProperties", "SetCommTimeouts", "GetOverlappedResult", "CloseHandle".
struct Call {
  std::string name;
  DWORD arg = 0;  // ReadFile/WriteFile: byte count; SetCommMask: mask; PurgeComm: flags
};

class SimDevice {
 public:
  // Registers a device under `name` (any text, e.g. "sim:scale"); CreateFileA of that name
  // opens it while the returned object lives. Opens are exclusive like a real port.
  static std::shared_ptr<SimDevice> Register(const std::string& name);
  ~SimDevice();  // unregisters the name

  // Bytes "arrive on the line" now. Each call is one burst: with the component's time-outs a
  // pending read completes with what it has once the interval passes with nothing new.
  void Feed(const std::vector<std::uint8_t>& bytes);
  void Feed(const std::string& bytes);
  // A line error arrives: its bits are ORed into the error word; EV_ERR ends a pending
  // WaitCommEvent (or the next one finishes at once).
  void RaiseLineError(DWORD ceBits);
  // End a pending WaitCommEvent with this mask word (0 or any value) as if the driver did.
  void CompleteCommEvent(DWORD mask);

  // While held, writes stay pending (as flow control would hold them); Release lets them go.
  void HoldWrites(bool hold);
  // The next write moves only `bytes` bytes (0 allowed) and ends successfully.
  void ShortenNextWrite(DWORD bytes);
  // The next call of this name (see Call) fails with `error`. For ReadFile/WriteFile/
  // WaitCommEvent with `pending` true it first returns ERROR_IO_PENDING and the failure is
  // reported by GetOverlappedResult.
  void FailNext(const std::string& call, DWORD error, bool pending = false);
  // The next ReadFile completes with 0 bytes (at once, or after pending when `pending`).
  void ZeroNextRead(bool pending);

  // The device goes away: pending operations end with ERROR_INVALID_HANDLE and every later
  // call on the handle fails with it.
  void HangUp();

  // Everything written to the line so far, in order.
  std::vector<std::uint8_t> Written() const;
  bool WaitForWritten(std::size_t bytes, DWORD timeoutMs) const;
  std::vector<Call> Calls() const;
  // Waits until `count` calls named `name` have been made in all.
  bool WaitForCalls(const std::string& name, std::size_t count, DWORD timeoutMs) const;
  // True while a read / a write / a comm-event wait is pending.
  bool ReadPending() const;
  bool WritePending() const;
  bool CommEventPending() const;
  bool WaitForReadPending(DWORD timeoutMs) const;
  bool WaitForWritePending(DWORD timeoutMs) const;
  bool WaitForCommEventPending(DWORD timeoutMs) const;
  bool IsOpen() const;
  bool WaitForClosed(DWORD timeoutMs) const;
  // The line settings and time-outs last set (as a DCB read back would show them).
  DCB State() const;
  COMMTIMEOUTS Timeouts() const;

  struct Impl;

 private:
  explicit SimDevice(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::sim

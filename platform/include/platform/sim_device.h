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
// "GetCommProperties", "SetCommTimeouts", "GetOverlappedResult", "EscapeCommFunction",
// "GetCommModemStatus", "CloseHandle".
struct Call {
  std::string name;
  DWORD arg = 0;  // ReadFile/WriteFile: byte count; SetCommMask: mask; PurgeComm: flags;
                  // EscapeCommFunction: the function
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
  // A break arrives on the line: CE_BREAK in the error word, EV_BREAK (and EV_ERR) as a tty
  // reports one.
  void RaiseBreak();
  // The modem lines' inputs are now these (MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON, the
  // rest 0): GetCommModemStatus reports them, and each line that changed raises its event
  // (EV_CTS, EV_DSR, EV_RING, EV_RLSD) for a mask that holds it, in the port when this returns.
  // Under RTS/CTS flow control (the DCB's fOutxCtsFlow) writes are held while CTS is off, and
  // go on once it is on. The lines start off.
  void SetModemLines(DWORD modemStatus);
  // DTR, RTS and break as the port left them: DTR and RTS raised by the opening (as a tty's
  // driver raises them) until EscapeCommFunction says otherwise, all dropped at the close.
  struct ControlLines {
    bool dtr = false;
    bool rts = false;
    bool breakOn = false;
    bool operator==(const ControlLines&) const = default;
  };
  ControlLines Controls() const;
  // True while the port listens for modem-line changes (a wait for them is pending).
  bool ModemWaitPending() const;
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

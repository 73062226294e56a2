// The device behind a SerialPort: a tty (tty_backend.h) or the simulated device
// (sim_device.cpp). The port owns the overlapped operations, the receive queue, timing and
// events; the backend only moves bytes and settings. The simulated device's script hooks are
// not part of this: see device_script.h.
//
// Thread rules: the port calls every method but Receive with its own lock held, so a backend needs
// no lock for state only the port touches. Receive has one caller at a time: the engine thread
// without the port's lock or, for a backend that ReceivesInCaller, a caller's thread with the
// lock held; the port never lets the two overlap. A backend that is also driven from outside
// (the simulated device) takes its own lock inside these methods; it never calls back into the
// port from them.
#pragma once

#include <platform/winapi.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace platform::serial {

// The lines EscapeCommFunction drives.
enum class ControlLine { kDtr, kRts, kBreak };

// A mask's modem-line events: changes of CTS, DSR, DCD (RLSD) and the ring indicator.
inline constexpr DWORD kModemEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;

enum class IoStatus {
  kProgress,    // bytes moved
  kWouldBlock,  // nothing now; try again when the descriptor (or the backend) says so
  kHungUp,      // the device went away
  kFailed,      // `error` says why
};

struct ReceiveResult {
  IoStatus status = IoStatus::kWouldBlock;
  std::size_t bytes = 0;  // data bytes written to the caller's area, marks removed
  DWORD lineErrors = 0;   // CE_* bits found with them
  DWORD error = 0;        // for kFailed
  bool drained = false;   // nothing more is waiting now: no need to ask again before a wake
};

// Where received data bytes land, in order: a pending read's buffer, then the receive queue's
// free space (two runs where it wraps). Filled front to back; a later run only once the earlier
// ones are full.
struct ReceiveArea {
  struct Run {
    std::uint8_t* at = nullptr;
    std::size_t size = 0;
  };
  static constexpr int kMaxRuns = 3;
  Run runs[kMaxRuns];
  int count = 0;

  void Add(std::uint8_t* at, std::size_t size) {
    if (size > 0 && count < kMaxRuns) runs[count++] = {at, size};
  }
  std::size_t Room() const {
    std::size_t room = 0;
    for (int i = 0; i < count; ++i) room += runs[i].size;
    return room;
  }
};

struct SendResult {
  IoStatus status = IoStatus::kWouldBlock;
  std::size_t bytes = 0;  // bytes taken
  bool endNow = false;    // the write ends with what has moved, though short
  DWORD error = 0;        // for kFailed
};

// What a backend has of its own to send (answers its protocol owes the far end), beside writes.
struct OwnOutput {
  bool pending = false;     // bytes wait for room: the engine watches for it, write or not
  bool holdsInput = false;  // Receive takes nothing until some have gone: input is not watched
  // SendOwnOutput is due then even without room (the far end may have stopped reading).
  std::optional<std::chrono::steady_clock::time_point> giveUpAt;
};

class PortBackend {
 public:
  virtual ~PortBackend() = default;

  // The descriptor the port's engine polls, or -1: the backend then wakes the engine itself
  // (SerialPort::Wake) and is asked again after every wake-up.
  virtual int PollFd() const { return -1; }

  // Never blocks. From the engine thread without the port's lock (a backend must not let it
  // race with its other methods), or see ReceivesInCaller. The most input bytes that can turn
  // into `room` data bytes is room - 1 (see Unmark).
  virtual ReceiveResult Receive(std::uint8_t* out, std::size_t room) = 0;
  // True when the backend implements ReceiveInto: data bytes go straight to where they are
  // wanted, with no copy through the port.
  virtual bool ReceivesInPlace() const { return false; }
  // Receive with the same rules, into `area` (Room() >= 2) in place of one buffer.
  virtual ReceiveResult ReceiveInto(const ReceiveArea& area) {
    return Receive(area.runs[0].at, area.runs[0].size);
  }
  // True when the port may also call Receive from the thread that calls ReadFile, under the
  // port's lock, so a reader keeping up with a flood takes the bytes itself with no hand-off
  // through the engine. A backend whose bytes arrive by its own script keeps the engine's
  // timing instead.
  virtual bool ReceivesInCaller() const { return false; }
  // True for a stream whose end (kHungUp) comes after the bytes sent before it, all of them
  // already here: the port then hands those over before it reports the hang-up. A tty's
  // hang-up is the kernel's, and what it still held is not the port's to deliver.
  virtual bool DeliversBeforeHangUp() const { return false; }
  // True when SetLine or Flush may read the device while waiting for an answer and keep what
  // arrived for Receive (the descriptor then no longer says so): the port takes it right after,
  // for operations already pending. Requires ReceivesInCaller.
  virtual bool KeepsInputWhileWaiting() const { return false; }
  // Engine thread, port's lock held: forget any partial state of the received stream (the
  // receive side was purged).
  virtual void ResetReceive() {}
  // Bytes received by the device but not yet taken by Receive (for ClearCommError's count).
  // Port's lock held.
  virtual std::size_t PendingInput() { return 0; }
  virtual SendResult Send(const std::uint8_t* bytes, std::size_t count) = 0;
  // Port's lock held (engine). OwnOutputState may be asked at any time; SendOwnOutput is
  // called when there is room or giveUpAt has passed, and kHungUp ends the connection.
  virtual OwnOutput OwnOutputState() { return {}; }
  virtual IoStatus SendOwnOutput() { return IoStatus::kProgress; }
  // Port's lock held: the pending write has ended (done, aborted or failed). A backend that
  // keeps a chunk of it half sent forgets that chunk.
  virtual void WriteEnded() {}

  // Line fields only (see MergeLineFields). Return ERROR_SUCCESS or a platform code;
  // ERROR_INVALID_HANDLE means the device has gone.
  virtual DWORD GetLine(DCB* line) = 0;
  virtual DWORD SetLine(const DCB& dcb) = 0;
  // The line settings the device has (SP_BAUD, SP_DATABITS, SP_PARITY, SP_STOPBITS): GetLine
  // reports one it has not as the device holds it, and SetLine does not refuse it for that.
  virtual DWORD SettableParams() const { return SP_BAUD | SP_DATABITS | SP_PARITY | SP_STOPBITS; }
  virtual void Flush(bool input, bool output) = 0;

  // Modem lines, port's lock held. A device without them keeps these defaults: both calls
  // ERROR_NOT_SUPPORTED and no event ever. ERROR_INVALID_HANDLE means the device has gone.
  virtual DWORD SetControlLine(ControlLine, bool) { return ERROR_NOT_SUPPORTED; }
  virtual DWORD GetModemStatus(DWORD* /*MS_* bits*/) { return ERROR_NOT_SUPPORTED; }
  // The port's mask asks for `events` (kModemEvents bits), and a wait for them is pending or
  // not: called whenever either changes. From then on the backend counts the changes of those
  // lines; while `waiting` it also makes sure it hears of them as they come, and wakes the
  // port (a backend with no descriptor of its own for them: the waker below). *seen gets the
  // events of the lines watched until now seen since they were last taken. A backend that
  // cannot watch as asked returns why (the wait then fails with it).
  virtual DWORD WatchModemLines(DWORD /*events*/, bool /*waiting*/, DWORD* seen) {
    *seen = 0;
    return ERROR_SUCCESS;
  }
  // Events heard since the last take (here or by WatchModemLines), among those watched. The
  // port asks after every wake-up and every receive while it watches: it must be cheap.
  virtual DWORD TakeModemEvents() { return 0; }
  // Before the engine starts: how a backend's own thread wakes the engine (it takes no lock,
  // and must not be called after Close).
  virtual void SetWaker(std::function<void()>) {}

  // Once, when the handle is closed and the engine has stopped.
  virtual void Close() = 0;
};

}  // namespace platform::serial

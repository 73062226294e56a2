// The device side of a real serial port or pseudo-terminal: a non-blocking tty descriptor in
// raw mode, its received stream un-marked, line errors classified from the marks and, where
// the driver keeps them, its error counters (overruns can only be seen there).
//
// A real driver that cannot take a setting (a speed out of its range, no 5 or 6 data bits on
// many USB adapters, a field locked with TIOCSLCKTRMIOS) changes it silently; SetLine reads
// the settings back and refuses with ERROR_INVALID_PARAMETER whatever was not taken, putting
// the line back exactly as it was. A pseudo-terminal has no data bits or parity: its kernel
// holds 8 and none whatever is asked, and that is what GetLine reports (SettableParams says so);
// its speed, stop bits and flow control it keeps and reads back as a real driver does.
//
// Modem lines: DTR, RTS and break through the driver, the inputs read with TIOCMGET, their
// changes told by TIOCMIWAIT in a thread of its own (ModemWatcher) that runs only while a wait
// for them is pending; each look compares the lines and, where the driver keeps them, its
// counts with the last look, so a change between waits, or a ring over before anyone looked, is
// not lost. A tty whose driver has no modem lines (a pseudo-terminal: ENOTTY) opens all the
// same; its control calls fail with ERROR_NOT_SUPPORTED and a wait for its lines waits for the
// mask's other events. A change in the instant between one look and the next TIOCMIWAIT's
// start is seen at the next change or look: the driver's wait counts only from its own start.
//
// Thread rules: only the owning SerialPort calls it, under the port's lock except Receive from
// the engine thread. Receive alone touches the un-marking state and counters, and the port
// lets only one thread at a time be in it (the engine, or a reader under the port's lock). The
// watcher's thread touches only modemHeard_ and the waker.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "serial/line_unmarker.h"
#include "serial/modem_watcher.h"
#include "serial/port_backend.h"
#include "serial/tty_modem.h"
#include "serial/tty_termios.h"

namespace platform::serial {

class TtyBackend final : public PortBackend {
 public:
  // Takes over `fd`, already opened, locked and in raw mode with software flow control off,
  // with line errors marked in the stream unless it is a pseudo-terminal (see tty::MakeRaw).
  explicit TtyBackend(int fd);
  ~TtyBackend() override;

  int PollFd() const override { return fd_; }
  ReceiveResult Receive(std::uint8_t* out, std::size_t room) override;
  bool ReceivesInPlace() const override { return true; }
  ReceiveResult ReceiveInto(const ReceiveArea& area) override;
  bool ReceivesInCaller() const override { return true; }
  // What the kernel holds; on a marked stream the marks are counted too.
  std::size_t PendingInput() override;
  SendResult Send(const std::uint8_t* bytes, std::size_t count) override;
  DWORD GetLine(DCB* line) override;
  DWORD SetLine(const DCB& dcb) override;
  DWORD SettableParams() const override;
  void Flush(bool input, bool output) override;
  void ResetReceive() override { unmark_ = UnmarkState{}; }
  DWORD SetControlLine(ControlLine line, bool on) override;
  DWORD GetModemStatus(DWORD* status) override;
  DWORD WatchModemLines(DWORD events, bool waiting, DWORD* seen) override;
  DWORD TakeModemEvents() override;
  void SetWaker(std::function<void()> wake) override { waker_ = std::move(wake); }
  void Close() override;

 private:
  DWORD ClassifyErrors(const UnmarkCounts& marks);
  // The events of the watched lines since the last look; the look becomes the new last one.
  DWORD LookAtModemLines(DWORD* events);

  int fd_;
  // A marked stream's raw bytes, and their data bytes when they do not fit the first run.
  std::unique_ptr<std::uint8_t[]> raw_;
  std::unique_ptr<std::uint8_t[]> unmarked_;
  UnmarkState unmark_;
  std::atomic<bool> parityOn_{false};  // written under the port's lock, read by Receive
  const bool virtualFrame_;  // a pseudo-terminal: no frame, no line errors, nothing marked
  BYTE askedByteSize_ = 8;   // names a pseudo-terminal's stop bits (see GetLine)
  bool hasCounters_ = false;
  tty::LineCounters counters_;

  const std::shared_ptr<tty::ModemIo> modemIo_;
  bool hasModemLines_ = false;  // the driver answered TIOCMGET at the open
  tty::ModemSnapshot lastLook_;
  DWORD modemWatched_ = 0;
  std::atomic<bool> modemHeard_{false};  // the watcher heard a change since the last look
  std::function<void()> waker_;
  std::unique_ptr<ModemWatcher> watcher_;  // made at the first wait for the lines
};

}  // namespace platform::serial

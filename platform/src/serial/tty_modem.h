// A tty's modem lines: DTR, RTS and break driven; CTS, DSR, DCD and RI read, their changes
// counted and waited for. The calls go to the kernel (TIOCMBIS, TIOCMBIC, TIOCSBRK, TIOCCBRK,
// TIOCMGET, TIOCGICOUNT, TIOCMIWAIT) or, when a test installed one before the tty was opened,
// to its stand-in for a UART (platform/testing.h). Each returns 0 or an errno.
//
// A pseudo-terminal answers every TIOCM* call with ENOTTY: it has no modem lines. Its driver
// takes TIOCSBRK and does nothing with it, so break is answered ENOTTY there too: no line
// carries it.
#pragma once

#include <platform/winapi.h>

#include <memory>

#include "serial/port_backend.h"

namespace platform::serial::tty {

struct ModemSnapshot {
  DWORD status = 0;      // MS_* bits
  bool counted = false;  // the driver counts changes (TIOCGICOUNT): the counts are valid
  int cts = 0, dsr = 0, rng = 0, dcd = 0;
};

// The events (EV_CTS, EV_DSR, EV_RLSD, EV_RING) between two looks: a line whose state or count
// changed.
DWORD EventsBetween(const ModemSnapshot& before, const ModemSnapshot& now);

class ModemIo {
 public:
  virtual ~ModemIo() = default;
  virtual int SetControl(int fd, ControlLine line, bool on) = 0;
  virtual int Read(int fd, ModemSnapshot* now) = 0;
  // Blocks until a line of `events` changes after the call began (0); EINTR when a signal
  // came; the driver's error otherwise (EIO: hung up; ENOTTY or EINVAL: it cannot wait).
  virtual int WaitForChange(int fd, DWORD events) = 0;
};

// The stand-in a test installed, else the kernel's.
std::shared_ptr<ModemIo> ModemIoForNewTty();

}  // namespace platform::serial::tty

// Line settings and control calls of a Linux tty, through termios2 so that any whole speed is
// asked of the driver exactly (BOTHER), never rounded to a Bxxx constant.
//
// This is the only file that includes the kernel's termios definitions (they clash with
// glibc's <termios.h>). Every function returns 0 or the errno of the failing call.
#pragma once

#include <platform/winapi.h>

namespace platform::serial::tty {

// Raw mode for a port: no line editing, echo, signals or output processing; receiver on,
// modem lines ignored; with `markErrors`, framing, parity and break errors marked in the
// stream (INPCK, PARMRK, IGNPAR/IGNBRK/BRKINT off). Speed, data bits, parity, stop bits and
// flow control are kept.
int MakeRaw(int fd, bool markErrors);

// Reads the line fields of a DCB (see MergeLineFields) from the driver. `parityOn` (may be
// null) says whether the receiver checks parity.
int ReadLine(int fd, DCB* line, bool* parityOn);
// Applies the line fields of a DCB that passed ValidateLineSettings. 1.5 stop bits are CSTOPB
// with 5 data bits, the only form Linux has.
int ApplyLine(int fd, const DCB& dcb);

int Flush(int fd, bool input, bool output);

// A pseudo-terminal has no framing: its driver keeps 8 data bits and no parity whatever it is
// asked (stop bits and speed it keeps), and no line error can happen on it.
bool IsPseudoTerminal(int fd);
// TIOCEXCL / TIOCNXCL.
int SetExclusive(int fd, bool exclusive);

struct LineCounters {
  int frame = 0;
  int overrun = 0;
  int parity = 0;
  int brk = 0;
  int bufOverrun = 0;
};
// The driver's error counters (TIOCGICOUNT); ENOTTY or EINVAL where the driver has none
// (pseudo-terminals, many USB adapters).
int ReadCounters(int fd, LineCounters* counters);

}  // namespace platform::serial::tty

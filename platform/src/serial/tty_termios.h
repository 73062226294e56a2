// Line settings and control calls of a Linux tty, through termios2 so that any whole speed is
// asked of the driver exactly (BOTHER), never rounded to a Bxxx constant.
//
// This is the only file that includes the kernel's termios definitions (they clash with
// glibc's <termios.h>). Every function returns 0 or the errno of the failing call.
#pragma once

#include <platform/winapi.h>

namespace platform::serial::tty {

// A port as a freshly opened handle presents it, whatever the kernel's defaults (a new pty or
// a just-plugged adapter has XON/XOFF, echo and line editing on) or an earlier program left:
// every input, output and local processing off (no XON/XOFF, which would eat 0x11 and 0x13
// and let a received 0x13 stall all sending; no CR/LF mapping, stripping, echo, line editing
// or signals); receiver on, modem lines ignored; with `markErrors`, framing, parity and break
// errors marked in the stream (INPCK, PARMRK). Speed, data bits, parity, stop bits and CTS
// flow control are kept. Software flow control comes on only through ApplyLine.
int MakeRaw(int fd, bool markErrors);

// Reads the line fields of a DCB (see MergeLineFields) from the driver. `parityOn` (may be
// null) says whether the receiver checks parity.
int ReadLine(int fd, DCB* line, bool* parityOn);
// Applies the line fields of a DCB that passed ValidateLineSettings. 1.5 stop bits are CSTOPB
// with 5 data bits, the only form Linux has.
int ApplyLine(int fd, const DCB& dcb);

// A tty's whole termios, kept to put the line back exactly as it was when the driver did not
// take a request (ApplyLine's fields are not all it has).
struct SavedTermios {
  alignas(8) unsigned char bytes[64];
};
int Save(int fd, SavedTermios* saved);
int Restore(int fd, const SavedTermios& saved);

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

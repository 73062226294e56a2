/*
 * Each call fetches the kernel's whole termios2, changes the bits it is about and writes
 * everything back, so settings it does not name survive. No state is kept here between calls; the
 * driver holds it all. A successful write does not prove that the driver took the values, so a
 * caller that must know brackets ApplyLine with Save before and ReadLine after, and goes back with
 * Restore, as TtyBackend::SetLine does.
 */
#include "serial/tty_termios.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

namespace platform::serial::tty {
namespace {

int Get(int fd, termios2* t) {
  return ioctl(fd, TCGETS2, t) == 0 ? 0 : errno;
}
int Set(int fd, const termios2& t) {
  // TCSETS2 acts at once: it neither waits for queued output to leave nor discards unread input.
  return ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno;
}

struct StandardRate {
  tcflag_t code;
  DWORD rate;
};
constexpr StandardRate kRates[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

// Only BOTHER puts the speed in c_ospeed; a Bxxx code is looked up, so B9600 gives 9600. A code
// outside the table, such as B0, gives 0.
DWORD OutputRate(const termios2& t) {
  tcflag_t code = t.c_cflag & CBAUD;
  if (code == BOTHER) return t.c_ospeed;
  for (const StandardRate& r : kRates) {
    if (r.code == code) return r.rate;
  }
  return 0;
}

}  // namespace

int MakeRaw(int fd, bool markErrors) {
  termios2 t{};
  if (int e = Get(fd, &t)) return e;
  // Plain assignment drops every other input flag. With PARMRK a genuine 0xFF arrives doubled, so
  // a marked stream must be un-marked before use.
  t.c_iflag = markErrors ? INPCK | PARMRK : 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag |= CREAD | CLOCAL;
  // With VMIN at 0, an empty non-blocking read would return 0, which TtyBackend::ReceiveInto takes
  // for a hang-up; with 1 it fails with EAGAIN.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return Set(fd, t);
}

int ReadLine(int fd, DCB* line, bool* parityOn) {
  termios2 t{};
  if (int e = Get(fd, &t)) return e;
  line->BaudRate = OutputRate(t);
  switch (t.c_cflag & CSIZE) {
    case CS5:
      line->ByteSize = 5;
      break;
    case CS6:
      line->ByteSize = 6;
      break;
    case CS7:
      line->ByteSize = 7;
      break;
    default:
      line->ByteSize = 8;
      break;
  }
  if (!(t.c_cflag & PARENB)) {
    line->Parity = NOPARITY;
  } else if (t.c_cflag & CMSPAR) {
    // CMSPAR turns the odd/even choice into mark/space, so PARODD here means mark.
    line->Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
  } else {
    line->Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
  }
  if (!(t.c_cflag & CSTOPB)) {
    line->StopBits = ONESTOPBIT;
  } else {
    // Relies on ByteSize set above: CSTOPB reads as 1.5 stop bits with CS5, but as 2 with CS8.
    line->StopBits = line->ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  }
  line->fOutxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
  line->fOutX = (t.c_iflag & IXON) ? 1 : 0;
  line->fInX = (t.c_iflag & IXOFF) ? 1 : 0;
  line->XonChar = static_cast<char>(t.c_cc[VSTART]);
  line->XoffChar = static_cast<char>(t.c_cc[VSTOP]);
  if (parityOn) *parityOn = (t.c_cflag & PARENB) != 0;
  return 0;
}

int ApplyLine(int fd, const DCB& dcb) {
  termios2 t{};
  if (int e = Get(fd, &t)) return e;
  // Speed codes are multi-bit fields, so the old ones must be cleared before BOTHER is merged in,
  // for output and, shifted by IBSHIFT, for input.
  t.c_cflag &= ~(CBAUD | CIBAUD);
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ospeed = dcb.BaudRate;
  t.c_ispeed = dcb.BaudRate;

  t.c_cflag &= ~CSIZE;
  switch (dcb.ByteSize) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }

  // The cases only set bits: a leftover CMSPAR would turn even parity into space parity. NOPARITY
  // leaves all three clear.
  t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
  switch (dcb.Parity) {
    case ODDPARITY:
      t.c_cflag |= PARENB | PARODD;
      break;
    case EVENPARITY:
      t.c_cflag |= PARENB;
      break;
    case MARKPARITY:
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case SPACEPARITY:
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }

  if (dcb.StopBits == ONESTOPBIT) {
    t.c_cflag &= ~CSTOPB;
  } else {
    t.c_cflag |= CSTOPB;
  }

  if (dcb.fOutxCtsFlow) {
    t.c_cflag |= CRTSCTS;
  } else {
    t.c_cflag &= ~CRTSCTS;
  }
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (dcb.fOutX) t.c_iflag |= IXON;
  if (dcb.fInX) t.c_iflag |= IXOFF;
  // Stored even with flow control off, because TookLine compares both characters regardless.
  t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  return Set(fd, t);
}

// The header cannot name termios2, so the room for the copies in Save and Restore is checked here.
static_assert(sizeof(termios2) <= sizeof(SavedTermios::bytes));

int Save(int fd, SavedTermios* saved) {
  termios2 t{};
  if (int e = Get(fd, &t)) return e;
  std::memcpy(saved->bytes, &t, sizeof t);
  return 0;
}

int Restore(int fd, const SavedTermios& saved) {
  termios2 t{};
  std::memcpy(&t, saved.bytes, sizeof t);
  return Set(fd, t);
}

int Flush(int fd, bool input, bool output) {
  if (!input && !output) return 0;
  int which = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
  return ioctl(fd, TCFLSH, which) == 0 ? 0 : errno;
}

bool IsPseudoTerminal(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  // st_rdev is the device the node stands for; st_dev would be the filesystem holding it.
  unsigned m = major(st.st_rdev);
  // Legacy BSD masters and slaves (2, 3), the ptmx multiplexer (5, 2), Unix98 masters and
  // slaves (128..143).
  return m == 2 || m == 3 || (m == 5 && minor(st.st_rdev) == 2) || (m >= 128 && m <= 143);
}

// The flag sits on the terminal, not the descriptor, and refuses later opens only.
int SetExclusive(int fd, bool exclusive) {
  return ioctl(fd, exclusive ? TIOCEXCL : TIOCNXCL) == 0 ? 0 : errno;
}

// These are running totals, so errors show only as a difference from an earlier reading. On
// failure the caller's copy is untouched.
int ReadCounters(int fd, LineCounters* counters) {
  serial_icounter_struct c{};
  if (ioctl(fd, TIOCGICOUNT, &c) != 0) return errno;
  counters->frame = c.frame;
  counters->overrun = c.overrun;
  counters->parity = c.parity;
  counters->brk = c.brk;
  counters->bufOverrun = c.buf_overrun;
  return 0;
}

}  // namespace platform::serial::tty

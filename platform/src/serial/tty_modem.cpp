/*
 * Drives and reads a tty's modem lines through ioctl, and turns two readings into the events
 * between them. A caller gets a ModemIo from ModemIoForNewTty, takes snapshots with Read and hands
 * an earlier and a later one to EventsBetween. The kernel implementation keeps no state, so the
 * caller holds the descriptor and the last snapshot.
 */
#include "serial/tty_modem.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "serial/modem_stand_in.h"
#include "serial/modem_status.h"
#include "serial/tty_termios.h"

namespace platform::serial::tty {
namespace {

int Call(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR && request != TIOCMIWAIT);
  return r == 0 ? 0 : errno;
}

class KernelModemIo final : public ModemIo {
 public:
  int SetControl(int fd, ControlLine line, bool on) override {
    if (line == ControlLine::kBreak) {
      if (IsPseudoTerminal(fd)) return ENOTTY;  // taken and dropped by the pty driver
      return Call(fd, on ? TIOCSBRK : TIOCCBRK, nullptr);
    }
    int bits = line == ControlLine::kDtr ? TIOCM_DTR : TIOCM_RTS;
    // The request sets or clears just the bits in the mask, so changing DTR leaves RTS as it was,
    // and the reverse.
    return Call(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
  }

  int Read(int fd, ModemSnapshot* now) override {
    int bits = 0;
    // On failure `*now` is left untouched.
    if (int e = Call(fd, TIOCMGET, &bits)) return e;
    ModemSnapshot s;
    if (bits & TIOCM_CTS) s.status |= MS_CTS_ON;
    if (bits & TIOCM_DSR) s.status |= MS_DSR_ON;
    if (bits & TIOCM_RNG) s.status |= MS_RING_ON;
    if (bits & TIOCM_CAR) s.status |= MS_RLSD_ON;
    serial_icounter_struct c{};
    if (Call(fd, TIOCGICOUNT, &c) == 0) {  // many USB adapters keep no counts
      s.counted = true;
      s.cts = c.cts;
      s.dsr = c.dsr;
      s.rng = c.rng;
      s.dcd = c.dcd;
    }
    *now = s;
    return 0;
  }

  int WaitForChange(int fd, DWORD events) override {
    int lines = 0;
    if (events & EV_CTS) lines |= TIOCM_CTS;
    if (events & EV_DSR) lines |= TIOCM_DSR;
    if (events & EV_RLSD) lines |= TIOCM_CAR;
    if (events & EV_RING) lines |= TIOCM_RNG;
    // TIOCMIWAIT takes the mask by value, not through a pointer as TIOCMGET does.
    const int r = ioctl(fd, TIOCMIWAIT, lines);  // a signal ends it: not restarted
    return r == 0 ? 0 : errno;
  }
};

}  // namespace

DWORD EventsBetween(const ModemSnapshot& before, const ModemSnapshot& now) {
  DWORD events = EventsOfChange(before.status, now.status);
  // Counts reveal a pulse the states miss: CTS on at both looks, but its count gone from 4 to 6,
  // still gives EV_CTS.
  if (before.counted && now.counted) {
    if (now.cts != before.cts) events |= EV_CTS;
    if (now.dsr != before.dsr) events |= EV_DSR;
    if (now.dcd != before.dcd) events |= EV_RLSD;
    if (now.rng != before.rng) events |= EV_RING;
  }
  return events;
}

std::shared_ptr<ModemIo> ModemIoForNewTty() {
  if (auto standIn = InstalledModemStandIn()) return standIn;
  static const auto kernel = std::make_shared<KernelModemIo>();
  return kernel;
}

}  // namespace platform::serial::tty
